#include "userdriver/libusb/LibusbTransport.h"

#include <pthread.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <vector>

#include "userdriver/libusb/LibusbErrors.h"
#include "platform/debug_log.h"

namespace fx2::driver {

// One libusb transfer and what its completion needs. The transport keeps it alive while it is
// pending; the caller may keep it longer (to cancel it) or drop it at once.
class LibusbTransfer final : public UsbTransfer {
public:
    LibusbTransfer(LibusbTransport& owner, std::uint8_t endpoint, UsbCompletion done)
        : m_owner(owner), m_endpoint(endpoint), m_done(std::move(done)),
          m_transfer(libusb_alloc_transfer(0)) {}
    ~LibusbTransfer() override {
        if (m_transfer != nullptr) {
            libusb_free_transfer(m_transfer);
        }
    }
    LibusbTransfer(const LibusbTransfer&) = delete;
    LibusbTransfer& operator=(const LibusbTransfer&) = delete;

    void Cancel() override {
        std::lock_guard lock(m_mutex);
        if (m_submitted && !m_finished) {
            if (!m_cancelledAt) {
                m_cancelledAt = std::chrono::steady_clock::now();
            }
            libusb_cancel_transfer(m_transfer);
        }
    }

    // Until when a wait for this cancelled transfer is worth it; nothing for one that was never
    // cancelled.
    std::optional<std::chrono::steady_clock::time_point> WaitLimit() const {
        std::lock_guard lock(m_mutex);
        if (!m_cancelledAt) {
            return std::nullopt;
        }
        return *m_cancelledAt + LibusbTransport::kCancelWait;
    }

    // Marks the transfer finished and runs its completion once.
    void Complete(UsbStatus status, std::size_t actual) {
        UsbCompletion done;
        {
            std::lock_guard lock(m_mutex);
            if (m_finished) {
                return;
            }
            m_finished = true;
            done = std::move(m_done);
        }
        if (done) {
            done(status, actual);
        }
    }

    void MarkSubmitted() {
        std::lock_guard lock(m_mutex);
        m_submitted = true;
    }

    static void LIBUSB_CALL OnDone(libusb_transfer* transfer) {
        auto* self = static_cast<LibusbTransfer*>(transfer->user_data);
        self->m_owner.Finish(*self);
    }

