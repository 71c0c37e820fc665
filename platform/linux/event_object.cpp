#include "platform/linux/event_object.h"

namespace fx2::platform::detail {

void EventObject::Set() {
    {
        std::lock_guard lock(m_mutex);
        m_signalled = true;
    }
    // An auto-reset event releases one waiter; whoever takes the signal consumes it, so waking
    // one is enough. A manual-reset event releases them all.
    if (m_manualReset) {
        m_signal.notify_all();
    } else {
        m_signal.notify_one();
    }
}

void EventObject::Reset() {
    std::lock_guard lock(m_mutex);
    m_signalled = false;
}

bool EventObject::Wait(std::optional<std::chrono::milliseconds> timeout) {
    std::unique_lock lock(m_mutex);
    const auto isSignalled = [this] { return m_signalled; };
    if (!timeout) {
        m_signal.wait(lock, isSignalled);
    } else if (timeout->count() == 0) {
        // A poll never blocks: even an expired timed wait puts the thread to sleep in the
        // kernel for a moment, which costs a reschedule on a busy machine.
        if (!m_signalled) {
            return false;
        }
    } else if (!m_signal.wait_until(lock, std::chrono::steady_clock::now() + *timeout, isSignalled)) {
        return false;
    }
    if (!m_manualReset) {
        m_signalled = false;
    }
    return true;
}

}  // namespace fx2::platform::detail
