// The firmware on a paced bus: the bus is carried microframe by microframe, lazily, whenever the
// firmware is called or its alarm rings; the alarm is kept set for the earliest time at which a
// transfer may complete, so completions come on time and an idle bus costs nothing.
#include <algorithm>
#include <array>
#include <limits>

#include "sim/BoardProtocol.h"
#include "sim/CounterStream.h"
#include "sim/ModelBridge.h"
#include "sim/SimFirmware.h"

namespace fx2::sim {

using driver::SetupPacket;
using driver::UsbStatus;

namespace {

using board::kImageIn;
using board::kSerialIn;
using board::kSerialOut;

constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();
// While an image read is under way the firmware wakes at least this often to write the bytes
// that have arrived, as a host controller's DMA would have: the completion then has little left
// to write, and the lock is held only for a short piece at a time.
constexpr std::int64_t kWriteEveryMicroframes = 16;

// Endpoints whose first unfinished transfer has been met in a microframe: transfers queued
// behind it on the same endpoint wait their turn, as on a real queue head.
class BusyEndpoints {
public:
    bool Test(std::uint8_t endpoint) const { return m_busy[Index(endpoint)]; }
    void Set(std::uint8_t endpoint) { m_busy[Index(endpoint)] = true; }

private:
    static std::size_t Index(std::uint8_t endpoint) {
        return endpoint == kSerialOut ? 0 : endpoint == kSerialIn ? 1 : 2;
    }
    std::array<bool, 3> m_busy{};
};

std::uint64_t CeilDiv(std::uint64_t a, std::uint64_t b) {
    return (a + b - 1) / b;
}

}  // namespace

void SimFirmware::CatchUp(ReadyList& ready) {
    if (Paced()) {
        AdvanceTo(Now(), ready);
    }
}

// After every change under the lock: notes when the bus fell idle and sets the alarm for the
// next time something may complete.
void SimFirmware::AfterChange() {
    if (!Paced()) {
        return;
    }
    if (m_pending.empty() && !m_busIdle) {
        m_busIdle = Idle{Now(), m_lastCompleted};
    }
    if (!m_alarm) {
        m_alarm = m_pacing.clock->NewAlarm([weak = weak_from_this()] {
            if (const auto firmware = weak.lock()) {
                firmware->OnAlarm();
            }
        });
    }
    if (const auto wake = NextWake()) {
        m_alarm->SetAt(*wake);
    } else {
        m_alarm->Clear();
    }
}

void SimFirmware::OnAlarm() {
    ReadyList ready;
    {
        std::lock_guard lock(m_mutex);
        CatchUp(ready);
        AfterChange();
    }
    Run(ready);
}

void SimFirmware::NoteSubmission(BusTime now) {
    if (m_busIdle && m_pending.empty()) {
        IdleGaps& gaps = m_idleGaps[m_busIdle->after];
        gaps.total += std::max(BusTime::zero(), now - m_busIdle->since);
        ++gaps.count;
    }
    m_busIdle.reset();
}

// Setup stage in the next microframe, the firmware's handling once it is over, the status
// stage in the first microframe after that; the request completes at the end of that one.
void SimFirmware::QueuePacedControl(const SetupPacket& setup, Pending&& transfer, BusTime now) {
    NoteSubmission(now);
    const std::int64_t setupStage = NextMicroframe(now);
    transfer.setup = setup;
    transfer.handledAt = MicroframeEnd(setupStage) + m_pacing.timing.firmwareHandling;
    transfer.statusMicroframe = NextMicroframe(transfer.handledAt);
    m_pending.push_back(std::move(transfer));
}

// A bulk transfer joins the bus from the next microframe that starts.
void SimFirmware::QueuePacedBulk(Pending&& transfer, BusTime now) {
    NoteSubmission(now);
    transfer.firstMicroframe = NextMicroframe(now);
    m_pending.push_back(std::move(transfer));
}

// Carries every microframe that is over by `now`. A microframe in which nothing moved and
// nothing was handled means nothing can move until the next event (a transfer's first
// microframe, a control stage), so the bus skips straight to that.
void SimFirmware::AdvanceTo(BusTime now, ReadyList& ready) {
    const std::int64_t current = MicroframeAt(now);
    while (MicroframeEnd(m_nextMicroframe) <= now) {
        if (m_pending.empty()) {
            m_nextMicroframe = current;
            break;
        }
        const std::int64_t m = m_nextMicroframe;
        bool changed = HandleControlsDueBy(MicroframeStart(m));
        changed = CarryMicroframe(m, ready) || changed;
        m_nextMicroframe = m + 1;
        if (m_pending.empty() && !m_busIdle) {
            m_busIdle = Idle{MicroframeEnd(m), m_lastCompleted};
        }
        if (!changed) {
            m_nextMicroframe = std::max(m + 1, std::min(NextEventMicroframe(), current));
        }
    }
    WriteArrivedImageBytes();
}

// Writes, under the lock, the stream bytes that reads still under way have received: a
// cancellation or a completion that follows can then never overtake a write to their buffer.
void SimFirmware::WriteArrivedImageBytes() {
    for (Pending& transfer : m_pending) {
        if (transfer.endpoint == kImageIn && transfer.moved > transfer.written) {
            FillCounterStream(
                transfer.buffer.subspan(transfer.written, transfer.moved - transfer.written),
                transfer.streamOffset + transfer.written);
            transfer.written = transfer.moved;
        }
    }
}

bool SimFirmware::HandleControlsDueBy(BusTime t) {
    bool handled = false;
    for (Pending& transfer : m_pending) {
        if (transfer.endpoint == kControlEndpoint && !transfer.hang && !transfer.handled &&
            transfer.handledAt <= t) {
            std::size_t actual = 0;
            transfer.outcome = ApplyRequest(transfer.setup, transfer.buffer, actual);
            transfer.moved = actual;
            transfer.handled = true;
            handled = true;
        }
    }
    return handled;
}

// One microframe: control requests whose status stage it carries complete, and bulk transfers
// share its packets in the order they were queued.
bool SimFirmware::CarryMicroframe(std::int64_t microframe, ReadyList& ready) {
    unsigned budget = m_pacing.timing.packetsPerMicroframe;
    BusyEndpoints busy;
    bool changed = false;
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        if (it->hang) {
            if (it->endpoint != kControlEndpoint) {
                busy.Set(it->endpoint);  // it never finishes: what is queued behind it waits
            }
            ++it;
            continue;
        }
        if (it->endpoint == kControlEndpoint) {
            if (it->handled && it->statusMicroframe <= microframe) {
                const UsbStatus outcome = it->outcome;
                const std::size_t actual = it->moved;
                MakeReady(ready, std::move(*it), outcome, actual);
                it = m_pending.erase(it);
                changed = true;
            } else {
                ++it;
            }
            continue;
        }
        if (busy.Test(it->endpoint) || it->firstMicroframe > microframe) {
            busy.Set(it->endpoint);
            ++it;
            continue;
        }
        const std::size_t before = it->moved;
        const bool done = CarryPackets(*it, budget);
        changed = changed || it->moved != before;
        if (done) {
            const std::size_t moved = it->moved;
            MakeReady(ready, std::move(*it), UsbStatus::Completed, moved);
            it = m_pending.erase(it);
            changed = true;
        } else {
            busy.Set(it->endpoint);
            ++it;
        }
    }
    return changed;
}

