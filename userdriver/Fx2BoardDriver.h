// The user-space driver of one board: serves the four control codes of the board's interface
// over a USB transport. Data moves straight between the caller's buffer and the transport;
// pending requests complete from the transport's completions and can be cancelled.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "userdriver/OpenFailureLog.h"
#include "userdriver/UsbTransport.h"
#include "platform/linux/io_manager.h"

namespace fx2::driver {

class PendingTransfer;

// How a transfer's outcome is reported to the program.
platform::NtStatus NtStatusFromUsb(UsbStatus status);
// The error CreateFileA reports for a board that did not open.
DWORD Win32ErrorFromOpenError(UsbOpenError error);
// The reason whose error that is; any error not among them is Failed.
UsbOpenError OpenErrorFromWin32(DWORD dwError);

class Fx2BoardDriver final : public platform::DeviceDriver {
public:
    // Each open of the board that reaches it is recorded in `openLog` (if given) under the
    // board's interface path, so that a failure can be explained later from any thread.
    explicit Fx2BoardDriver(std::shared_ptr<UsbBoard> board,
                            std::shared_ptr<OpenFailureLog> openLog = nullptr);
    ~Fx2BoardDriver() override;
    Fx2BoardDriver(const Fx2BoardDriver&) = delete;
    Fx2BoardDriver& operator=(const Fx2BoardDriver&) = delete;

    DWORD Open() override;
    void Close() override;
    platform::NtStatus DeviceControl(const std::shared_ptr<platform::IoRequest>& request,
                                     DWORD& information) override;

    // The transfer size last set for `endpoint`.
    std::optional<std::uint32_t> TransferSize(std::uint8_t endpoint) const;

private:
    using Request = std::shared_ptr<platform::IoRequest>;

    platform::NtStatus ControlTransfer(const Request& request, UsbTransport& transport);
    platform::NtStatus DataTransfer(const Request& request, UsbTransport& transport, DWORD& information);
    platform::NtStatus SetTransferSize(const Request& request, UsbTransport& transport, DWORD& information);
    platform::NtStatus AbortPipe(const Request& request);
    std::shared_ptr<UsbTransport> Transport() const;
    // The data transfers on `endpoint` whose requests have not completed yet.
    std::vector<std::shared_ptr<PendingTransfer>> InFlight(std::uint8_t endpoint);

    std::shared_ptr<UsbBoard> m_board;
    std::shared_ptr<OpenFailureLog> m_openLog;
    mutable std::mutex m_mutex;
    std::shared_ptr<UsbTransport> m_transport;
    unsigned m_opens = 0;
    std::map<std::uint8_t, std::uint32_t> m_transferSizes;
    // Data transfers by endpoint, for CTL_ABORT_PIPE; entries go once their requests complete.
    std::multimap<std::uint8_t, std::weak_ptr<PendingTransfer>> m_inFlight;
};

}  // namespace fx2::driver
