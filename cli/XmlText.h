// Text from outside (board names, serial numbers, status texts) made safe inside XML.
#pragma once

#include <string>
#include <string_view>

namespace fx2::cli {

// `text` as XML character data or attribute value: markup characters and white space other
// than the space as references, control characters XML 1.0 cannot carry and bytes that are not
// well-formed UTF-8 as U+FFFD.
std::string XmlEscape(std::string_view text);

}  // namespace fx2::cli
