// An event object: signalled or not, auto-reset (a satisfied wait consumes the signal) or
// manual-reset (stays signalled until reset).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "platform/linux/handle_table.h"

namespace fx2::platform::detail {

class EventObject final : public KernelObject {
public:
    static constexpr ObjectKind kKind = ObjectKind::Event;

    EventObject(bool manualReset, bool initialState)
        : KernelObject(kKind), m_manualReset(manualReset), m_signalled(initialState) {}

    void Set();
    void Reset();
    // Waits until the event is signalled or the timeout runs out (nullopt: no limit). Returns
    // true if it was signalled; an auto-reset event is then no longer signalled.
    bool Wait(std::optional<std::chrono::milliseconds> timeout);

private:
    std::mutex m_mutex;
    std::condition_variable m_signal;
    const bool m_manualReset;
    bool m_signalled;
};

}  // namespace fx2::platform::detail
