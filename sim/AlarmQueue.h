// The alarms of a bus clock: who is set to ring when, and the ringing itself, for the clock that
// rings them from its own thread in real time and for the one a test drives.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "sim/BusClock.h"

namespace fx2::sim {

class AlarmQueue final : public std::enable_shared_from_this<AlarmQueue> {
public:
    // Runs with the time the ringing alarm was set for, just before it rings.
    using OnTime = std::function<void(BusTime)>;

    std::unique_ptr<BusAlarm> NewAlarm(std::function<void()> ring);

    std::optional<BusTime> Earliest() const;
    // Rings the earliest alarm set for `limit` or earlier; false if there is none.
    bool RingOne(BusTime limit, const OnTime& onTime);
    // Rings alarms in real time, bus time 0 being `start`, until Stop().
    void RunRealTime(std::chrono::steady_clock::time_point start);
    void Stop();

private:
    class Alarm;
    using AlarmId = std::uint64_t;
    struct Entry {
        std::shared_ptr<const std::function<void()>> ring;
        std::optional<BusTime> due;
        bool ringing = false;
        std::thread::id ringer;
    };

    void Set(AlarmId id, std::optional<BusTime> when);
    void Remove(AlarmId id);
    std::optional<std::pair<BusTime, AlarmId>> EarliestLocked() const;
    // Rings `id`, due at `due`, with the lock released for the ring.
    void RingLocked(std::unique_lock<std::mutex>& lock, AlarmId id, BusTime due,
                    const OnTime& onTime);

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<AlarmId, Entry> m_entries;
    AlarmId m_nextId = 1;
    bool m_stopping = false;
};

}  // namespace fx2::sim
