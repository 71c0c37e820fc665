// Ends the process with a message if a test case runs past its limit, so that a hang fails the
// case instead of stalling the whole run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace fx2::testing {

class Watchdog {
public:
    Watchdog(std::string name, std::chrono::seconds limit)
        : m_thread([this, name = std::move(name), limit] {
              std::unique_lock lock(m_mutex);
              if (!m_disarmed.wait_for(lock, limit, [this] { return m_done; })) {
                  std::fprintf(stderr, "watchdog: %s still running after %lld s, aborting\n",
                               name.c_str(), static_cast<long long>(limit.count()));
                  std::fflush(stderr);
                  std::abort();
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_disarmed.notify_all();
        m_thread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_disarmed;
    bool m_done = false;
    std::thread m_thread;  // last: starts once the members above exist
};

}  // namespace fx2::testing
