#include "cli/Interruption.h"

#include <chrono>
#include <cstdlib>

namespace fx2::cli {
namespace {

// A cancel that lands between two requests hits nothing: it is made again this often until the
// test returns.
constexpr std::chrono::milliseconds kCancelAgain{50};

}  // namespace

Interruption::Interruption() : m_canceller([this] { CancelLoop(); }) {}

Interruption::~Interruption() {
    {
        const std::lock_guard lock(m_mutex);
        m_bStopping = true;
    }
    m_wake.notify_all();
    m_canceller.join();
}

void Interruption::Signal(int exitCode) {
    int expected = 0;
    if (!m_exitCode.compare_exchange_strong(expected, exitCode)) {
        std::_Exit(exitCode);  // the second signal: the user will not wait for the summary
    }
    {
        const std::lock_guard lock(m_mutex);  // the canceller is waiting or sees the flag
    }
    m_wake.notify_all();
}

void Interruption::Opened(HANDLE hDevice) {
    const std::lock_guard lock(m_mutex);
    m_hDevice = hDevice;
}

void Interruption::Closing() {
    const std::lock_guard lock(m_mutex);
    m_hDevice = nullptr;
}

void Interruption::CancelLoop() {
    std::unique_lock lock(m_mutex);
    m_wake.wait(lock, [this] { return m_bStopping || Requested(); });
    while (!m_bStopping) {
        if (m_hDevice != nullptr) {
            CancelIoEx(m_hDevice, nullptr);
        }
        m_wake.wait_for(lock, kCancelAgain, [this] { return m_bStopping; });
    }
}

}  // namespace fx2::cli