    LibusbTransport& m_owner;
    const std::uint8_t m_endpoint;
    // A control transfer's setup packet and data stage; IN data is copied to m_controlData.
    std::vector<unsigned char> m_controlBuffer;
    std::span<std::byte> m_controlData;
    libusb_transfer* Raw() const { return m_transfer; }

private:
    mutable std::mutex m_mutex;
    std::optional<std::chrono::steady_clock::time_point> m_cancelledAt;
    bool m_submitted = false;
    bool m_finished = false;
    UsbCompletion m_done;
    libusb_transfer* m_transfer;
};

LibusbTransport::LibusbTransport(std::unique_ptr<LibusbDeviceHandle> handle)
    : m_context(handle->Context()), m_handle(std::move(handle)) {
    m_events = std::thread([this] { RunEvents(); });
    // Named from here, so that the name is there once the constructor returns.
    pthread_setname_np(m_events.native_handle(), "fx2-usb-events");
}

LibusbTransport::~LibusbTransport() {
    std::vector<std::shared_ptr<LibusbTransfer>> all;
    std::unique_lock lock(m_mutex);
    for (auto& [raw, transfer] : m_pending) {
        all.push_back(transfer);
    }
    CancelAndWait(lock, std::move(all));
    m_closing = true;
    lock.unlock();

    // Closing wakes the event thread if it is waiting on the device; it keeps running until
    // the handle is gone so that the close can finish its own work.
    m_handle.reset();
    m_stop.store(true);
    libusb_interrupt_event_handler(m_context->Get());
    m_events.join();

    // Transfers whose completion never came (the wait ran out) are off the bus once the
    // handle is closed: finish them so that every completion still runs exactly once.
    lock.lock();
    auto leftovers = std::move(m_pending);
    m_pending.clear();
    lock.unlock();
    for (auto& [raw, transfer] : leftovers) {
        transfer->Complete(UsbStatus::Cancelled, 0);
    }
}

void LibusbTransport::RunEvents() {
    libusb_context* context = m_context->Get();
    while (!m_stop.load()) {
        timeval wait{0, 100000};
        libusb_handle_events_timeout_completed(context, &wait, nullptr);
    }
}

std::shared_ptr<UsbTransfer> LibusbTransport::SubmitControl(const SetupPacket& setup,
                                                            std::span<std::byte> data,
                                                            std::uint32_t timeoutMs,
                                                            UsbCompletion done) {
    auto transfer = std::make_shared<LibusbTransfer>(*this, 0, std::move(done));
    if (transfer->Raw() == nullptr || data.size() != setup.wLength) {
        transfer->Complete(UsbStatus::Error, 0);
        return transfer;
    }
    transfer->m_controlBuffer.resize(LIBUSB_CONTROL_SETUP_SIZE + data.size());
    unsigned char* buffer = transfer->m_controlBuffer.data();
    libusb_fill_control_setup(buffer, setup.bmRequestType, setup.bRequest, setup.wValue,
                              setup.wIndex, setup.wLength);
    if ((setup.bmRequestType & LIBUSB_ENDPOINT_IN) != 0) {
        transfer->m_controlData = data;
    } else if (!data.empty()) {
        std::memcpy(buffer + LIBUSB_CONTROL_SETUP_SIZE, data.data(), data.size());
    }
    libusb_fill_control_transfer(transfer->Raw(), m_handle->Get(), buffer, &LibusbTransfer::OnDone,
                                 transfer.get(), timeoutMs);
    return Submit(std::move(transfer));
}

std::shared_ptr<UsbTransfer> LibusbTransport::SubmitBulk(std::uint8_t endpoint,
                                                         std::span<std::byte> buffer,
                                                         UsbCompletion done) {
    auto transfer = std::make_shared<LibusbTransfer>(*this, endpoint, std::move(done));
    if (transfer->Raw() == nullptr || buffer.size() > static_cast<std::size_t>(INT_MAX)) {
        transfer->Complete(UsbStatus::Error, 0);
        return transfer;
    }
    // The whole request is one transfer on the caller's memory; libusb and the kernel split it
    // into packets on the bus. No timeout: the layer above bounds its waits and cancels.
    libusb_fill_bulk_transfer(transfer->Raw(), m_handle->Get(), endpoint,
                              reinterpret_cast<unsigned char*>(buffer.data()),
                              static_cast<int>(buffer.size()), &LibusbTransfer::OnDone,
                              transfer.get(), 0);
    return Submit(std::move(transfer));
}

std::shared_ptr<UsbTransfer> LibusbTransport::Submit(std::shared_ptr<LibusbTransfer> transfer) {
    int result = LIBUSB_ERROR_NO_DEVICE;
    {
        std::lock_guard lock(m_mutex);
        if (!m_gone.load()) {
            // Registered before it is on the bus: its completion may come at once, on the
            // event thread, and finds it here (it waits for this lock).
            result = libusb_submit_transfer(transfer->Raw());
            if (result == LIBUSB_SUCCESS) {
                transfer->MarkSubmitted();
                m_pending.emplace(transfer.get(), transfer);
                return transfer;
            }
        }
    }
    platform::DebugLine("fx2test: libusb endpoint=0x%02X length=%d -> submit %s",
                        transfer->Raw()->endpoint, transfer->Raw()->length, libusb_error_name(result));
    if (result == LIBUSB_ERROR_NO_DEVICE) {
        m_gone.store(true);
        transfer->Complete(UsbStatus::NoDevice, 0);
    } else {
        transfer->Complete(UsbStatus::Error, 0);
    }
    return transfer;
}

void LibusbTransport::Finish(LibusbTransfer& transfer) {
    libusb_transfer* raw = transfer.Raw();
    const UsbStatus status = UsbStatusFromLibusb(raw->status);
    const std::size_t actual = static_cast<std::size_t>(std::max(raw->actual_length, 0));
    platform::DebugLine("fx2test: libusb endpoint=0x%02X length=%d actual=%d -> %s", raw->endpoint,
                        raw->length, raw->actual_length, libusb_error_name(raw->status));
    if (status == UsbStatus::NoDevice) {
        m_gone.store(true);
    }
    if (status == UsbStatus::Stall && transfer.m_endpoint != 0) {
        ClearHalt(transfer.m_endpoint);
    }
    if (!transfer.m_controlData.empty()) {
        const std::size_t count = std::min(actual, transfer.m_controlData.size());
        std::memcpy(transfer.m_controlData.data(),
                    transfer.m_controlBuffer.data() + LIBUSB_CONTROL_SETUP_SIZE, count);
    }
    transfer.Complete(status, actual);

    // Last: once it leaves the pending set a waiting Cancel or destructor may go on, and the
    // transfer itself may be freed (libusb allows that inside its callback).
    std::lock_guard lock(m_mutex);
    m_pending.erase(&transfer);
    m_finished.notify_all();
}

// A bulk endpoint that stalled stays halted on the board until the host clears it, and every
// later transfer there would fail. As a kernel driver resets a pipe after a stalled transfer,
// the halt is cleared before the stall is reported: the request that met it fails, the next one
// finds the endpoint working. Control transfers need nothing: the next setup packet ends a
// stall on endpoint 0.
void LibusbTransport::ClearHalt(std::uint8_t endpoint) {
    std::lock_guard lock(m_mutex);
    if (m_closing) {
        return;  // the handle is being given back: nothing more goes to the board
    }
    libusb_clear_halt(m_handle->Get(), endpoint);
}

void LibusbTransport::CancelEndpoint(std::uint8_t endpoint) {
    std::vector<std::shared_ptr<LibusbTransfer>> victims;
    std::unique_lock lock(m_mutex);
    for (auto& [raw, transfer] : m_pending) {
        if (transfer->m_endpoint == endpoint) {
            victims.push_back(transfer);
        }
    }
    CancelAndWait(lock, std::move(victims));
}

void LibusbTransport::CancelAndWait(std::unique_lock<std::mutex>& lock,
                                    std::vector<std::shared_ptr<LibusbTransfer>> victims) {
    if (victims.empty()) {
        return;
    }
    lock.unlock();
    for (auto& transfer : victims) {
        transfer->Cancel();
    }
    lock.lock();
    // Completions run on the event thread: waiting there would only run the clock out.
    if (std::this_thread::get_id() == m_events.get_id()) {
        return;
    }
    // One wait for all, until the latest limit among them: a transfer cancelled (and waited
    // for) earlier has its limit behind it already and holds nobody up again.
    std::optional<std::chrono::steady_clock::time_point> limit;
    for (const auto& transfer : victims) {
        if (const auto own = transfer->WaitLimit(); own && (!limit || *own > *limit)) {
            limit = own;
        }
    }
    if (!limit) {
        return;  // none was on the bus any longer
    }
    m_finished.wait_until(lock, *limit, [&] {
        return std::none_of(victims.begin(), victims.end(),
                            [&](const auto& transfer) { return m_pending.contains(transfer.get()); });
    });
}

void LibusbTransport::SetMaxTransferSize(std::uint8_t /*endpoint*/, std::uint32_t /*bytes*/) {
    // Nothing to do: every request goes to libusb whole, and libusb and the kernel cut it to
    // what the host controller takes (one scatter-gather URB, or several queued at once).
}

}  // namespace fx2::driver
