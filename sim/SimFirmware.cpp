#include "sim/SimFirmware.h"

#include <algorithm>
#include <stdexcept>

#include "sim/BoardProtocol.h"
#include "sim/CounterStream.h"

namespace fx2::sim {

using driver::SetupPacket;
using driver::UsbCompletion;
using driver::UsbStatus;

namespace {

using board::kImageIn;
using board::kImageRequest;
using board::kSerialIn;
using board::kSerialOut;
using board::kSetBaud;
using board::kVendorOut;
// The serial clock the reload value divides: rate = kBaudClock / ((65536 - reload) * 256).
constexpr std::uint32_t kBaudClock = 384000000;

}  // namespace

// What a submitter holds: cancelling goes back to the firmware by id, and is harmless once the
// transfer has completed or the firmware is gone.
class SimFirmware::Transfer final : public driver::UsbTransfer {
public:
    Transfer(std::weak_ptr<SimFirmware> firmware, TransferId id) : m_firmware(std::move(firmware)), m_id(id) {}
    void Cancel() override {
        if (auto firmware = m_firmware.lock()) {
            firmware->Cancel(m_id);
        }
    }

private:
    std::weak_ptr<SimFirmware> m_firmware;
    TransferId m_id;
};

SimFirmware::SimFirmware(std::size_t serialCapacity, BusPacing pacing)
    : m_serialCapacity(std::max<std::size_t>(serialCapacity, 1)), m_pacing(std::move(pacing)) {
    if (m_pacing.Paced() && !m_pacing.timing.Valid()) {
        throw std::invalid_argument("bus timing out of range: 1 to 13 packets per microframe");
    }
}

SimFirmware::OwnerId SimFirmware::NewOwner() {
    std::lock_guard lock(m_mutex);
    return m_nextOwner++;
}

std::shared_ptr<driver::UsbTransfer> SimFirmware::MakeHandle(TransferId id) {
    return std::make_shared<Transfer>(weak_from_this(), id);
}

std::shared_ptr<driver::UsbTransfer> SimFirmware::SubmitControl(OwnerId owner, const SetupPacket& setup,
                                                                std::span<std::byte> data, UsbCompletion done) {
    ReadyList ready;
    TransferId id = 0;
    {
        std::lock_guard lock(m_mutex);
        CatchUp(ready);
        id = m_nextTransfer++;
        Pending transfer{id, owner, kControlEndpoint, data, data.size(), 0, false, std::move(done)};
        const auto fault = m_plugged ? TakeFault(kControlEndpoint) : std::nullopt;
        if (!m_plugged) {
            MakeReady(ready, std::move(transfer), UsbStatus::NoDevice, 0);
        } else if (!fault && Paced()) {
            QueuePacedControl(setup, std::move(transfer), Now());
        } else if (!fault) {
            HandleVendorRequest(setup, std::move(transfer), ready);
            Pump(ready);
        } else {
            ApplyFault(fault->kind, std::move(transfer), ready);  // a control transfer moves no data
        }
        AfterChange();
    }
    Run(ready);
    return MakeHandle(id);
}

std::shared_ptr<driver::UsbTransfer> SimFirmware::SubmitBulk(OwnerId owner, std::uint8_t endpoint,
                                                             std::span<std::byte> buffer, UsbCompletion done) {
    ReadyList ready;
    TransferId id = 0;
    {
        std::lock_guard lock(m_mutex);
        CatchUp(ready);
        id = m_nextTransfer++;
        Pending transfer{id, owner, endpoint, buffer, buffer.size(), 0, false, std::move(done)};
        const bool known = endpoint == kSerialOut || endpoint == kSerialIn || endpoint == kImageIn;
        const auto fault = m_plugged && known ? TakeFault(endpoint) : std::nullopt;
        if (!m_plugged) {
            MakeReady(ready, std::move(transfer), UsbStatus::NoDevice, 0);
        } else if (!known) {
            MakeReady(ready, std::move(transfer), UsbStatus::Stall, 0);
        } else if (fault && fault->kind != FaultKind::ShortCount) {
            ApplyFault(fault->kind, std::move(transfer), ready);
        } else {
            if (fault) {
                transfer.limit = std::min(transfer.limit, fault->bytes);
            }
            if (transfer.limit == 0) {
                MakeReady(ready, std::move(transfer), UsbStatus::Completed, 0);
            } else if (Paced()) {
                QueuePacedBulk(std::move(transfer), Now());
            } else {
                m_pending.push_back(std::move(transfer));
                Pump(ready);
            }
        }
        AfterChange();
    }
    Run(ready);
    return MakeHandle(id);
}

// A transfer that meets an injected fault. A short count completes with no data here; bulk
// transfers apply it as a limit instead.
void SimFirmware::ApplyFault(FaultKind kind, Pending&& transfer, ReadyList& ready) {
    switch (kind) {
    case FaultKind::Hang:
        transfer.hang = true;
        m_pending.push_back(std::move(transfer));
        break;
    case FaultKind::ShortCount:
    case FaultKind::ZeroLength:
        MakeReady(ready, std::move(transfer), UsbStatus::Completed, 0);
        break;
    case FaultKind::Stall:
        MakeReady(ready, std::move(transfer), UsbStatus::Stall, 0);
        break;
    case FaultKind::TimedOut:
        MakeReady(ready, std::move(transfer), UsbStatus::TimedOut, 0);
        break;
    case FaultKind::Overflow:
        MakeReady(ready, std::move(transfer), UsbStatus::Overflow, 0);
        break;
    case FaultKind::Unplug:
        m_pending.push_back(std::move(transfer));
        UnplugLocked(ready);
        break;
    }
}

void SimFirmware::HandleVendorRequest(const SetupPacket& setup, Pending&& transfer, ReadyList& ready) {
    const UsbStatus status = ApplyVendorRequest(setup);
    MakeReady(ready, std::move(transfer), status, 0);
}

// What the firmware does with a request; the request stalls if it is not one of its own.
UsbStatus SimFirmware::ApplyVendorRequest(const SetupPacket& setup) {
    if (setup.bmRequestType == kVendorOut && setup.bRequest == kImageRequest) {
        const std::uint64_t words = setup.wValue | (static_cast<std::uint64_t>(setup.wIndex) << 16);
        m_imageArmed += 2 * words;
        return UsbStatus::Completed;
    }
    if (setup.bmRequestType == kVendorOut && setup.bRequest == kSetBaud) {
        m_baudReload = setup.wValue;
        m_baudSet = true;
        return UsbStatus::Completed;
    }
    return UsbStatus::Stall;
}

std::optional<Fault> SimFirmware::TakeFault(std::uint8_t endpoint) {
    const auto it = std::find_if(m_faults.begin(), m_faults.end(),
                                 [endpoint](const Fault& f) { return f.endpoint == endpoint; });
    if (it == m_faults.end()) {
        return std::nullopt;
    }
    Fault taken = *it;
    if (--it->count == 0) {
        m_faults.erase(it);
    }
    return taken;
}

void SimFirmware::MakeReady(ReadyList& ready, Pending&& transfer, UsbStatus status, std::size_t actual) {
    ++m_inFlight[{transfer.owner, transfer.endpoint}];
    m_lastCompleted = transfer.endpoint;
    Ready entry;
    entry.owner = transfer.owner;
    entry.endpoint = transfer.endpoint;
    entry.done = std::move(transfer.done);
    entry.status = status;
    entry.actual = actual;
    if (transfer.endpoint == kImageIn && transfer.moved > transfer.written) {
        // A paced image read: the stream bytes of the packets it got and that are not in the
        // buffer yet, whatever ended it.
        entry.imageFill = transfer.buffer.subspan(transfer.written, transfer.moved - transfer.written);
        entry.imageOffset = transfer.streamOffset + transfer.written;
    }
    ready.push_back(std::move(entry));
}

void SimFirmware::Pump(ReadyList& ready) {
    // Reading the loopback makes room for a waiting write, whose bytes then serve a waiting
    // read: go round until nothing moves.
    bool progress = true;
    while (progress) {
        const bool image = PumpImage(ready);
        const bool out = PumpSerialOut(ready);
        const bool in = PumpSerialIn(ready);
        progress = image || out || in;
    }
}

bool SimFirmware::PumpImage(ReadyList& ready) {
    bool progress = false;
    for (auto it = m_pending.begin(); it != m_pending.end() && m_imageArmed > 0;) {
        if (it->endpoint != kImageIn) {
            ++it;
            continue;
        }
        if (it->hang) {
            break;  // the endpoint answers nothing: the reads queued behind it wait too
        }
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(m_imageArmed, it->limit));
        const auto fill = it->buffer.first(n);
        const auto offset = m_imageSent;
        m_imageSent += n;
        m_imageArmed -= n;
        MakeReady(ready, std::move(*it), UsbStatus::Completed, n);
        // The stream's bytes are written outside the lock, on the range reserved just now.
        ready.back().imageFill = fill;
        ready.back().imageOffset = offset;
        it = m_pending.erase(it);
        progress = true;
    }
    return progress;
}

