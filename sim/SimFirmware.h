// The simulated board's firmware: the board model (model/fx2_board_model.h) under this board's
// scheduling. The model decides what each request and transfer does (the two vendor requests,
// the image stream on 0x82, the serial loopback from 0x01 to 0x81, the endpoint halt, the strings,
// the faults tests inject); this class decides when: transfers work straight on the caller's
// memory and complete from the call that makes them ready (a submission, a cancellation, an
// unplug, or on a paced bus the clock's alarm); no completion runs with the firmware's lock held.
//
// Unpaced, every transfer moves as soon as the model has the data or the room. Paced, the
// board sits on a USB 2.0 bus (sim/BusTiming.h): bulk data moves in 512-byte packets, a set
// number per microframe shared by all endpoints; the image words are produced as the bus takes
// them, from the moment the firmware has handled the 0xB2 request; a vendor request completes
// after its setup stage, the firmware's handling and its status stage. Cancelling, a stall or
// an unplug ends a paced transfer at once, with the bytes of the microframes already over
// (a cancel the board never honours, FaultKind::CancelIgnored, excepted).
#pragma once

#include <chrono>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "model/fx2_board_model.h"
#include "userdriver/UsbTransport.h"
#include "sim/BusClock.h"
#include "sim/BusTiming.h"

namespace fx2::sim {

// Endpoint value that aims a fault at control requests.
inline constexpr std::uint8_t kControlEndpoint = 0x00;
// Bytes the serial loopback holds before a write has to wait for room (the model's).
inline constexpr std::size_t kSerialCapacity = FX2_MODEL_SERIAL_CAPACITY;

enum class FaultKind {
    Hang,        // the transfer stays pending until it is cancelled; a bulk endpoint's
                 // transfers queued behind it wait with it, as behind a real queue head
    ShortCount,  // the transfer moves at most Fault::bytes bytes; a vendor request, which has
                 // no data stage, completes without effect
    ZeroLength,  // completes at once with 0 bytes; a control request has no effect
    Stall,       // completes at once with UsbStatus::Stall; a bulk endpoint stays halted until
                 // the host clears it (SimBoard's transport does so, as a host driver would)
    TimedOut,    // completes at once with UsbStatus::TimedOut
    Unplug,      // the board is unplugged while the transfer is pending
    Overflow,    // completes at once with UsbStatus::Overflow: the board babbled past the buffer
    CancelIgnored,  // a cancel of the transfer is never honoured: it runs on to its real
                    // outcome (a hang stays pending) and only closing its owner or an unplug
                    // ends it; taken beside any other fault due on the same transfer
};

struct Fault {
    FaultKind kind = FaultKind::Hang;
    std::uint8_t endpoint = kControlEndpoint;  // 0x01, 0x81, 0x82 or kControlEndpoint
    unsigned count = 1;                        // the next `count` transfers there are hit
    std::size_t bytes = 0;                     // ShortCount's limit
    unsigned after = 0;                        // transfers there that pass first
};

// The board's string descriptors (empty: none).
struct BoardStrings {
    std::string manufacturer;
    std::string product;
    std::string serial;
};

class SimFirmware : public std::enable_shared_from_this<SimFirmware> {
public:
    using OwnerId = std::uint64_t;

    // Throws std::invalid_argument for a paced bus whose timing is not valid. A paced firmware
    // must be owned by a shared pointer: its clock's alarm reaches it through a weak one.
    explicit SimFirmware(BoardStrings strings = {}, BusPacing pacing = {});
    SimFirmware(const SimFirmware&) = delete;
    SimFirmware& operator=(const SimFirmware&) = delete;

    // Each opened transport is an owner: cancelling by endpoint or closing touches only its own.
    OwnerId NewOwner();

    std::shared_ptr<driver::UsbTransfer> SubmitControl(OwnerId owner, const driver::SetupPacket& setup,
                                                       std::span<std::byte> data,
                                                       driver::UsbCompletion done);
    std::shared_ptr<driver::UsbTransfer> SubmitBulk(OwnerId owner, std::uint8_t endpoint,
                                                    std::span<std::byte> buffer,
                                                    driver::UsbCompletion done);
    // Cancels the owner's transfers on `endpoint` and returns once every completion of theirs
    // has run, except for a transfer whose cancel the board never honours
    // (FaultKind::CancelIgnored): that one stays pending and completes later, and this does not
    // wait for it.
    void CancelEndpoint(OwnerId owner, std::uint8_t endpoint);
    // The owner is closed: every transfer of its ends as cancelled, a never-honoured cancel's
    // too (as closing a device node ends its transfers), and this returns once their
    // completions have run.
    void CancelOwner(OwnerId owner);

    void SetMaxTransferSize(std::uint8_t endpoint, std::uint32_t bytes);
    // False when the board cannot take it (a full fault table, an endpoint it does not have).
    bool InjectFault(const Fault& fault);
    // Every pending transfer completes with NoDevice; later submissions fail the same way.
    void Unplug();
    // The endpoint stalls now: its pending transfers (control requests for kControlEndpoint)
    // complete at once with UsbStatus::Stall and the bytes they had moved, and a bulk endpoint
    // stays halted until the host clears it.
    void StallEndpoint(std::uint8_t endpoint);
    // The host's side of the halt: clearing one endpoint's (CLEAR_FEATURE(ENDPOINT_HALT)), or
    // every one (a bus reset, a new configuration or interface setting).
    void ClearHalt(std::uint8_t endpoint);
    void ClearHalts();
    bool Halted(std::uint8_t endpoint) const;
    // A standard request the device answers at once, without the bus's pacing: the string
    // descriptors, an endpoint's halt feature and status. Stall for anything else.
    driver::UsbStatus StandardRequest(const driver::SetupPacket& setup, std::span<std::byte> data,
                                      std::size_t& actual);

