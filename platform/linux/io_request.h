// The platform's side of a device-control request: the request object a driver completes, and
// the list of an open file's requests that are still pending (what cancellation walks).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/linux/io_manager.h"
#include "platform/linux/event_object.h"

namespace fx2::platform::detail {

class PlatformRequest;

// The requests of one open file that are submitted and not yet completed. Requests take
// themselves off the list when they complete; the list holds them weakly, so a request a driver
// drops without completing simply disappears.
class PendingRequests {
public:
    // Adds a request; false once the file is closed.
    bool Add(const std::shared_ptr<PlatformRequest>& request);
    void Remove(const PlatformRequest* request);
    // The pending requests that use the completion record (all of them for nullptr).
    std::vector<std::shared_ptr<PlatformRequest>> Find(const OVERLAPPED* overlapped);
    // Marks the file closed and hands back every pending request.
    std::vector<std::shared_ptr<PlatformRequest>> CloseAndTakeAll();

private:
    // Entries are matched by address, so removal takes no owning reference; the owning
    // references a snapshot takes are dropped by its caller after m_mutex is released, so a
    // request's destructor never runs under it.
    struct Entry {
        const PlatformRequest* key;
        std::weak_ptr<PlatformRequest> request;
    };
    std::vector<std::shared_ptr<PlatformRequest>> Snapshot(bool close);

    std::mutex m_mutex;
    bool m_closed = false;
    std::vector<Entry> m_requests;
};

// What DeviceIoControl hands over when it submits a request.
struct Submission {
    DWORD code = 0;
    std::span<const std::byte> input;      // copied by the request
    std::byte* callerOutput = nullptr;     // the caller's output buffer
    DWORD outputLength = 0;
    OVERLAPPED* overlapped = nullptr;      // the caller's completion record
    std::shared_ptr<EventObject> event;    // signalled at completion (may be null)
    std::shared_ptr<PendingRequests> pending;
};

class PlatformRequest final : public IoRequest {
public:
    explicit PlatformRequest(Submission submission);

    DWORD ControlCode() const override { return m_code; }
    std::span<const std::byte> Input() const override { return m_input; }
    std::span<std::byte> Output() const override { return m_output; }
    void Complete(NtStatus status, DWORD information) override;
    bool SetCancelRoutine(std::function<void(IoRequest&)> routine) override;
    bool IsCancelled() const override;

    // Cancellation asked by CancelIoEx or by closing the file: marks the request cancelled and
    // runs its cancel routine, if one is installed, on this thread.
    void Cancel();
    // The driver refused the request at once: it is finished without touching the completion
    // record or signalling its event.
    void Refuse(NtStatus status);

    bool Uses(const OVERLAPPED* overlapped) const { return m_overlapped == overlapped; }
    // The byte count the caller is told: for buffered codes never more than its output buffer.
    DWORD ReportedCount(DWORD information) const;

private:
    bool IsNeither() const { return (m_code & 3) == METHOD_NEITHER; }
    // One line of the debug log for the request's end.
    void LogEnd(NtStatus status, DWORD count) const;

    const DWORD m_code;
    const std::vector<std::byte> m_input;
    std::vector<std::byte> m_systemBuffer;  // buffered codes: where the driver writes
    std::byte* const m_callerOutput;
    const DWORD m_outputLength;
    std::span<std::byte> m_output;
    OVERLAPPED* const m_overlapped;
    const std::shared_ptr<EventObject> m_event;
    const std::shared_ptr<PendingRequests> m_pending;

    mutable std::mutex m_mutex;
    bool m_finished = false;
    bool m_cancelled = false;
    std::function<void(IoRequest&)> m_cancelRoutine;
};

}  // namespace fx2::platform::detail
