// The simulated firmware's unpaced scheduling, over the board model; the paced bus is in
// PacedFirmware.cpp.
#include "sim/SimFirmware.h"

#include <algorithm>
#include <stdexcept>

#include "sim/BoardProtocol.h"
#include "sim/CounterStream.h"
#include "sim/ModelBridge.h"

namespace fx2::sim {

using driver::SetupPacket;
using driver::UsbCompletion;
using driver::UsbStatus;

namespace {

using board::kImageIn;
using board::kSerialIn;
using board::kSerialOut;

// Each enumerator returns inside the switch, so the last line is reached only by a value from
// outside the enum. A new FaultKind needs its own case, or it would be armed as
// FX2_MODEL_FAULT_NONE.
std::uint8_t ModelFaultKind(FaultKind kind) {
    switch (kind) {
        case FaultKind::Hang: return FX2_MODEL_FAULT_HANG;
        case FaultKind::ShortCount: return FX2_MODEL_FAULT_SHORT;
        case FaultKind::ZeroLength: return FX2_MODEL_FAULT_ZERO;
        case FaultKind::Stall: return FX2_MODEL_FAULT_STALL;
        case FaultKind::TimedOut: return FX2_MODEL_FAULT_TIMED_OUT;
        case FaultKind::Unplug: return FX2_MODEL_FAULT_UNPLUG;
        case FaultKind::Overflow: return FX2_MODEL_FAULT_BABBLE;
        case FaultKind::CancelIgnored: return FX2_MODEL_FAULT_CANCEL_IGNORED;
    }
    return FX2_MODEL_FAULT_NONE;
}

// Saturates instead of truncating: 0x100000005 becomes 0xFFFFFFFF, where a plain cast would turn
// it into 5.
std::uint32_t Clamp32(std::size_t value) {
    return static_cast<std::uint32_t>(std::min<std::size_t>(value, 0xFFFFFFFFu));
}

}  // namespace

// What a submitter holds: cancelling goes back to the firmware by id, and is harmless once the
// transfer has completed or the firmware is gone.
class SimFirmware::Transfer final : public driver::UsbTransfer {
public:
    Transfer(std::weak_ptr<SimFirmware> firmware, TransferId id) : m_firmware(std::move(firmware)), m_id(id) {}
    void Cancel() override {
        // The handle does not keep the firmware alive between calls, but the locked pointer does
        // for the whole Cancel, including the completion it may run.
        if (auto firmware = m_firmware.lock()) {
            firmware->Cancel(m_id);
        }
    }

private:
    std::weak_ptr<SimFirmware> m_firmware;
    TransferId m_id;
};

SimFirmware::SimFirmware(BoardStrings strings, BusPacing pacing)
    : m_strings(std::move(strings)), m_pacing(std::move(pacing)) {
    // The timing is checked only for a paced bus; an unpaced one may carry any values.
    if (m_pacing.Paced() && !m_pacing.timing.Valid()) {
        throw std::invalid_argument("bus timing out of range: 1 to 13 packets per microframe");
    }
    // The model gets raw pointers. They stay valid because m_strings is const and the firmware can
    // be neither copied nor assigned.
    Fx2ModelPowerUp(&m_model, m_strings.manufacturer.c_str(), m_strings.product.c_str(),
                    m_strings.serial.c_str());
}

SimFirmware::OwnerId SimFirmware::NewOwner() {
    std::lock_guard lock(m_mutex);
    return m_nextOwner++;
}

std::shared_ptr<driver::UsbTransfer> SimFirmware::MakeHandle(TransferId id) {
    // If no shared pointer owns the firmware, the weak pointer is empty and the handle's Cancel
    // does nothing.
    return std::make_shared<Transfer>(weak_from_this(), id);
}

// The completion may run on the calling thread before this returns, so a caller must not count on
// having the handle by then.
std::shared_ptr<driver::UsbTransfer> SimFirmware::SubmitControl(OwnerId owner, const SetupPacket& setup,
                                                                std::span<std::byte> data, UsbCompletion done) {
    ReadyList ready;
    TransferId id = 0;
    {
        std::lock_guard lock(m_mutex);
        // What this adds to the list runs before this transfer's own completion, since Run goes
        // through the list in order.
        CatchUp(ready);
        id = m_nextTransfer++;
        // Filled by position: id, owner, endpoint, buffer, limit, moved, hang, ignoreCancel, done.
        // Reordering the first fields of Pending breaks this line and its twin in SubmitBulk.
        Pending transfer{id, owner, kControlEndpoint, data, data.size(), 0, false, false, std::move(done)};
        const Fx2ModelSetup modelSetup = ModelSetup(setup);
        const Fx2ModelPlan plan = Fx2ModelStartControl(&m_model, &modelSetup);
        // Set before the branches, because a transfer that is held can also ignore its cancel.
        transfer.ignoreCancel = plan.ignoreCancel != 0;
        if (plan.finishNow || plan.hold) {
            StartNow(plan, std::move(transfer), ready);
        } else if (Paced()) {
            QueuePacedControl(setup, std::move(transfer), Now());
        } else {
            // Unpaced, the request takes effect within the submission. Its completion is listed
            // first, then Pump serves the bulk transfers that the changed model can now satisfy.
            std::size_t actual = 0;
            const UsbStatus status = ApplyRequest(setup, data, actual);
            MakeReady(ready, std::move(transfer), status, actual);
            Pump(ready);
        }
        AfterChange();
    }
    // Runs after the lock is released: a completion may submit or cancel again, and m_mutex is not
    // recursive.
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
        Pending transfer{id, owner, endpoint, buffer, buffer.size(), 0, false, false, std::move(done)};
        const Fx2ModelPlan plan = Fx2ModelStartTransfer(&m_model, endpoint, buffer.size());
        // The model may grant less than the buffer's length, as for a short count; from here on
        // the limit, not the buffer size, decides when the transfer is full.
        transfer.limit = plan.limit;
        transfer.ignoreCancel = plan.ignoreCancel != 0;
        if (plan.finishNow || plan.hold) {
            // Finished or held transfers are dealt with before the pacing is looked at, so they
            // behave the same on both kinds of bus.
            StartNow(plan, std::move(transfer), ready);
        } else if (transfer.limit == 0) {
            // Nothing to move, so it completes without queueing. Left in the list, a read of 0
            // bytes would wait for data it cannot take.
            MakeReady(ready, std::move(transfer), UsbStatus::Completed, 0);
        } else if (Paced()) {
            QueuePacedBulk(std::move(transfer), Now());
        } else {
            // New transfers go to the back and the pumps scan from the front, so each endpoint is
            // served in order of submission.
            m_pending.push_back(std::move(transfer));
            Pump(ready);
        }
        AfterChange();
    }
    Run(ready);
    return MakeHandle(id);
}

