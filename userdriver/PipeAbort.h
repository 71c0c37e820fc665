// One CTL_ABORT_PIPE request while the transfers it cancelled end. The abort asks each transfer
// to end and returns without waiting; it completes once the last of them has completed its own
// request, so that the aborted requests are complete before the abort is. A caller that stops
// waiting cancels the abort itself (CancelIoEx, closing the handle), which completes it at once:
// a transfer that never ends holds nobody's thread and no completion record.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "userdriver/PendingTransfer.h"
#include "platform/linux/io_manager.h"

namespace fx2::driver {

class PipeAbort : public std::enable_shared_from_this<PipeAbort> {
public:
    explicit PipeAbort(std::shared_ptr<platform::IoRequest> request) : m_request(std::move(request)) {}

    // Cancels `victims` and returns Success when they have all ended by then (the caller
    // completes the request), else Pending: the request completes when the last one ends, or
    // Cancelled when it is cancelled first.
    platform::NtStatus Run(const std::vector<std::shared_ptr<PendingTransfer>>& victims);

private:
    void OneEnded();

    std::shared_ptr<platform::IoRequest> m_request;
    std::mutex m_mutex;
    std::size_t m_left = 0;
    bool m_dispatching = true;  // still inside Run: an end seen now is reported by Run
};

}  // namespace fx2::driver