bool SimFirmware::PumpSerialOut(ReadyList& ready) {
    bool progress = false;
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (it->endpoint != kSerialOut) {
            ++it;
            continue;
        }
        if (it->hang) {
            break;
        }
        const std::size_t room = m_serialCapacity - m_serial.size();
        const std::size_t n = std::min(room, it->limit - it->moved);
        const auto from = it->buffer.begin() + static_cast<std::ptrdiff_t>(it->moved);
        m_serial.insert(m_serial.end(), from, from + static_cast<std::ptrdiff_t>(n));
        it->moved += n;
        progress = progress || n > 0;
        if (it->moved < it->limit) {
            break;  // waits for room; later writes queue behind it
        }
        const std::size_t sent = it->limit;
        MakeReady(ready, std::move(*it), UsbStatus::Completed, sent);
        it = m_pending.erase(it);
    }
    return progress;
}

bool SimFirmware::PumpSerialIn(ReadyList& ready) {
    bool progress = false;
    for (auto it = m_pending.begin(); it != m_pending.end() && !m_serial.empty();) {
        if (it->endpoint != kSerialIn) {
            ++it;
            continue;
        }
        if (it->hang) {
            break;
        }
        const std::size_t n = std::min(m_serial.size(), it->limit);
        const auto end = m_serial.begin() + static_cast<std::ptrdiff_t>(n);
        std::copy(m_serial.begin(), end, it->buffer.begin());
        m_serial.erase(m_serial.begin(), end);
        MakeReady(ready, std::move(*it), UsbStatus::Completed, n);
        it = m_pending.erase(it);
        progress = true;
    }
    return progress;
}