// Moves packets of one transfer while the microframe has room for them and the firmware has the
// data (IN) or the room (OUT). Returns whether the transfer is done: full, or, for an IN
// transfer, ended by a short or zero-length packet once the firmware has nothing more to send.
bool SimFirmware::CarryPackets(Pending& transfer, unsigned& budget) {
    const std::size_t wanted = transfer.limit;
    switch (transfer.endpoint) {
        case kImageIn:
            while (budget > 0 && transfer.moved < wanted && Fx2ModelImageArmed(&m_model) > 0) {
                std::uint64_t offset = 0;
                const std::size_t n =
                    Fx2ModelImageTake(&m_model, std::min(kBulkPacketSize, wanted - transfer.moved), &offset);
                if (transfer.moved == 0) {
                    transfer.streamOffset = offset;
                }
                transfer.moved += n;
                --budget;
            }
            return transfer.moved == wanted || (transfer.moved > 0 && Fx2ModelImageArmed(&m_model) == 0);
        case kSerialIn:
            while (budget > 0 && transfer.moved < wanted && Fx2ModelSerialQueued(&m_model) > 0) {
                transfer.moved += Fx2ModelSerialRead(&m_model, ModelBytes(transfer.buffer.subspan(transfer.moved)),
                                                     std::min(kBulkPacketSize, wanted - transfer.moved));
                --budget;
            }
            return transfer.moved == wanted || (transfer.moved > 0 && Fx2ModelSerialQueued(&m_model) == 0);
        default:  // kSerialOut
            while (budget > 0 && transfer.moved < wanted && Fx2ModelSerialRoom(&m_model) > 0) {
                transfer.moved += Fx2ModelSerialWrite(&m_model, ModelBytes(transfer.buffer.subspan(transfer.moved)),
                                                      std::min(kBulkPacketSize, wanted - transfer.moved));
                --budget;
            }
            return transfer.moved == wanted;
    }
}