// A transfer the model ends at once, or holds (a hang: pending until cancelled). One that
// unplugged the board ends with every other transfer still pending.
void SimFirmware::StartNow(const Fx2ModelPlan& plan, Pending&& transfer, ReadyList& ready) {
    if (plan.hold) {
        // The flag makes the pumps stop at this entry, which is how later transfers on its
        // endpoint come to wait behind it.
        transfer.hang = true;
        m_pending.push_back(std::move(transfer));
        return;
    }
    // This transfer was never put in m_pending, so UnplugLocked does not complete it too. The
    // others enter the list first and their completions run before this one.
    if (plan.unplugged) {
        UnplugLocked(ready);
    }
    MakeReady(ready, std::move(transfer), ModelUsbStatus(plan.status), 0);
}

// What the firmware does with a control request the model let through.
UsbStatus SimFirmware::ApplyRequest(const SetupPacket& setup, std::span<std::byte> data, std::size_t& actual) {
    // The caller holds m_mutex, since the request can change the model.
    const Fx2ModelSetup modelSetup = ModelSetup(setup);
    return ModelUsbStatus(Fx2ModelControl(&m_model, &modelSetup, ModelBytes(data), data.size(), &actual));
}

// Takes the completion out of the transfer, so a caller must drop the entry from m_pending
// afterwards. Counting it in m_inFlight under the same lock means that CancelMatching finds it
// either pending or in flight, with no gap between.
void SimFirmware::MakeReady(ReadyList& ready, Pending&& transfer, UsbStatus status, std::size_t actual) {
    ++m_inFlight[{transfer.owner, transfer.endpoint}];
    m_lastCompleted = transfer.endpoint;
    Ready entry;
    entry.owner = transfer.owner;
    entry.endpoint = transfer.endpoint;
    entry.done = std::move(transfer.done);
    entry.status = status;
    entry.actual = actual;
    // With moved 1536, written 1024 and streamOffset 4096, the fill is 512 bytes at buffer offset
    // 1024, from stream offset 5120. Unpaced reads leave moved at 0, so PumpImage sets the fill
    // itself.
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
    // Say a read takes 64 bytes from a full loopback while a longer write waits: the first round
    // serves the read, the second moves 64 bytes of the write into the room, and the third moves
    // nothing and ends the loop.
    while (progress) {
        // Each result is stored first; joining the calls directly with || would skip the later
        // pumps once one had progressed.
        const bool image = PumpImage(ready);
        const bool out = PumpSerialOut(ready);
        const bool in = PumpSerialIn(ready);
        progress = image || out || in;
    }
}

