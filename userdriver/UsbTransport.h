// The USB side of the user-space driver: a bus that lists boards, a board that can be opened,
// and the opened board's transfers. Real boards come through libusb-1.0, the simulated board
// through sim/. Every transfer is asynchronous and works straight on the caller's memory.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace fx2::driver {

struct SetupPacket {
    std::uint8_t bmRequestType = 0;
    std::uint8_t bRequest = 0;
    std::uint16_t wValue = 0;
    std::uint16_t wIndex = 0;
    std::uint16_t wLength = 0;
};

enum class UsbStatus {
    Completed,  // moved `actual` bytes (a short count ends a bulk IN transfer)
    Stall,      // the endpoint stalled (halted) or the device refused the request
    Cancelled,  // cancelled before it completed; `actual` bytes had already moved
    TimedOut,   // a control transfer ran past its timeout
    NoDevice,   // the board is gone
    Overflow,   // the board sent more than the buffer holds (babble); `actual` bytes arrived
    Error,      // any other transfer failure
};

// Runs exactly once per transfer, on any thread (possibly inside the submitting call).
using UsbCompletion = std::function<void(UsbStatus status, std::size_t actual)>;

// One submitted transfer.
class UsbTransfer {
public:
    virtual ~UsbTransfer() = default;
    // Asks for cancellation and returns at once; the completion follows with Cancelled, or with
    // its real outcome if the transfer finished first or the board never honours the cancel
    // (then it may come much later, or only when the transport is destroyed).
    virtual void Cancel() = 0;
};

// An opened board. Destroying it cancels every outstanding transfer and waits until their
// completions have run.
class UsbTransport {
public:
    virtual ~UsbTransport() = default;

    // A control transfer on endpoint 0; `data` is the data stage (its size is wLength).
    virtual std::shared_ptr<UsbTransfer> SubmitControl(const SetupPacket& setup,
                                                       std::span<std::byte> data,
                                                       std::uint32_t timeoutMs,
                                                       UsbCompletion done) = 0;
    // A bulk transfer of the whole buffer; bit 7 of `endpoint` gives the direction (IN fills
    // the buffer, OUT sends it).
    virtual std::shared_ptr<UsbTransfer> SubmitBulk(std::uint8_t endpoint,
                                                    std::span<std::byte> buffer,
                                                    UsbCompletion done) = 0;
    // Cancels every outstanding transfer on `endpoint` and returns once all their completions
    // have run, or once the transport has waited for them as long as it waits: a transfer
    // whose cancel the board never honours may still be outstanding when this returns (its
    // completion runs later, at the latest when the transport is destroyed).
    virtual void CancelEndpoint(std::uint8_t endpoint) = 0;
    // The largest piece the transport should put on the bus at once for `endpoint` (a hint; 0
    // leaves the transport's own choice).
    virtual void SetMaxTransferSize(std::uint8_t endpoint, std::uint32_t bytes) = 0;
};

struct UsbBoardInfo {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::string serial;       // the serial-number string; empty if the board has none
    std::string product;      // the product string; empty if none
    std::string busLocation;  // where the board sits on the bus, e.g. "1-4.2"
};

// Why a board did not open. The user-space driver turns it into the error CreateFileA reports.
enum class UsbOpenError {
    None,          // it opened
    AccessDenied,  // the user may not open the board's node
    Busy,          // another program or driver holds the board's interface
    NoDevice,      // the board is gone
    NotFound,      // the board has no such interface or setting (any longer)
    Failed,        // any other failure
};

// A process that had a board's device node open.
struct NodeHolder {
    pid_t pid = 0;
    std::string command;  // the process's name (its comm), empty if it could not be read
    friend bool operator==(const NodeHolder&, const NodeHolder&) = default;
};

// What an open of a board found, as fully as its transport can tell: why it failed, and for a
// real board the USB library's own error, the kernel driver that held the board's interface
// when that was the cause, and the other processes that had the board's node open then.
struct UsbOpenFailure {
    UsbOpenError error = UsbOpenError::None;
    int libraryError = 0;      // the USB library's code (libusb: LIBUSB_ERROR_*); 0 where none
    std::string kernelDriver;  // empty unless a driver held it; "usbfs": another program claimed it
    std::vector<NodeHolder> holders;
};

// A board present on a bus, not yet opened.
class UsbBoard {
public:
    virtual ~UsbBoard() = default;
    virtual UsbBoardInfo Info() const = 0;
    // The board's device node (/dev/bus/usb/BBB/DDD) where it has one the user could open;
    // empty for a board that has none (the simulated one).
    virtual std::string NodePath() const { return {}; }
    // The speed the board runs at on its bus: "low", "full", "high", "super", "super+"; empty
    // where unknown.
    virtual std::string Speed() const { return {}; }
    // Opens the board for transfers. Sets `failure` to what the open found (error None on
    // success); on failure returns null.
    virtual std::unique_ptr<UsbTransport> Open(UsbOpenFailure& failure) = 0;
};

// Lists the boards present now; asked afresh at every discovery call.
class UsbBus {
public:
    virtual ~UsbBus() = default;
    virtual std::vector<std::shared_ptr<UsbBoard>> Boards() = 0;
};

}  // namespace fx2::driver
