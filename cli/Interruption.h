// What a stop signal does to a run: SIGINT or SIGTERM on Linux, Ctrl+C, Ctrl+Break or the
// console closing on Windows. The first one ends the request in flight the way a timeout does
// (CancelIoEx on the test's open handle, which the device layer then waits for) and asks the run
// to stop after the current test, so that the summary of what ran is still written. A second
// one ends the process at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/win32.h"

namespace fx2::cli {

class Interruption {
public:
    Interruption();
    ~Interruption();
    Interruption(const Interruption&) = delete;
    Interruption& operator=(const Interruption&) = delete;

    // Called by the platform's signal watcher with the exit status the signal stands for.
    void Signal(int exitCode);
    // The exit status of the first signal, 0 while there was none.
    int ExitCode() const { return m_exitCode.load(); }
    bool Requested() const { return ExitCode() != 0; }

    // The test's device handle from its open to the moment before it closes. A cancel holds the
    // same lock, so it never meets a handle that is closed.
    void Opened(HANDLE hDevice);
    void Closing();

private:
    void CancelLoop();

    std::atomic<int> m_exitCode{0};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    HANDLE m_hDevice = nullptr;
    bool m_bStopping = false;
    std::thread m_canceller;  // last: starts once the members above exist
};

}  // namespace fx2::cli
