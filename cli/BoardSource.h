// Where the boards come from on this platform, and what it can tell beyond discovery: the ids
// and bus place of a board, whether the user may open it, and why an open failed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/Options.h"
#include "platform/win32.h"

namespace fx2::cli {

struct BoardFacts {
    std::optional<std::uint16_t> vendorId;
    std::optional<std::uint16_t> productId;
    std::string busLocation;      // e.g. "1-4.2"; empty where the platform has none
    std::optional<bool> mayOpen;  // whether this user may open the board's node
    std::string speed;  // the negotiated bus speed: "low", "full", "high", "super", "super+";
                        // empty where unknown
};

// Why a board could not be opened, and what to do about it.
struct OpenProblem {
    std::string reason;  // the system's name, e.g. "ERROR_ACCESS_DENIED" or "LIBUSB_ERROR_ACCESS"
    std::string words;   // the same in words
    std::string kernelDriver;  // the kernel driver holding the interface, if that was the cause
    std::vector<std::string> hint;  // lines that tell how to fix it
};

class BoardSource {
public:
    virtual ~BoardSource() = default;
    // Facts about the board with this interface path (empty facts when nothing more is known).
    virtual BoardFacts Facts(const std::string& path) = 0;
    // Explains an open of `path` that failed with the Win32 error `dwError`; called on the
    // thread that made the open, right after it.
    virtual OpenProblem ExplainOpenFailure(const std::string& path, DWORD dwError) = 0;
    // Image-stream bytes the board at `path` has sent since it powered up, where the source can
    // know it (the simulated board); the throughput test checks the stream from there.
    virtual std::optional<std::uint64_t> ImageStreamPosition(const std::string& /*path*/) {
        return std::nullopt;
    }
};

// Puts the platform's boards (or, with sim.enabled, the simulated ones) in place for
// discovery. Null with `error` set when that cannot be done.
std::unique_ptr<BoardSource> MakeBoardSource(const SimOptions& sim, std::string& error);

// The USB library in use and its version, for --version ("libusb 1.0.26"); empty where the
// boards are reached through the system itself.
std::string RuntimeVersionText();
// Whether boards have a bus location here (--bus).
bool BusLocationsKnown();

// The udev rule line that lets the user at the seat open a board with these ids.
std::string UdevRuleLine(std::uint16_t vendorId, std::uint16_t productId);
// The commands that make udev apply a newly installed rule.
std::vector<std::string> UdevReloadCommands();

// The Win32 error's symbolic name ("ERROR_ACCESS_DENIED"), or "error N" for one not listed.
std::string Win32ErrorName(DWORD dwError);

}  // namespace fx2::cli
