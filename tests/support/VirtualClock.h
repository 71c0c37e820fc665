// A simulated millisecond clock for tests of waits: GetTickCount reads it, and a wait that runs
// out moves it on by its whole limit without taking that time. A wait only looks at whether its
// object is signalled now, so it suits requests that end inside the program's own calls
// (answered inline, or ended by a cancel or a close); nothing ends on another thread meanwhile.
#pragma once

#include <mutex>

#include "platform/linux/io_manager.h"
#include "platform/linux/testing/platform_testing.h"

namespace fx2::testing {

class VirtualClock {
public:
    VirtualClock() {
        platform::testing::SetTickSource([this] { return Now(); });
        platform::testing::SetWaitHook(
            [this](DWORD limit, const std::function<DWORD(DWORD)>& wait) {
                const DWORD result = wait(0);
                std::lock_guard lock(m_mutex);
                if (result == WAIT_TIMEOUT && limit != INFINITE) {
                    m_now += limit;
                }
                return result;
            });
    }
    ~VirtualClock() {
        platform::testing::SetWaitHook(nullptr);
        platform::testing::SetTickSource(nullptr);
    }
    VirtualClock(const VirtualClock&) = delete;
    VirtualClock& operator=(const VirtualClock&) = delete;

    DWORD Now() const {
        std::lock_guard lock(m_mutex);
        return m_now;
    }

private:
    mutable std::mutex m_mutex;
    DWORD m_now = 0;
};

}  // namespace fx2::testing