void SimFirmware::UnplugLocked(ReadyList& ready) {
    m_plugged = false;
    m_imageArmed = 0;
    m_serial.clear();
    for (auto& transfer : m_pending) {
        const std::size_t moved = transfer.moved;
        MakeReady(ready, std::move(transfer), UsbStatus::NoDevice, moved);
    }
    m_pending.clear();
}

void SimFirmware::Unplug() {
    ReadyList ready;
    {
        std::lock_guard lock(m_mutex);
        CatchUp(ready);
        UnplugLocked(ready);
        AfterChange();
    }
    Run(ready);
}

void SimFirmware::StallEndpoint(std::uint8_t endpoint) {
    ReadyList ready;
    {
        std::lock_guard lock(m_mutex);
        CatchUp(ready);
        for (auto it = m_pending.begin(); it != m_pending.end();) {
            if (it->endpoint == endpoint) {
                const std::size_t moved = it->moved;
                MakeReady(ready, std::move(*it), UsbStatus::Stall, moved);
                it = m_pending.erase(it);
            } else {
                ++it;
            }
        }
        AfterChange();
    }
    Run(ready);
}

void SimFirmware::Cancel(TransferId id) {
    ReadyList ready;
    {
        std::lock_guard lock(m_mutex);
        CatchUp(ready);
        const auto it = std::find_if(m_pending.begin(), m_pending.end(),
                                     [id](const Pending& p) { return p.id == id; });
        if (it != m_pending.end()) {  // else completed already, or its completion is running now
            const std::size_t moved = it->moved;
            MakeReady(ready, std::move(*it), UsbStatus::Cancelled, moved);
            m_pending.erase(it);
        }
        AfterChange();
    }
    Run(ready);
}

