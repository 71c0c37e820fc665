/*
 * DeviceControl checks a request's code and buffer sizes, then takes a shared reference to the
 * transport and passes both to one handler. Control and data transfers run through a
 * PendingTransfer, which completes the request from the transport's completion, while setting a
 * size is answered at once. Data transfers are also listed by endpoint, so that an abort can find
 * them. One mutex guards the open count, the transport pointer, the sizes and that list; it is
 * released before a transfer is submitted, a size is passed on or the transport is closed.
 */
#include "userdriver/Fx2BoardDriver.h"

#include <algorithm>
#include <cstring>

#include "userdriver/InterfaceNaming.h"
#include "device/Fx2Ioctl.h"
#include "userdriver/PendingTransfer.h"
#include "userdriver/PipeAbort.h"

namespace fx2::driver {

using platform::IoRequest;
using platform::NtStatus;

namespace {

bool IsBoardEndpoint(std::uint8_t endpoint) {
    return endpoint == EP_SERIAL_OUT || endpoint == EP_SERIAL_IN || endpoint == EP_IMAGE_IN;
}

// Copies the block out instead of casting the byte buffer, which need not be aligned for it. The
// input must already be known to hold a whole TransferBlock.
TransferBlock ReadBlock(const IoRequest& request) {
    TransferBlock block;
    std::memcpy(&block, request.Input().data(), sizeof block);
    return block;
}

}  // namespace

NtStatus NtStatusFromUsb(UsbStatus status) {
    switch (status) {
    case UsbStatus::Completed:
        return NtStatus::Success;
    case UsbStatus::Cancelled:
        return NtStatus::Cancelled;
    case UsbStatus::TimedOut:
        return NtStatus::IoTimeout;
    case UsbStatus::NoDevice:
        return NtStatus::DeviceNotConnected;
    case UsbStatus::Stall:
        return NtStatus::Unsuccessful;
    case UsbStatus::Overflow:
        return NtStatus::DataOverrun;
    // Error, like a value outside the enumeration, falls through to the general device error
    // below.
    case UsbStatus::Error:
        break;
    }
    return NtStatus::IoDeviceError;
}

DWORD Win32ErrorFromOpenError(UsbOpenError error) {
    switch (error) {
    case UsbOpenError::AccessDenied:
        return ERROR_ACCESS_DENIED;
    case UsbOpenError::Busy:
        return ERROR_BUSY;
    case UsbOpenError::NoDevice:
        return ERROR_DEVICE_NOT_CONNECTED;
    case UsbOpenError::NotFound:
        return ERROR_FILE_NOT_FOUND;
    case UsbOpenError::None:  // no transport and no reason: still a failure
    case UsbOpenError::Failed:
        break;
    }
    return ERROR_GEN_FAILURE;
}

// Searches the forward mapping instead of keeping a second table, so the two directions cannot
// disagree. ERROR_BUSY gives Busy, while ERROR_GEN_FAILURE matches none of the four and gives
// Failed.
UsbOpenError OpenErrorFromWin32(DWORD dwError) {
    for (const UsbOpenError error : {UsbOpenError::AccessDenied, UsbOpenError::Busy,
                                     UsbOpenError::NoDevice, UsbOpenError::NotFound}) {
        if (Win32ErrorFromOpenError(error) == dwError) {
            return error;
        }
    }
    return UsbOpenError::Failed;
}

Fx2BoardDriver::Fx2BoardDriver(std::shared_ptr<UsbBoard> board,
                               std::shared_ptr<OpenFailureLog> openLog)
    : m_board(std::move(board)), m_openLog(std::move(openLog)) {}

Fx2BoardDriver::~Fx2BoardDriver() = default;

DWORD Fx2BoardDriver::Open() {
    std::lock_guard lock(m_mutex);
    // Further opens share the transport that exists: they touch neither the board nor the log.
    if (m_opens > 0) {
        ++m_opens;
        return ERROR_SUCCESS;
    }
    UsbOpenFailure failure;
    std::unique_ptr<UsbTransport> transport = m_board->Open(failure);
    // The log takes None as a successful open and would erase the board's entry, so a missing
    // transport needs a reason before it is recorded.
    if (!transport && failure.error == UsbOpenError::None) {
        failure.error = UsbOpenError::Failed;  // no transport and no reason: still a failure
    }
    // Copied out first, because the failure is moved into the log before the error is turned into
    // a return value.
    const UsbOpenError error = failure.error;
    if (m_openLog) {
        m_openLog->Record(InterfacePathFor(m_board->Info()), std::move(failure));
    }
    if (!transport) {
        return Win32ErrorFromOpenError(error);
    }
    m_transport = std::move(transport);
    m_opens = 1;
    return ERROR_SUCCESS;
}

void Fx2BoardDriver::Close() {
    std::shared_ptr<UsbTransport> closing;
    {
        std::lock_guard lock(m_mutex);
        // The zero test comes first so that an unmatched Close cannot wrap the unsigned count.
        // After two opens, the first Close goes from 2 to 1 and returns; the second reaches 0 and
        // goes on to release the transport.
        if (m_opens == 0 || --m_opens > 0) {
            return;
        }
        closing = std::move(m_transport);
    }
    // Destroying the transport cancels what is still outstanding and waits for those
    // completions; it happens outside the lock, as they may come from other threads.
    closing.reset();
}

// Returns a shared reference, so a Close on another thread cannot destroy the transport while a
// request is still being submitted to it. Null when the board is not open.
std::shared_ptr<UsbTransport> Fx2BoardDriver::Transport() const {
    std::lock_guard lock(m_mutex);
    return m_transport;
}

std::optional<std::uint32_t> Fx2BoardDriver::TransferSize(std::uint8_t endpoint) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_transferSizes.find(endpoint);
    return it == m_transferSizes.end() ? std::nullopt : std::optional(it->second);
}

