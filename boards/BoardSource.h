// Where a program's boards come from, the one way for the dialog programs and the command line
// alike: a board source puts the platform's boards (real ones, or simulated ones) in place for
// discovery for as long as it lives, and tells what it can beyond discovery: the ids and bus
// place of a board, whether the user may open it, and why an open failed.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32.h"

namespace fx2::boards {

// Which boards a source brings: the platform's own, or simulated ones with a set-up (the
// command line's --sim options; the simulated dialog program asks for one plain board).
struct SimOptions {
    bool enabled = false;
    unsigned boards = 1;              // boards on the simulated bus
    std::vector<std::string> faults;  // KIND@ENDPOINT[:COUNT] on the first board
    std::optional<DWORD> refuseOpen;  // every open of the first board fails with this error
    // Boards that arrive and leave on a schedule (the station's tests): the text of
    // --sim-schedule, or of the file it names after '@'.
    std::optional<std::string> schedule;
};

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
    // Explains an open of `path` that failed with the Win32 error `dwError`, from what that
    // path's last open found (kept by the source, so any thread may ask, at any time after).
    virtual OpenProblem ExplainOpenFailure(const std::string& path, DWORD dwError) = 0;
    // Image-stream bytes the board at `path` has sent since it powered up, where the source can
    // know it (the simulated board); the throughput test checks the stream from there.
    virtual std::optional<std::uint64_t> ImageStreamPosition(const std::string& /*path*/) {
        return std::nullopt;
    }

    // The station's wake-up: returns when boards may have come or gone, or after `timeout`.
    // Where the platform tells of changes it returns early; the station lists the boards after
    // each return either way, so a source without notifications simply polls.
    virtual void WaitForChange(std::chrono::milliseconds timeout) {
        std::this_thread::sleep_for(timeout);
    }
    // How this source learns of boards coming and going, for the station's first line.
    virtual std::string ChangeWatch() const { return "polling every 250 ms"; }
};

// Puts the platform's boards (or, with sim.enabled, the simulated ones) in place for
// discovery until the source is destroyed. Null with `error` set when that cannot be done.
// Each platform has its own: real boards through libusb-1.0 or the simulated ones on Linux
// (boards/linux), the system's own on Windows (boards/windows).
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

}  // namespace fx2::boards
