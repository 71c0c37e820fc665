// An opened real board: asynchronous libusb transfers straight on the caller's memory, and one
// event-handling thread that runs their completions for as long as the board is open.
#pragma once

#include <libusb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "userdriver/UsbTransport.h"
#include "userdriver/libusb/LibusbDeviceHandle.h"

namespace fx2::driver {

class LibusbTransfer;

class LibusbTransport final : public UsbTransport {
public:
    explicit LibusbTransport(std::unique_ptr<LibusbDeviceHandle> handle);
    // Cancels every outstanding transfer, waits for their completions (each at most until
    // kCancelWait after it was first cancelled), gives the board back (interface, kernel
    // driver, handle) and stops the event thread. A transfer still outstanding then ends with
    // the handle: closing the device node takes every URB of it off the bus, after which the
    // kernel writes nothing more into the transfer's buffer; its completion runs as Cancelled.
    ~LibusbTransport() override;
    LibusbTransport(const LibusbTransport&) = delete;
    LibusbTransport& operator=(const LibusbTransport&) = delete;

    std::shared_ptr<UsbTransfer> SubmitControl(const SetupPacket& setup, std::span<std::byte> data,
                                               std::uint32_t timeoutMs,
                                               UsbCompletion done) override;
    std::shared_ptr<UsbTransfer> SubmitBulk(std::uint8_t endpoint, std::span<std::byte> buffer,
                                            UsbCompletion done) override;
    void CancelEndpoint(std::uint8_t endpoint) override;
    void SetMaxTransferSize(std::uint8_t endpoint, std::uint32_t bytes) override;

    // How long a cancelled transfer is waited for, counted from its first cancellation, by
    // CancelEndpoint and by closing together: a kernel ends a cancelled URB in milliseconds,
    // and the program's own waits (its shared allowance for abort, cancel and close) must not
    // be outlasted by the transport's. Whoever waits later waits only for what is left.
    static constexpr std::chrono::milliseconds kCancelWait{500};

private:
    friend class LibusbTransfer;

    std::shared_ptr<UsbTransfer> Submit(std::shared_ptr<LibusbTransfer> transfer);
    void Finish(LibusbTransfer& transfer);
    void RunEvents();
    // Clears a halted bulk endpoint (on the event thread, before the stall is reported).
    void ClearHalt(std::uint8_t endpoint);
    // Cancels the given transfers and waits until each has finished, or until kCancelWait after
    // the first cancellation of the last one cancelled.
    void CancelAndWait(std::unique_lock<std::mutex>& lock,
                       std::vector<std::shared_ptr<LibusbTransfer>> victims);

    // Declared first so that it goes last: the context outlives the handle and the thread.
    std::shared_ptr<LibusbContext> m_context;
    std::unique_ptr<LibusbDeviceHandle> m_handle;
    std::mutex m_mutex;
    std::condition_variable m_finished;
    std::unordered_map<LibusbTransfer*, std::shared_ptr<LibusbTransfer>> m_pending;
    bool m_closing = false;  // guarded by m_mutex: set before the handle goes
    std::atomic<bool> m_gone{false};
    std::atomic<bool> m_stop{false};
    std::thread m_events;
};

}  // namespace fx2::driver