bool SimFirmware::PumpImage(ReadyList& ready) {
    bool progress = false;
    // Stops once no image bytes are armed, leaving the remaining reads pending. A read completes
    // with what it is given, even if that is less than its limit.
    for (auto it = m_pending.begin(); it != m_pending.end() && Fx2ModelImageArmed(&m_model) > 0;) {
        if (it->endpoint != kImageIn) {
            ++it;
            continue;
        }
        if (it->hang) {
            break;  // the endpoint answers nothing: the reads queued behind it wait too
        }
        std::uint64_t offset = 0;
        // Taking the bytes under the lock reserves a distinct stream range for this read, so the
        // slow filling can happen later without two reads sharing data.
        const std::size_t n = Fx2ModelImageTake(&m_model, it->limit, &offset);
        const auto fill = it->buffer.first(n);
        MakeReady(ready, std::move(*it), UsbStatus::Completed, n);
        // The stream's bytes are written outside the lock, on the range reserved just now.
        ready.back().imageFill = fill;
        ready.back().imageOffset = offset;
        it = m_pending.erase(it);
        progress = true;
    }
    return progress;
}

// Bytes are taken from the caller's buffer as room appears. A 100-byte write that finds room for
// 30 stays pending with moved at 30, and the next pass offers the 70 bytes from there.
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
        const std::size_t n = Fx2ModelSerialWrite(&m_model, ModelBytes(it->buffer.subspan(it->moved)),
                                                  it->limit - it->moved);
        it->moved += n;
        // A partial move counts as progress although no write has completed.
        progress = progress || n > 0;
        if (it->moved < it->limit) {
            break;  // waits for room; later writes queue behind it
        }
        // A write cut by a short count still ends as Completed, with the limit as its byte count.
        const std::size_t sent = it->limit;
        MakeReady(ready, std::move(*it), UsbStatus::Completed, sent);
        it = m_pending.erase(it);
    }
    return progress;
}

// A read does not wait to be filled: it completes with what the loopback hands over, and reads
// left when the loopback is empty stay pending.
bool SimFirmware::PumpSerialIn(ReadyList& ready) {
    bool progress = false;
    for (auto it = m_pending.begin(); it != m_pending.end() && Fx2ModelSerialQueued(&m_model) > 0;) {
        if (it->endpoint != kSerialIn) {
            ++it;
            continue;
        }
        if (it->hang) {
            break;
        }
        const std::size_t n = Fx2ModelSerialRead(&m_model, ModelBytes(it->buffer), it->limit);
        MakeReady(ready, std::move(*it), UsbStatus::Completed, n);
        it = m_pending.erase(it);
        progress = true;
    }
    return progress;
}

