#include "sim/SteadyBusClock.h"

#include <sys/prctl.h>

#include "sim/AlarmQueue.h"

namespace fx2::sim {

SteadyBusClock::SteadyBusClock()
    : m_start(std::chrono::steady_clock::now()), m_queue(std::make_shared<AlarmQueue>()) {
    m_thread = std::thread([queue = m_queue, start = m_start] {
        // A microframe is 125 us: the default 50 us of timer slack would make every completion
        // late by a large part of one.
        prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
        queue->RunRealTime(start);
    });
}

SteadyBusClock::~SteadyBusClock() {
    m_queue->Stop();
    if (m_thread.get_id() == std::this_thread::get_id()) {
        // The last owner let go inside a ring: the thread ends by itself, holding the queue.
        m_thread.detach();
    } else {
        m_thread.join();
    }
}

BusTime SteadyBusClock::Now() const {
    return std::chrono::duration_cast<BusTime>(std::chrono::steady_clock::now() - m_start);
}

std::unique_ptr<BusAlarm> SteadyBusClock::NewAlarm(std::function<void()> ring) {
    return m_queue->NewAlarm(std::move(ring));
}

}  // namespace fx2::sim
