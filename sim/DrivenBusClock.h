// A bus clock that stands still until a test moves it. Moving it rings, on the moving thread,
// every alarm due on the way, each with the clock showing its own time: the bus's timing comes
// out exact and the same on every run.
#pragma once

#include <atomic>
#include <memory>
#include <optional>

#include "sim/BusClock.h"

namespace fx2::sim {

class AlarmQueue;

class DrivenBusClock final : public BusClock {
public:
    DrivenBusClock();

    BusTime Now() const override;
    std::unique_ptr<BusAlarm> NewAlarm(std::function<void()> ring) override;

    // Moves the clock to `t` (never back).
    void AdvanceTo(BusTime t);
    void AdvanceBy(BusTime d) { AdvanceTo(Now() + d); }
    // The time the next alarm is set for.
    std::optional<BusTime> NextAlarm() const;
    // Moves the clock to the next alarm and rings it; false (and the clock unmoved) if none is set.
    bool RingNext();

private:
    std::atomic<BusTime::rep> m_now{0};
    std::shared_ptr<AlarmQueue> m_queue;
};

}  // namespace fx2::sim
