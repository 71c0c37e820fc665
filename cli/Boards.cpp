/*
 * Takes a snapshot of the boards the device layer enumerates, joined with the facts the board
 * source gives for each path, then picks one entry from it. The choice works on that snapshot
 * alone and copies the entry out, so the result does not depend on the list's lifetime. A serial
 * number is considered before a bus location and that before an index: the first selector set
 * decides alone, even if it matches nothing.
 */
#include "cli/Boards.h"

#include "device/Fx2Device.h"
#include "platform/ascii_text.h"

namespace fx2::cli {

std::vector<BoardEntry> ListBoards(BoardSource& source) {
    std::vector<BoardEntry> boards;
    CFx2Device dev;
    const DWORD count = dev.GetDeviceCount();
    for (DWORD i = 0; i < count; ++i) {
        DeviceInfo info("", "", "");
        dev.GetDeviceInfo(i, info);
        BoardEntry entry;
        entry.index = i;
        entry.serial = info.serial;
        entry.name = info.name;
        entry.path = info.path;
        entry.facts = source.Facts(info.path);
        boards.push_back(std::move(entry));
    }
    return boards;
}

bool SameSerialNumber(std::string_view a, std::string_view b) { return EqualIgnoringAsciiCase(a, b); }

BoardChoice ChooseBoard(const std::vector<BoardEntry>& boards, const Options& options) {
    if (boards.empty()) {
        return {std::nullopt, "no board found", "no board"};
    }
    if (options.serial) {
        for (const BoardEntry& board : boards) {
            // Boards without a serial number are skipped, so an empty --serial matches none of
            // them.
            if (!board.serial.empty() && SameSerialNumber(board.serial, *options.serial)) {
                return {board, {}, {}};
            }
        }
        return {std::nullopt, "no board with serial number '" + *options.serial + "'",
                "no such board"};
    }
    if (options.bus) {
        for (const BoardEntry& board : boards) {
            if (board.facts.busLocation == *options.bus) {
                return {board, {}, {}};
            }
        }
        return {std::nullopt, "no board at bus location " + *options.bus, "no such board"};
    }
    if (options.index) {
        // Indexes count from 0: with 2 boards, 1 is the last valid one and 2 gives "no board at
        // index 2 (2 present)".
        if (*options.index >= boards.size()) {
            return {std::nullopt, "no board at index " + std::to_string(*options.index) + " (" +
                                      std::to_string(boards.size()) + " present)",
                    "no such board"};
        }
        return {boards[*options.index], {}, {}};
    }
    if (boards.size() > 1) {
        return {std::nullopt, std::to_string(boards.size()) +
                                  " boards present: choose one with --serial, --index or --bus",
                "no choice"};
    }
    return {boards.front(), {}, {}};
}

}  // namespace fx2::cli
