// Records the completion of one transfer, which runs on libusb's event thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

#include "userdriver/UsbTransport.h"

namespace fx2::testing {

class Completion {
public:
    driver::UsbCompletion Callback() {
        return [this](driver::UsbStatus status, std::size_t actual) {
            std::lock_guard lock(m_mutex);
            ++m_calls;
            m_status = status;
            m_actual = actual;
            m_changed.notify_all();
        };
    }
    // Waits (bounded) for the completion; false if it did not come.
    bool Wait(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [this] { return m_calls > 0; });
    }
    int Calls() const {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    driver::UsbStatus Status() const {
        std::lock_guard lock(m_mutex);
        return m_status;
    }
    std::size_t Actual() const {
        std::lock_guard lock(m_mutex);
        return m_actual;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_calls = 0;
    driver::UsbStatus m_status = driver::UsbStatus::Error;
    std::size_t m_actual = 0;
};

}  // namespace fx2::testing
