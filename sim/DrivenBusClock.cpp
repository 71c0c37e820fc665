/*
 * Keeps simulated time in an atomic count that moves only forward, ringing the shared queue's due
 * alarms on the way.
 */
#include "sim/DrivenBusClock.h"

#include <algorithm>

#include "sim/AlarmQueue.h"

namespace fx2::sim {

DrivenBusClock::DrivenBusClock() : m_queue(std::make_shared<AlarmQueue>()) {}

BusTime DrivenBusClock::Now() const {
    return BusTime(m_now.load());
}

std::unique_ptr<BusAlarm> DrivenBusClock::NewAlarm(std::function<void()> ring) {
    return m_queue->NewAlarm(std::move(ring));
}

void DrivenBusClock::AdvanceTo(BusTime t) {
    // Raises the time but never lowers it: at 50, a due time of 30 leaves it at 50. A failed
    // exchange reloads `now`, so each retry tests the latest value.
    const auto moveTo = [this](BusTime due) {
        BusTime::rep now = m_now.load();
        while (now < due.count() && !m_now.compare_exchange_weak(now, due.count())) {
        }
    };
    while (m_queue->RingOne(t, moveTo)) {
    }
    moveTo(t);
}

std::optional<BusTime> DrivenBusClock::NextAlarm() const {
    return m_queue->Earliest();
}

bool DrivenBusClock::RingNext() {
    const auto next = NextAlarm();
    if (!next) {
        return false;
    }
    AdvanceTo(std::max(*next, Now()));
    return true;
}

}  // namespace fx2::sim