std::int64_t SimFirmware::NextEventMicroframe() const {
    std::int64_t next = kNever;
    for (const Pending& transfer : m_pending) {
        if (transfer.hang) {
            continue;
        }
        const std::int64_t event = transfer.endpoint == kControlEndpoint ? transfer.statusMicroframe
                                                                         : transfer.firstMicroframe;
        if (event >= m_nextMicroframe) {
            next = std::min(next, event);
        }
    }
    return next;
}

// The earliest a transfer may complete, assuming it had every packet of the microframes from
// the next one on. Sharing the bus only makes completions later, so waking then is never too
// late; a wake-up that finds nothing done just sets the alarm again. A transfer waiting for
// data or room is woken by what brings it: a control request's completion (the image words
// start flowing in its status microframe) or the serial transfer on the other side.
std::optional<BusTime> SimFirmware::NextWake() const {
    std::int64_t wake = kNever;
    const std::uint64_t perMicroframe = m_pacing.timing.packetsPerMicroframe;
    BusyEndpoints hung;  // endpoints whose queue waits behind a transfer that hangs
    for (const Pending& transfer : m_pending) {
        if (transfer.hang && transfer.endpoint != kControlEndpoint) {
            hung.Set(transfer.endpoint);
        }
        if (transfer.hang || (transfer.endpoint != kControlEndpoint && hung.Test(transfer.endpoint))) {
            continue;
        }
        if (transfer.endpoint == kControlEndpoint) {
            wake = std::min(wake, transfer.statusMicroframe);
            continue;
        }
        const std::int64_t from = std::max(m_nextMicroframe, transfer.firstMicroframe);
        const std::uint64_t left = transfer.limit - transfer.moved;
        if (transfer.endpoint == kImageIn) {
            const std::uint64_t armed = Fx2ModelImageArmed(&m_model);
            if (armed > 0) {
                const std::uint64_t packets = CeilDiv(std::min(left, armed), kBulkPacketSize);
                const auto microframes = static_cast<std::int64_t>(CeilDiv(packets, perMicroframe));
                wake = std::min(wake, from + std::min(microframes, kWriteEveryMicroframes) - 1);
            }
        } else if (transfer.endpoint == kSerialIn ? Fx2ModelSerialQueued(&m_model) > 0
                                                  : Fx2ModelSerialRoom(&m_model) > 0) {
            wake = std::min(wake, from);  // small transfers: look again after each microframe
        }
    }
    if (wake == kNever) {
        return std::nullopt;
    }
    return MicroframeEnd(wake);
}

}  // namespace fx2::sim