NtStatus Fx2BoardDriver::DeviceControl(const Request& request, DWORD& information) {
    information = 0;
    const DWORD code = request->ControlCode();
    const std::size_t in = request->Input().size();
    const std::size_t out = request->Output().size();
    // The form is judged before the transport is looked up, so a malformed request gets
    // InvalidParameter even when the board is closed.
    bool wellFormed = false;
    switch (code) {
    case CTL_EP0_TRANSFER:
        wellFormed = in == sizeof(TransferBlock) && out == sizeof(TransferBlock);
        break;
    case CTL_DATA_TRANSFER:
        // The size test must stay in front: ReadBlock copies a whole TransferBlock and would read
        // past a shorter input.
        wellFormed = in == sizeof(TransferBlock) && IsBoardEndpoint(ReadBlock(*request).ucEndpointAddress);
        break;
    case CTL_SET_TRANSFER_SIZE:
        wellFormed = in == sizeof(TransferSizeInfo) && out == sizeof(TransferSizeInfo);
        break;
    case CTL_ABORT_PIPE:
        wellFormed = in == 1 && IsBoardEndpoint(static_cast<std::uint8_t>(request->Input()[0]));
        break;
    default:
        return NtStatus::InvalidDeviceRequest;
    }
    if (!wellFormed) {
        return NtStatus::InvalidParameter;
    }
    const auto transport = Transport();
    if (!transport) {
        return NtStatus::DeviceNotConnected;
    }
    switch (code) {
    case CTL_EP0_TRANSFER:
        return ControlTransfer(request, *transport);
    case CTL_DATA_TRANSFER:
        return DataTransfer(request, *transport, information);
    case CTL_SET_TRANSFER_SIZE:
        return SetTransferSize(request, *transport, information);
    // Only CTL_ABORT_PIPE can arrive here, as unknown codes have already returned from the first
    // switch.
    default:
        return AbortPipe(request);
    }
}

