// A simulated board on a paced bus whose clock the test drives (or on an unpaced bus, for tests
// that run both), with what those tests share: completions recorded with the bus time they came
// at, and the image stream's bytes.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <span>

#include "sim/DrivenBusClock.h"
#include "sim/SimBoard.h"
#include "sim/SimulatedSystem.h"

namespace fx2::testing {

// How and when one transfer completed.
struct Timed {
    int calls = 0;
    driver::UsbStatus status = driver::UsbStatus::Error;
    std::size_t actual = 0;
    sim::BusTime at{};
};

inline driver::SetupPacket ImageWords(std::uint32_t words) {
    return {0x40, 0xB2, static_cast<std::uint16_t>(words & 0xFFFF),
            static_cast<std::uint16_t>(words >> 16), 0};
}

// The stream byte at `offset`, worked out from the word counter independently of the sim.
inline std::byte StreamByte(std::uint64_t offset) {
    const unsigned word = static_cast<unsigned>((offset / 2) % 65536);
    return static_cast<std::byte>(offset % 2 == 0 ? word & 0xFF : word >> 8);
}

inline ::testing::AssertionResult HoldsStream(std::span<const std::byte> bytes,
                                              std::uint64_t offset) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != StreamByte(offset + i)) {
            return ::testing::AssertionFailure() << "byte " << i << " (stream offset " << offset + i
                                                 << ") is " << static_cast<int>(bytes[i]);
        }
    }
    return ::testing::AssertionSuccess();
}

// Its transfers work on the test's buffers and record into the test's Timed: declare those
// before the board, so that closing it (which cancels what is still pending) finds them alive.
class PacedBoard {
public:
    explicit PacedBoard(sim::BusTiming timing = {}) : PacedBoard(true, timing) {}
    // paced false: an unpaced bus and no clock (transfers complete from the calls that make them
    // ready; `at` stays zero).
    PacedBoard(bool paced, sim::BusTiming timing)
        : clock(paced ? std::make_shared<sim::DrivenBusClock>() : nullptr),
          bus(sim::BusPacing{clock, timing}),
          board(bus.Plug(sim::DefaultBoardInfo())) {
        fx2::driver::UsbOpenFailure failure;
        transport = board->Open(failure);
    }

    driver::UsbCompletion Record(Timed& timed) {
        return [this, &timed](driver::UsbStatus status, std::size_t actual) {
            ++timed.calls;
            timed.status = status;
            timed.actual = actual;
            timed.at = clock ? clock->Now() : sim::BusTime{};
        };
    }
    std::shared_ptr<driver::UsbTransfer> Control(const driver::SetupPacket& setup, Timed& timed) {
        return transport->SubmitControl(setup, {}, 1000, Record(timed));
    }
    std::shared_ptr<driver::UsbTransfer> Bulk(std::uint8_t endpoint, std::span<std::byte> buffer,
                                              Timed& timed) {
        return transport->SubmitBulk(endpoint, buffer, Record(timed));
    }
    // Rings the bus's alarms until `timed` has completed or nothing is left to ring.
    void RunUntil(const Timed& timed) {
        while (timed.calls == 0 && clock && clock->RingNext()) {
        }
    }
    // Rings the bus's alarms until nothing is left to ring.
    void Settle() {
        while (clock && clock->RingNext()) {
        }
    }
    // Arms `words` image words and lets the request complete.
    void Arm(std::uint32_t words) {
        Timed request;
        Control(ImageWords(words), request);
        RunUntil(request);
        ASSERT_EQ(request.calls, 1);
        ASSERT_EQ(request.status, driver::UsbStatus::Completed);
    }

    std::shared_ptr<sim::DrivenBusClock> clock;
    sim::SimBus bus;
    std::shared_ptr<sim::SimBoard> board;
    std::unique_ptr<driver::UsbTransport> transport;
};

}  // namespace fx2::testing
