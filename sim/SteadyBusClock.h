// The bus clock of a program: bus time is steady-clock time since the clock was made, and its
// alarms ring from a thread of its own.
#pragma once

#include <chrono>
#include <memory>
#include <thread>

#include "sim/BusClock.h"

namespace fx2::sim {

class AlarmQueue;

class SteadyBusClock final : public BusClock {
public:
    SteadyBusClock();
    ~SteadyBusClock() override;
    SteadyBusClock(const SteadyBusClock&) = delete;
    SteadyBusClock& operator=(const SteadyBusClock&) = delete;

    BusTime Now() const override;
    std::unique_ptr<BusAlarm> NewAlarm(std::function<void()> ring) override;

private:
    const std::chrono::steady_clock::time_point m_start;
    std::shared_ptr<AlarmQueue> m_queue;
    std::thread m_thread;
};

}  // namespace fx2::sim