NtStatus Fx2BoardDriver::ControlTransfer(const Request& request, UsbTransport& transport) {
    const TransferBlock block = ReadBlock(*request);
    if (block.wLength != 0) {
        return NtStatus::InvalidParameter;  // the board's vendor requests carry no data stage
    }
    const SetupPacket setup{block.bmRequestType, block.bRequest, block.wValue, block.wIndex, block.wLength};
    // The block goes back to the caller as it came: written into the system buffer now, so the
    // completion touches nothing but the request's status.
    std::memcpy(request->Output().data(), &block, sizeof block);
    // The submit function may capture locals by reference because Start calls it before returning.
    // The finish function runs at completion, possibly after this call has ended, so it captures
    // nothing.
    return std::make_shared<PendingTransfer>()->Start(
        request,
        [&](UsbCompletion done) { return transport.SubmitControl(setup, {}, block.dwTimeOut, std::move(done)); },
        [](UsbStatus status, std::size_t) -> DWORD {
            // No data stage means the transport's own count says nothing about the block handed
            // back, so its size is reported instead.
            return status == UsbStatus::Completed ? sizeof(TransferBlock) : 0;
        });
}

NtStatus Fx2BoardDriver::DataTransfer(const Request& request, UsbTransport& transport, DWORD& information) {
    const std::span<std::byte> buffer = request->Output();
    // An empty buffer succeeds with a count of zero and is neither submitted nor listed for an
    // abort.
    if (buffer.empty()) {
        information = 0;
        return NtStatus::Success;
    }
    const std::uint8_t endpoint = ReadBlock(*request).ucEndpointAddress;
    auto pending = std::make_shared<PendingTransfer>();
    {
        // Known before it is submitted, so that an abort from now on finds it.
        std::lock_guard lock(m_mutex);
        // Finished entries are swept out here, when the next data transfer starts, not at the
        // moment they end. Ended takes the transfer's own lock while m_mutex is held, so nothing
        // may take m_mutex while holding a transfer's lock.
        std::erase_if(m_inFlight, [](const auto& entry) {
            const auto known = entry.second.lock();
            return !known || known->Ended();
        });
        m_inFlight.emplace(endpoint, pending);
    }
    // With no finish function given, a completed transfer reports the byte count from the
    // transport.
    return pending->Start(request, [&](UsbCompletion done) {
        return transport.SubmitBulk(endpoint, buffer, std::move(done));
    });
}

std::vector<std::shared_ptr<PendingTransfer>> Fx2BoardDriver::InFlight(std::uint8_t endpoint) {
    std::vector<std::shared_ptr<PendingTransfer>> found;
    std::lock_guard lock(m_mutex);
    const auto [first, last] = m_inFlight.equal_range(endpoint);
    for (auto it = first; it != last; ++it) {
        // The weak entry becomes a strong reference, which keeps the transfer alive for the caller
        // after the lock is gone.
        if (auto pending = it->second.lock(); pending && !pending->Ended()) {
            found.push_back(std::move(pending));
        }
    }
    return found;
}

NtStatus Fx2BoardDriver::SetTransferSize(const Request& request, UsbTransport& transport, DWORD& information) {
    TransferSizeInfo info;
    std::memcpy(&info, request->Input().data(), sizeof info);
    {
        std::lock_guard lock(m_mutex);
        // A later size for the same endpoint replaces the earlier one.
        m_transferSizes[info.ucEndpointAddress] = info.dwTransferSize;
    }
    transport.SetMaxTransferSize(info.ucEndpointAddress, info.dwTransferSize);
    std::memcpy(request->Output().data(), &info, sizeof info);
    information = sizeof info;
    return NtStatus::Success;
}

NtStatus Fx2BoardDriver::AbortPipe(const Request& request) {
    // Cancels the endpoint's transfers without waiting on the caller's thread: the abort
    // completes after the aborted requests, or at once when they ended while it was dispatched.
    const auto victims = InFlight(static_cast<std::uint8_t>(request->Input()[0]));
    // The list is a snapshot: a transfer added after it was taken is not part of this abort.
    return std::make_shared<PipeAbort>(request)->Run(victims);
}

}  // namespace fx2::driver
