/*
 * Picks the board source for Linux and builds the parts of an open failure's explanation that both
 * sources share. A source first calls DescribeWin32Error for the reason and words, then
 * AddAccessHint, which appends the udev advice when access was denied.
 */
#include "boards/linux/LinuxSources.h"

#include <libusb.h>

#include <cstring>

namespace fx2::boards {

std::unique_ptr<BoardSource> MakeBoardSource(const SimOptions& sim, std::string& error) {
    if (sim.enabled) {
        // A simulated source that cannot be set up gives null and its error; there is no fallback
        // to real boards.
        return MakeSimSource(sim, error);
    }
    return MakeLibusbSource(error);
}

std::string RuntimeVersionText() {
    const libusb_version* version = libusb_get_version();
    // The rc suffix is appended directly to the number, and the null check keeps a null pointer
    // out of the string.
    return "libusb " + std::to_string(version->major) + "." + std::to_string(version->minor) +
           "." + std::to_string(version->micro) + (version->rc != nullptr ? version->rc : "");
}

bool BusLocationsKnown() {
    return true;
}

OpenProblem DescribeWin32Error(DWORD dwError) {
    OpenProblem problem;
    problem.reason = Win32ErrorName(dwError);
    switch (dwError) {
        case ERROR_ACCESS_DENIED:
            problem.words = "permission denied";
            break;
        case ERROR_BUSY:
            problem.words = "the board is in use";
            break;
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_FILE_NOT_FOUND:
            problem.words = "the board is gone";
            break;
        default:
            problem.words = "the board could not be opened";
            break;
    }
    return problem;
}

void AddAccessHint(OpenProblem& problem, bool bDenied, const BoardFacts& facts) {
    // The rule line needs both ids, so a board whose facts are no longer known gets no hint.
    if (!bDenied || !facts.vendorId || !facts.productId) {
        return;
    }
    problem.hint.push_back(
        "This user may not open the board's node. Install this udev rule as "
        "/etc/udev/rules.d/70-fx2test.rules:");
    problem.hint.push_back("  " + UdevRuleLine(*facts.vendorId, *facts.productId));
    problem.hint.push_back("then reload the rules and replug the board:");
    for (const std::string& command : UdevReloadCommands()) {
        problem.hint.push_back("  " + command);
    }
}

}  // namespace fx2::boards
