// Ties a pending request to the transfer that serves it: the request's cancel routine cancels
// the transfer, and the transfer's completion completes the request.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "userdriver/UsbTransport.h"
#include "platform/linux/io_manager.h"

namespace fx2::driver {

class PendingTransfer : public std::enable_shared_from_this<PendingTransfer> {
public:
    using Submit = std::function<std::shared_ptr<UsbTransfer>(UsbCompletion)>;
    // Writes the transfer's outcome into the request before it completes (may be empty).
    using Finish = std::function<DWORD(UsbStatus status, std::size_t actual)>;

    // Installs the cancel routine, submits, and completes the request from the transfer's
    // completion with the mapped status and the count `finish` returns (the moved byte count
    // when `finish` is empty); a transfer that did not complete reports 0. Always returns
    // Pending: the request is completed exactly once from here on, possibly before this returns.
    // Called once, on an object a shared_ptr owns (make_shared): the completion keeps it alive.
    platform::NtStatus Start(const std::shared_ptr<platform::IoRequest>& request, const Submit& submit,
                             Finish finish = {});
    // Asks the transfer to end; its completion follows and completes the request. Returns at
    // once.
    void Cancel();
    // Runs `then` once the request has been completed: at once, on this thread, if it already
    // has; else on the thread that completes it, right after.
    void WhenEnded(std::function<void()> then);
    bool Ended() const;

private:
    void Attach(std::shared_ptr<UsbTransfer> transfer);
    void Detach();
    void MarkEnded();

    mutable std::mutex m_mutex;
    std::shared_ptr<UsbTransfer> m_transfer;
    bool m_cancelled = false;
    bool m_detached = false;  // the transfer has completed: nothing left to cancel
    bool m_ended = false;     // the request has been completed
    std::vector<std::function<void()>> m_whenEnded;
};

}  // namespace fx2::driver
