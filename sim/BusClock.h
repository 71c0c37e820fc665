// Time for the paced bus: a clock that tells the bus time and rings alarms. Programs use the
// steady clock (SteadyBusClock); tests use a clock they drive by hand (DrivenBusClock), so that
// a transfer's timing is exact and a test runs in no time.
#pragma once

#include <functional>
#include <memory>

#include "sim/BusTiming.h"

namespace fx2::sim {

// One alarm of a clock. It rings its callback once per setting, at or after the time set. The
// callback runs without any of the clock's locks held. Destroying the alarm waits for a ring in
// progress on another thread, so nothing it refers to is used after it is gone.
class BusAlarm {
public:
    virtual ~BusAlarm() = default;
    // Rings at `when` (replacing an earlier setting that has not rung).
    virtual void SetAt(BusTime when) = 0;
    // Takes back a setting that has not rung.
    virtual void Clear() = 0;
};

class BusClock {
public:
    virtual ~BusClock() = default;
    virtual BusTime Now() const = 0;
    virtual std::unique_ptr<BusAlarm> NewAlarm(std::function<void()> ring) = 0;
};

}  // namespace fx2::sim