    // Paced bus: how long it stood idle, with no transfer queued, between a completion on an
    // endpoint and the next submission, summed over such gaps.
    struct IdleGaps {
        BusTime total{};
        unsigned count = 0;
    };
    IdleGaps IdleAfter(std::uint8_t endpoint) const;

    // State, for callers that inspect the board.
    bool Plugged() const;
    std::uint16_t BaudReload() const;
    std::uint32_t BaudRate() const;  // what the reload value stands for, 0 before any is set
    std::uint64_t ImageBytesSent() const;
    std::uint64_t ImageBytesArmed() const;
    std::size_t SerialBytesQueued() const;
    std::size_t PendingTransfers() const;
    std::optional<std::uint32_t> MaxTransferSize(std::uint8_t endpoint) const;

private:
    class Transfer;
    using TransferId = std::uint64_t;

    struct Pending {
        TransferId id = 0;
        OwnerId owner = 0;
        std::uint8_t endpoint = 0;
        std::span<std::byte> buffer;
        std::size_t limit = 0;  // bytes this transfer may move (its length, or a short count)
        std::size_t moved = 0;  // an OUT transfer's bytes already taken into the loopback
        bool hang = false;
        bool ignoreCancel = false;  // a cancel by id or endpoint leaves it pending
        driver::UsbCompletion done;
        // Paced bus only.
        std::int64_t firstMicroframe = 0;  // bulk: the first microframe it may move packets in
        std::uint64_t streamOffset = 0;    // image read: stream offset of its first byte
        std::size_t written = 0;           // image read: bytes of it already in the buffer
        driver::SetupPacket setup;         // control: the request the firmware handles
        BusTime handledAt{};               // control: when the firmware is done with it
        std::int64_t statusMicroframe = 0; // control: the microframe of its status stage
        bool handled = false;
        driver::UsbStatus outcome = driver::UsbStatus::Completed;  // control: status handshake
    };

    // A completion collected under the lock and run after it is released.
    struct Ready {
        OwnerId owner = 0;
        std::uint8_t endpoint = 0;
        driver::UsbCompletion done;
        driver::UsbStatus status = driver::UsbStatus::Completed;
        std::size_t actual = 0;
        std::span<std::byte> imageFill;  // stream bytes still to write before completing
        std::uint64_t imageOffset = 0;
    };
    using ReadyList = std::vector<Ready>;

    std::shared_ptr<driver::UsbTransfer> MakeHandle(TransferId id);
    void Cancel(TransferId id);
    void StartNow(const Fx2ModelPlan& plan, Pending&& transfer, ReadyList& ready);
    driver::UsbStatus ApplyRequest(const driver::SetupPacket& setup, std::span<std::byte> data,
                                         std::size_t& actual);
    void MakeReady(ReadyList& ready, Pending&& transfer, driver::UsbStatus status, std::size_t actual);
    void Pump(ReadyList& ready);
    bool PumpImage(ReadyList& ready);
    bool PumpSerialOut(ReadyList& ready);
    bool PumpSerialIn(ReadyList& ready);
    void UnplugLocked(ReadyList& ready);
    // Ends the owner's transfers on `endpoint` as cancelled, or every one of them for no endpoint
    // (the owner closed); then waits for their completions.
    void CancelMatching(OwnerId owner, std::optional<std::uint8_t> endpoint);
    bool InFlight(OwnerId owner, std::optional<std::uint8_t> endpoint) const;
    void Run(ReadyList& ready);

    // Paced bus (sim/PacedFirmware.cpp).
    bool Paced() const { return m_pacing.Paced(); }
    BusTime Now() const { return m_pacing.clock->Now(); }
    void CatchUp(ReadyList& ready);
    void AfterChange();
    void NoteSubmission(BusTime now);
    void QueuePacedControl(const driver::SetupPacket& setup, Pending&& transfer, BusTime now);
    void QueuePacedBulk(Pending&& transfer, BusTime now);
    void AdvanceTo(BusTime now, ReadyList& ready);
    bool HandleControlsDueBy(BusTime t);
    bool CarryMicroframe(std::int64_t microframe, ReadyList& ready);
    bool CarryPackets(Pending& transfer, unsigned& budget);
    void WriteArrivedImageBytes();
    std::int64_t NextEventMicroframe() const;
    std::optional<BusTime> NextWake() const;
    void OnAlarm();

    const BoardStrings m_strings;  // the model's strings point into these
    mutable std::mutex m_mutex;
    std::condition_variable m_idle;  // signalled whenever a completion has finished running
    OwnerId m_nextOwner = 1;
    TransferId m_nextTransfer = 1;
    Fx2BoardModel m_model{};
    std::list<Pending> m_pending;
    std::map<std::pair<OwnerId, std::uint8_t>, unsigned> m_inFlight;
    std::map<std::uint8_t, std::uint32_t> m_maxTransfer;

    const BusPacing m_pacing;
    std::unique_ptr<BusAlarm> m_alarm;  // made on first use; rings OnAlarm
    std::int64_t m_nextMicroframe = 0;  // the first microframe not yet carried
    struct Idle {
        BusTime since{};
        std::uint8_t after = 0;  // the endpoint whose completion left the bus idle
    };
    std::optional<Idle> m_busIdle;
    std::uint8_t m_lastCompleted = 0;
    std::map<std::uint8_t, IdleGaps> m_idleGaps;  // by Idle::after
};

}  // namespace fx2::sim
