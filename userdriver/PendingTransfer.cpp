#include "userdriver/PendingTransfer.h"

#include "userdriver/Fx2BoardDriver.h"

namespace fx2::driver {

using platform::IoRequest;
using platform::NtStatus;

NtStatus PendingTransfer::Start(const std::shared_ptr<IoRequest>& request, const Submit& submit, Finish finish) {
    auto pending = shared_from_this();
    // Cancellation may come before the transfer exists (another thread's CancelIoEx): it is
    // remembered and passed on once the transfer is attached.
    if (!request->SetCancelRoutine([pending](IoRequest&) { pending->Cancel(); })) {
        pending->Detach();
        request->Complete(NtStatus::Cancelled, 0);
        pending->MarkEnded();
        return NtStatus::Pending;
    }
    auto transfer = submit([pending, request, finish = std::move(finish)](UsbStatus status, std::size_t actual) {
        request->SetCancelRoutine(nullptr);
        DWORD information = finish ? finish(status, actual) : static_cast<DWORD>(actual);
        // The program judges a transfer by its count: one the bus ended in error (a stall, an
        // overflow after a full buffer, a cancellation) reports nothing moved, whatever
        // reached the buffer before the error.
        if (status != UsbStatus::Completed) {
            information = 0;
        }
        pending->Detach();
        // The request, and the caller's memory behind it, belong to the program from here on.
        request->Complete(NtStatusFromUsb(status), information);
        pending->MarkEnded();
    });
    Attach(std::move(transfer));
    return NtStatus::Pending;
}

void PendingTransfer::Cancel() {
    std::shared_ptr<UsbTransfer> transfer;
    {
        std::lock_guard lock(m_mutex);
        m_cancelled = true;
        transfer = m_transfer;
    }
    // The transfer's completion follows (Cancelled, or its real outcome if it finished first)
    // and completes the request; until then the transport may still be using the buffer.
    if (transfer) {
        transfer->Cancel();
    }
}

void PendingTransfer::WhenEnded(std::function<void()> then) {
    {
        std::lock_guard lock(m_mutex);
        if (!m_ended) {
            m_whenEnded.push_back(std::move(then));
            return;
        }
    }
    then();
}

bool PendingTransfer::Ended() const {
    std::lock_guard lock(m_mutex);
    return m_ended;
}

void PendingTransfer::Attach(std::shared_ptr<UsbTransfer> transfer) {
    bool cancelled = false;
    {
        std::lock_guard lock(m_mutex);
        if (!m_transfer && !m_detached) {
            m_transfer = transfer;
        }
        cancelled = m_cancelled;
    }
    if (cancelled && transfer) {
        transfer->Cancel();
    }
}

void PendingTransfer::Detach() {
    std::lock_guard lock(m_mutex);
    m_detached = true;
    m_transfer.reset();
}

void PendingTransfer::MarkEnded() {
    std::vector<std::function<void()>> waiting;
    {
        std::lock_guard lock(m_mutex);
        m_ended = true;
        waiting.swap(m_whenEnded);
    }
    for (auto& then : waiting) {
        then();
    }
}

}  // namespace fx2::driver
