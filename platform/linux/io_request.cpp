/*
 * Carries a device-control request from submission to its end and keeps the list through which an
 * open file finds its unfinished requests. A request is listed before the driver sees it, and then
 * ends by completion, which fills the caller's record and sets the event, or by refusal, which
 * does neither; both take it off the list. Cancelling only flags the request and runs the driver's
 * routine, which is expected to complete it. The list and each request have separate mutexes, and
 * neither is held while a cancel routine runs.
 */
#include "platform/linux/io_request.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "platform/debug_log.h"

namespace fx2::platform::detail {

// ---- PendingRequests --------------------------------------------------------------------------

bool PendingRequests::Add(const std::shared_ptr<PlatformRequest>& request) {
    std::lock_guard lock(m_mutex);
    if (m_closed) {
        return false;
    }
    // Requests dropped without completing never call Remove, so their dead entries are swept out
    // here.
    std::erase_if(m_requests, [](const Entry& entry) { return entry.request.expired(); });
    m_requests.push_back(Entry{request.get(), request});
    return true;
}

void PendingRequests::Remove(const PlatformRequest* request) {
    std::lock_guard lock(m_mutex);
    // Finding no match is normal: after CloseAndTakeAll has emptied the list, a cancelled request
    // that completes still comes through here.
    std::erase_if(m_requests, [request](const Entry& entry) { return entry.key == request; });
}

std::vector<std::shared_ptr<PlatformRequest>> PendingRequests::Snapshot(bool close) {
    std::vector<std::shared_ptr<PlatformRequest>> live;
    std::lock_guard lock(m_mutex);
    // Closing is permanent, and shares one lock with the copying, so a racing Add either lands in
    // this snapshot or is refused.
    m_closed = m_closed || close;
    for (const Entry& entry : m_requests) {
        if (std::shared_ptr<PlatformRequest> request = entry.request.lock()) {
            live.push_back(std::move(request));
        }
    }
    if (close) {
        m_requests.clear();
    }
    return live;  // released by the caller, after the lock
}

std::vector<std::shared_ptr<PlatformRequest>> PendingRequests::Find(const OVERLAPPED* overlapped) {
    std::vector<std::shared_ptr<PlatformRequest>> found = Snapshot(false);
    if (overlapped != nullptr) {
        std::erase_if(found, [overlapped](const auto& request) { return !request->Uses(overlapped); });
    }
    return found;
}

std::vector<std::shared_ptr<PlatformRequest>> PendingRequests::CloseAndTakeAll() {
    return Snapshot(true);
}

// ---- PlatformRequest --------------------------------------------------------------------------

PlatformRequest::PlatformRequest(Submission submission)
    : m_code(submission.code),
      m_input(submission.input.begin(), submission.input.end()),
      m_callerOutput(submission.callerOutput),
      m_outputLength(submission.outputLength),
      m_overlapped(submission.overlapped),
      m_event(std::move(submission.event)),
      m_pending(std::move(submission.pending)) {
    if (IsNeither()) {
        // The driver works in the caller's memory directly.
        if (m_callerOutput != nullptr) {
            m_output = std::span<std::byte>(m_callerOutput, m_outputLength);
        }
    } else {
        // Sized once and never again, because m_output points into this storage.
        m_systemBuffer.resize(m_outputLength);
        m_output = m_systemBuffer;
    }
}

DWORD PlatformRequest::ReportedCount(DWORD information) const {
    // With a 64-byte output buffer and a driver reporting 100, a buffered request gives 64, a
    // METHOD_NEITHER one 100.
    return IsNeither() ? information : std::min(information, m_outputLength);
}

void PlatformRequest::Complete(NtStatus status, DWORD information) {
    std::function<void(IoRequest&)> unusedRoutine;
    {
        std::lock_guard lock(m_mutex);
        if (m_finished) {
            return;
        }
        m_finished = true;
        // Moved out so that the routine and whatever it captured are destroyed after m_mutex is
        // released.
        unusedRoutine = std::move(m_cancelRoutine);
    }
    // A request cannot end as pending: that would leave its record pending for ever.
    if (status == NtStatus::Pending) {
        status = NtStatus::Unsuccessful;
    }
    const DWORD count = ReportedCount(information);
    // A zero count skips the copy, since the caller's buffer may then be null. A failed request
    // copies nothing, though its count is still recorded.
    if (!IsNeither() && status == NtStatus::Success && count > 0) {
        std::memcpy(m_callerOutput, m_systemBuffer.data(), count);
    }
    // The count first, then the status: whoever sees the status no longer pending (with
    // acquire ordering) sees the count too.
    m_overlapped->InternalHigh = count;
    // Once this store is visible the caller may reuse or free the record, so nothing below touches
    // it.
    std::atomic_ref<ULONG_PTR>(m_overlapped->Internal)
        .store(static_cast<ULONG_PTR>(status), std::memory_order_release);
    m_pending->Remove(this);
    LogEnd(status, count);
    if (m_event) {
        m_event->Set();
    }
}

void PlatformRequest::LogEnd(NtStatus status, DWORD count) const {
    DebugLine("fx2test: request code=0x%08X in=%zu out=%u -> status=0x%08X error=%u count=%u",
              static_cast<unsigned>(m_code), m_input.size(), static_cast<unsigned>(m_outputLength),
              static_cast<unsigned>(status), static_cast<unsigned>(Win32ErrorFromStatus(status)),
              static_cast<unsigned>(count));
}

bool PlatformRequest::SetCancelRoutine(std::function<void(IoRequest&)> routine) {
    std::function<void(IoRequest&)> previous;
    std::lock_guard lock(m_mutex);
    // Cancellation can arrive before the driver installs a routine; Cancel then had nothing to
    // run, and this false tells the driver.
    if (m_cancelled) {
        return false;
    }
    // On a finished request the new routine is simply discarded, and the result is still true.
    if (!m_finished) {
        previous = std::exchange(m_cancelRoutine, std::move(routine));
    }
    return true;
}

bool PlatformRequest::IsCancelled() const {
    std::lock_guard lock(m_mutex);
    return m_cancelled;
}

void PlatformRequest::Cancel() {
    std::function<void(IoRequest&)> routine;
    {
        std::lock_guard lock(m_mutex);
        // Whichever of Complete and Cancel locks first wins; a later Cancel does nothing.
        if (m_finished || m_cancelled) {
            return;
        }
        m_cancelled = true;
        routine = std::move(m_cancelRoutine);
        m_cancelRoutine = nullptr;
    }
    // Called unlocked because the routine's call to Complete locks m_mutex again. Without a
    // routine, only the flag that IsCancelled reads has changed.
    if (routine) {
        routine(*this);
    }
}

void PlatformRequest::Refuse(NtStatus status) {
    std::function<void(IoRequest&)> unusedRoutine;
    {
        std::lock_guard lock(m_mutex);
        // From here a late Complete or Cancel returns early, so the caller's record stays as it
        // was.
        m_finished = true;
        unusedRoutine = std::move(m_cancelRoutine);
    }
    m_pending->Remove(this);
    LogEnd(status, 0);
}

}  // namespace fx2::platform::detail
