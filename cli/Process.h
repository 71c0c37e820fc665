// What the command line needs from its platform beyond the boards: a process set-up that lets
// no result be lost, the watch for stop signals, and files that are replaced in one step.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "cli/Interruption.h"

namespace fx2::cli {

// Run first in main, before any thread starts. Stop signals are held back from every thread
// that will exist, so that only the watcher takes them; a write to a closed pipe fails with
// EPIPE instead of ending the process. False, with `error`, when standard output cannot take
// results (closed or read-only): known before any test runs.
bool PrepareProcess(std::string& error);

// Hands the stop signals to `interruption` while it lives.
class SignalWatch {
public:
    explicit SignalWatch(Interruption& interruption);
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// A new file in the directory of `path`, to be put in its place by CommitFile; null with
// `error` set when it cannot be made.
std::FILE* CreateFileBeside(const std::string& path, std::string& tempPath, std::string& error);

// Closes `file` (written at `tempPath`) after its data has reached the disk and renames it to
// `path`, replacing what was there in one step: a crash leaves the old file or the new one.
// The file is closed whatever happens; false with `error` when any step fails.
bool CommitFile(std::FILE* file, const std::string& tempPath, const std::string& path,
                std::string& error);

// A file that records are appended to, each on the disk before Append returns: a verdict shown
// after Append has its record kept even if the power goes the next moment.
class DurableLog {
public:
    DurableLog() = default;
    ~DurableLog();
    DurableLog(const DurableLog&) = delete;
    DurableLog& operator=(const DurableLog&) = delete;

    // Opens (creating) `path` for appending; false with `error` when it cannot be.
    bool Open(const std::string& path, std::string& error);
    // Writes `text` whole at the end, then has it reach the disk; false with `error` otherwise.
    bool Append(const std::string& text, std::string& error);

private:
    std::string m_path;
    std::intptr_t m_handle = -1;  // the descriptor (Linux) or HANDLE (Windows)
};

// This computer's name (the station's name when --station is not given).
std::string HostName();

}  // namespace fx2::cli
