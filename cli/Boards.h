// The boards present, as the command line lists them, and the choice of one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/BoardSource.h"
#include "cli/Options.h"

namespace fx2::cli {

struct BoardEntry {
    DWORD index = 0;
    std::string serial;
    std::string name;
    std::string path;
    BoardFacts facts;
};

std::vector<BoardEntry> ListBoards(BoardSource& source);

// Serial numbers match as the device layer's OpenBySerial matches them: ASCII letters in
// either case, every other byte as it is.
bool SameSerialNumber(std::string_view a, std::string_view b);

struct BoardChoice {
    std::optional<BoardEntry> board;  // the chosen board, or
    std::string problem;              // why none could be chosen (exit status 2)
    std::string reason;  // the same for programs: "no board", "no choice" or "no such board"
};

// The board --serial, --index or --bus names; with none of them, the only board present.
BoardChoice ChooseBoard(const std::vector<BoardEntry>& boards, const Options& options);

}  // namespace fx2::cli
