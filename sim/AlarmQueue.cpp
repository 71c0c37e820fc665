#include "sim/AlarmQueue.h"

namespace fx2::sim {

// An alarm keeps the queue alive: setting or clearing it after its clock has gone is harmless
// (it then never rings).
class AlarmQueue::Alarm final : public BusAlarm {
public:
    Alarm(std::shared_ptr<AlarmQueue> queue, AlarmId id) : m_queue(std::move(queue)), m_id(id) {}
    ~Alarm() override { m_queue->Remove(m_id); }
    Alarm(const Alarm&) = delete;
    Alarm& operator=(const Alarm&) = delete;

    void SetAt(BusTime when) override { m_queue->Set(m_id, when); }
    void Clear() override { m_queue->Set(m_id, std::nullopt); }

private:
    std::shared_ptr<AlarmQueue> m_queue;
    AlarmId m_id;
};

std::unique_ptr<BusAlarm> AlarmQueue::NewAlarm(std::function<void()> ring) {
    std::lock_guard lock(m_mutex);
    const AlarmId id = m_nextId++;
    m_entries[id].ring = std::make_shared<const std::function<void()>>(std::move(ring));
    return std::make_unique<Alarm>(shared_from_this(), id);
}

void AlarmQueue::Set(AlarmId id, std::optional<BusTime> when) {
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_entries.find(id);
        if (it == m_entries.end() || it->second.due == when) {
            return;
        }
        it->second.due = when;
    }
    m_changed.notify_all();
}

void AlarmQueue::Remove(AlarmId id) {
    {
        std::unique_lock lock(m_mutex);
        // A ring in progress elsewhere finishes first; an alarm removed from its own ring (its
        // owner going away inside the callback) cannot wait for itself.
        m_changed.wait(lock, [&] {
            const auto it = m_entries.find(id);
            return it == m_entries.end() || !it->second.ringing ||
                   it->second.ringer == std::this_thread::get_id();
        });
        m_entries.erase(id);
    }
    m_changed.notify_all();
}

std::optional<std::pair<BusTime, AlarmQueue::AlarmId>> AlarmQueue::EarliestLocked() const {
    std::optional<std::pair<BusTime, AlarmId>> earliest;
    for (const auto& [id, entry] : m_entries) {
        if (entry.due && (!earliest || *entry.due < earliest->first)) {
            earliest = std::pair(*entry.due, id);
        }
    }
    return earliest;
}

std::optional<BusTime> AlarmQueue::Earliest() const {
    std::lock_guard lock(m_mutex);
    const auto earliest = EarliestLocked();
    return earliest ? std::optional(earliest->first) : std::nullopt;
}

void AlarmQueue::RingLocked(std::unique_lock<std::mutex>& lock, AlarmId id, BusTime due,
                            const OnTime& onTime) {
    Entry& entry = m_entries.at(id);
    entry.due.reset();
    entry.ringing = true;
    entry.ringer = std::this_thread::get_id();
    // The callback is held here, so an owner that removes its alarm while it rings does not
    // destroy the function that is running.
    const auto ring = entry.ring;
    lock.unlock();
    if (onTime) {
        onTime(due);
    }
    (*ring)();
    lock.lock();
    if (const auto it = m_entries.find(id); it != m_entries.end()) {
        it->second.ringing = false;
    }
    m_changed.notify_all();
}

bool AlarmQueue::RingOne(BusTime limit, const OnTime& onTime) {
    std::unique_lock lock(m_mutex);
    const auto earliest = EarliestLocked();
    if (!earliest || earliest->first > limit) {
        return false;
    }
    RingLocked(lock, earliest->second, earliest->first, onTime);
    return true;
}

void AlarmQueue::RunRealTime(std::chrono::steady_clock::time_point start) {
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        const auto earliest = EarliestLocked();
        if (!earliest) {
            m_changed.wait(lock);
            continue;
        }
        const auto deadline = start + earliest->first;
        if (std::chrono::steady_clock::now() < deadline) {
            // Woken early by any change of the alarms, to look again.
            m_changed.wait_until(lock, deadline);
            continue;
        }
        RingLocked(lock, earliest->second, earliest->first, {});
    }
}

void AlarmQueue::Stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
}

}  // namespace fx2::sim
