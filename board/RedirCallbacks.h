// Points a usbredir parser's callbacks at the RedirBoard that owns it.
#pragma once

struct usbredirparser;

namespace fx2::board {

class RedirBoard;

void InstallParserCallbacks(usbredirparser* parser, RedirBoard* board);

}  // namespace fx2::board