// The caller holds m_mutex. Hanging transfers and those that ignore a cancel end here too, and a
// partly taken write reports the bytes already moved.
void SimFirmware::UnplugLocked(ReadyList& ready) {
    Fx2ModelUnplug(&m_model);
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
        Fx2ModelHalt(&m_model, endpoint);
        // Transfers of every owner on the endpoint end, hanging ones included, because the halt
        // belongs to the board and not to one opened transport.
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

void SimFirmware::ClearHalt(std::uint8_t endpoint) {
    std::lock_guard lock(m_mutex);
    // Changes the model's halt state alone; no transfer completes, so there is no list to run.
    Fx2ModelClearHalt(&m_model, endpoint);
}

void SimFirmware::ClearHalts() {
    std::lock_guard lock(m_mutex);
    Fx2ModelClearHalts(&m_model);
}

bool SimFirmware::Halted(std::uint8_t endpoint) const {
    std::lock_guard lock(m_mutex);
    return Fx2ModelHalted(&m_model, endpoint) != 0;
}

UsbStatus SimFirmware::StandardRequest(const SetupPacket& setup, std::span<std::byte> data, std::size_t& actual) {
    actual = 0;
    // Bits 5 and 6 of bmRequestType hold the request type, zero for standard. 0x80 passes, while
    // the vendor value 0xC0 leaves 0x40 and stalls without reaching the model.
    if ((setup.bmRequestType & 0x60) != 0) {
        return UsbStatus::Stall;  // not a standard request
    }
    std::lock_guard lock(m_mutex);
    return ApplyRequest(setup, data, actual);
}

// When the transfer is found, its completion runs on this thread before the return. When it is
// not, this does not wait for a completion running elsewhere, unlike CancelMatching.
void SimFirmware::Cancel(TransferId id) {
    ReadyList ready;
    {
        std::lock_guard lock(m_mutex);
        CatchUp(ready);
        const auto it = std::find_if(m_pending.begin(), m_pending.end(),
                                     [id](const Pending& p) { return p.id == id; });
        // Not found: completed already, or its completion is running now. One whose cancel the
        // board never honours runs on.
        if (it != m_pending.end() && !it->ignoreCancel) {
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
            // Closing the owner ends every transfer of its, as closing a device node does; a
            // cancel by endpoint leaves one whose cancel the board never honours.
            const bool ends = !endpoint || !it->ignoreCancel;
            if (it->owner == owner && (!endpoint || it->endpoint == *endpoint) && ends) {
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
    // running; they never block, so this waits only as long as they take. A transfer left
    // pending above is not among them: nothing waits for it.
    std::unique_lock lock(m_mutex);
    // A completion must not cancel its own owner and endpoint this way: its count drops only after
    // it returns, so the wait would never end.
    m_idle.wait(lock, [&] { return !InFlight(owner, endpoint); });
}

void SimFirmware::CancelEndpoint(OwnerId owner, std::uint8_t endpoint) { CancelMatching(owner, endpoint); }

void SimFirmware::CancelOwner(OwnerId owner) { CancelMatching(owner, std::nullopt); }

// The caller holds m_mutex. Run erases a count that reaches zero, so a key's presence alone means
// a completion is outstanding.
bool SimFirmware::InFlight(OwnerId owner, std::optional<std::uint8_t> endpoint) const {
    if (endpoint) {
        return m_inFlight.contains({owner, *endpoint});
    }
    // Keys sort by owner, then endpoint, so this finds the owner's first entry if it has one. With
    // keys {1, 0x82} and {3, 0x01}, owner 2 lands on the entry of owner 3, and the owner check
    // gives false.
    const auto it = m_inFlight.lower_bound({owner, 0});
    return it != m_inFlight.end() && it->first.first == owner;
}

// Must be called without the lock. The list is local to the caller, so completions that submit
// again build lists of their own.
void SimFirmware::Run(ReadyList& ready) {
    for (auto& entry : ready) {
        // The fill comes before the completion, which may read, reuse or free the buffer.
        if (!entry.imageFill.empty()) {
            FillCounterStream(entry.imageFill, entry.imageOffset);
        }
        entry.done(entry.status, entry.actual);
        entry.done = nullptr;  // what the completion holds goes before anyone is told it ran
        // Held only to the end of this pass, so the next completion again runs unlocked. The
        // lookup cannot miss, as MakeReady counted the entry.
        std::lock_guard lock(m_mutex);
        const auto it = m_inFlight.find({entry.owner, entry.endpoint});
        if (--it->second == 0) {
            m_inFlight.erase(it);
        }
    }
    if (!ready.empty()) {
        // One notification serves the whole list, so a waiter may sleep until the later entries
        // have run as well.
        m_idle.notify_all();
    }
}

void SimFirmware::SetMaxTransferSize(std::uint8_t endpoint, std::uint32_t bytes) {
    std::lock_guard lock(m_mutex);
    // Stored for MaxTransferSize to report; SubmitBulk neither refuses nor splits a transfer by
    // it.
    m_maxTransfer[endpoint] = bytes;
}

bool SimFirmware::InjectFault(const Fault& fault) {
    if (fault.count == 0) {
        return true;  // hits nothing
    }
    // Filled by position, with after ahead of count, the reverse of their order in Fault. With
    // after 2 and count 1, two transfers pass and the third is hit.
    const Fx2ModelFault armed{ModelFaultKind(fault.kind), fault.endpoint, fault.after, fault.count,
                              Clamp32(fault.bytes)};
    std::lock_guard lock(m_mutex);
    // The model answers 0 for success, so the result is turned round.
    return Fx2ModelArmFault(&m_model, &armed) == 0;
}

bool SimFirmware::Plugged() const {
    std::lock_guard lock(m_mutex);
    return Fx2ModelPlugged(&m_model) != 0;
}

std::uint16_t SimFirmware::BaudReload() const {
    std::lock_guard lock(m_mutex);
    return Fx2ModelBaudReload(&m_model);
}

std::uint32_t SimFirmware::BaudRate() const {
    std::lock_guard lock(m_mutex);
    return Fx2ModelBaudRate(&m_model);
}

std::uint64_t SimFirmware::ImageBytesSent() const {
    std::lock_guard lock(m_mutex);
    return Fx2ModelImageSent(&m_model);
}

std::uint64_t SimFirmware::ImageBytesArmed() const {
    std::lock_guard lock(m_mutex);
    return Fx2ModelImageArmed(&m_model);
}

std::size_t SimFirmware::SerialBytesQueued() const {
    std::lock_guard lock(m_mutex);
    return Fx2ModelSerialQueued(&m_model);
}

SimFirmware::IdleGaps SimFirmware::IdleAfter(std::uint8_t endpoint) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_idleGaps.find(endpoint);
    // An endpoint with no recorded gap reads as zero gaps, and looking it up adds no entry.
    return it == m_idleGaps.end() ? IdleGaps{} : it->second;
}

std::size_t SimFirmware::PendingTransfers() const {
    std::lock_guard lock(m_mutex);
    // Transfers already made ready are not counted, even if their completions have yet to run.
    return m_pending.size();
}

std::optional<std::uint32_t> SimFirmware::MaxTransferSize(std::uint8_t endpoint) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_maxTransfer.find(endpoint);
    // An empty result means no size was ever set, which differs from a size set to 0.
    return it == m_maxTransfer.end() ? std::nullopt : std::optional(it->second);
}

}  // namespace fx2::sim