void SimFirmware::CancelMatching(OwnerId owner, std::optional<std::uint8_t> endpoint) {
    ReadyList ready;
    {
        std::lock_guard lock(m_mutex);
        CatchUp(ready);
        for (auto it = m_pending.begin(); it != m_pending.end();) {
            if (it->owner == owner && (!endpoint || it->endpoint == *endpoint)) {
                const std::size_t moved = it->moved;
                MakeReady(ready, std::move(*it), UsbStatus::Cancelled, moved);
                it = m_pending.erase(it);
            } else {
                ++it;
            }
        }
        AfterChange();
    }
    Run(ready);
    // Completions made ready by other threads (an image fill under way, say) may still be
    // running; they never block, so this waits only as long as they take.
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [&] { return !InFlight(owner, endpoint); });
}

void SimFirmware::CancelEndpoint(OwnerId owner, std::uint8_t endpoint) { CancelMatching(owner, endpoint); }

void SimFirmware::CancelOwner(OwnerId owner) { CancelMatching(owner, std::nullopt); }

bool SimFirmware::InFlight(OwnerId owner, std::optional<std::uint8_t> endpoint) const {
    if (endpoint) {
        return m_inFlight.contains({owner, *endpoint});
    }
    const auto it = m_inFlight.lower_bound({owner, 0});
    return it != m_inFlight.end() && it->first.first == owner;
}

void SimFirmware::Run(ReadyList& ready) {
    for (auto& entry : ready) {
        if (!entry.imageFill.empty()) {
            FillCounterStream(entry.imageFill, entry.imageOffset);
        }
        entry.done(entry.status, entry.actual);
        entry.done = nullptr;  // what the completion holds goes before anyone is told it ran
        std::lock_guard lock(m_mutex);
        const auto it = m_inFlight.find({entry.owner, entry.endpoint});
        if (--it->second == 0) {
            m_inFlight.erase(it);
        }
    }
    if (!ready.empty()) {
        m_idle.notify_all();
    }
}

void SimFirmware::SetMaxTransferSize(std::uint8_t endpoint, std::uint32_t bytes) {
    std::lock_guard lock(m_mutex);
    m_maxTransfer[endpoint] = bytes;
}

void SimFirmware::InjectFault(const Fault& fault) {
    if (fault.count == 0) {
        return;
    }
    std::lock_guard lock(m_mutex);
    m_faults.push_back(fault);
}

bool SimFirmware::Plugged() const {
    std::lock_guard lock(m_mutex);
    return m_plugged;
}

std::uint16_t SimFirmware::BaudReload() const {
    std::lock_guard lock(m_mutex);
    return m_baudReload;
}

std::uint32_t SimFirmware::BaudRate() const {
    std::lock_guard lock(m_mutex);
    if (!m_baudSet) {
        return 0;
    }
    return kBaudClock / ((65536U - m_baudReload) * 256U);
}

std::uint64_t SimFirmware::ImageBytesSent() const {
    std::lock_guard lock(m_mutex);
    return m_imageSent;
}

std::uint64_t SimFirmware::ImageBytesArmed() const {
    std::lock_guard lock(m_mutex);
    return m_imageArmed;
}

std::size_t SimFirmware::SerialBytesQueued() const {
    std::lock_guard lock(m_mutex);
    return m_serial.size();
}

SimFirmware::IdleGaps SimFirmware::IdleAfter(std::uint8_t endpoint) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_idleGaps.find(endpoint);
    return it == m_idleGaps.end() ? IdleGaps{} : it->second;
}

std::size_t SimFirmware::PendingTransfers() const {
    std::lock_guard lock(m_mutex);
    return m_pending.size();
}

std::optional<std::uint32_t> SimFirmware::MaxTransferSize(std::uint8_t endpoint) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_maxTransfer.find(endpoint);
    return it == m_maxTransfer.end() ? std::nullopt : std::optional(it->second);
}

}  // namespace fx2::sim
