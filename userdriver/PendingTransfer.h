// Ties a pending request to the transfer that serves it: the request's cancel routine cancels
// the transfer, and the transfer's completion completes the request.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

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
    // when `finish` is empty); a transfer that did not complete reports 0. Always returns Pending: the request is completed exactly once
    // from here on, possibly before this returns.
    static platform::NtStatus Start(const std::shared_ptr<platform::IoRequest>& request, const Submit& submit,
                                    Finish finish = {});

private:
    void Cancel();
    void Attach(std::shared_ptr<UsbTransfer> transfer);
    void Detach();

    std::mutex m_mutex;
    std::shared_ptr<UsbTransfer> m_transfer;
    bool m_cancelled = false;
    bool m_detached = false;  // the transfer has completed: nothing left to cancel
};

}  // namespace fx2::driver
