// The board on a paced USB 2.0 bus, on a driven clock: packets per microframe, the time a
// vendor request and a 1 MiB read take, reads that wait for data the firmware has not produced
// yet, and transfers that end at once however much of their bus time is left.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "sim/ImageTestLimit.h"
#include "tests/sim/PacedBoard.h"

namespace {

using namespace std::chrono_literals;
using fx2::driver::UsbStatus;
using fx2::sim::BusTime;
using fx2::sim::BusTiming;
using fx2::testing::HoldsStream;
using fx2::testing::ImageWords;
using fx2::testing::PacedBoard;
using fx2::testing::Timed;

constexpr std::uint8_t kImageIn = 0x82;
constexpr std::uint8_t kSerialOut = 0x01;
constexpr std::uint8_t kSerialIn = 0x81;

TEST(PacedBus, CarriesTheSetNumberOfPacketsPerMicroframe) {
    struct Case {
        unsigned packetsPerMicroframe;
        std::size_t bytes;
        int microframes;  // until the read completes
    };
    const Case cases[] = {
        {10, 5120, 1}, {10, 5121, 2}, {10, 1, 1},  // 10 packets of 512 bytes fit one microframe
        {13, 6656, 1}, {13, 6657, 2},              // the bus's most
        {1, 512, 1},   {1, 1537, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.packetsPerMicroframe << " packets, " << c.bytes << " bytes");
        std::vector<std::byte> buffer(c.bytes + 1, std::byte{0xEE});
        Timed read;
        PacedBoard paced(BusTiming{c.packetsPerMicroframe});  // goes first, with its transfers
        paced.Arm(8192);
        const BusTime start = 1ms;  // on a microframe boundary
        paced.clock->AdvanceTo(start);
        paced.Bulk(kImageIn, std::span(buffer).first(c.bytes), read);
        const BusTime due = start + c.microframes * fx2::sim::kMicroframe;

        paced.clock->AdvanceTo(due - 1ns);
        EXPECT_EQ(read.calls, 0);
        paced.clock->AdvanceTo(due);
        ASSERT_EQ(read.calls, 1);
        EXPECT_EQ(read.at, due);
        EXPECT_EQ(read.status, UsbStatus::Completed);
        EXPECT_EQ(read.actual, c.bytes);
        EXPECT_TRUE(HoldsStream(std::span(buffer).first(c.bytes), 0));
        EXPECT_EQ(buffer.back(), std::byte{0xEE});
    }
}

// 1 MiB is 2048 packets: 205 microframes at 10 a microframe, from the first one that starts
// after the submission.
TEST(PacedBus, OneMebibyteTakesTheModelsTime) {
    std::vector<std::byte> buffer(0x100000);
    Timed read;
    PacedBoard paced;
    paced.Arm(0x80000);
    paced.clock->AdvanceTo(1030us);
    paced.Bulk(kImageIn, buffer, read);
    paced.RunUntil(read);
    ASSERT_EQ(read.calls, 1);
    EXPECT_EQ(read.status, UsbStatus::Completed);
    EXPECT_EQ(read.actual, buffer.size());
    EXPECT_EQ(read.at, 1125us + 205 * 125us);
    EXPECT_TRUE(HoldsStream(buffer, 0));
    EXPECT_EQ(paced.board->Firmware()->ImageBytesSent(), buffer.size());
}

// Each 1 MiB of the image test: its request (375 us, below) and its read (205 microframes at 10
// packets, 158 at 13, 2048 at 1), back to back.
TEST(PacedBus, ImageTestLimitIsTheRequestsBackToBack) {
    const std::pair<unsigned, BusTime> cases[] = {
        {10, 32 * (375us + 205 * 125us)},
        {13, 32 * (375us + 158 * 125us)},
        {1, 32 * (375us + 2048 * 125us)},
    };
    for (const auto& [packets, limit] : cases) {
        EXPECT_EQ(fx2::sim::ImageTestLimit(BusTiming{packets}), limit) << packets << " packets";
    }
}

// Setup stage in the next microframe that starts, the firmware's handling, the status stage in
// the first microframe after that; the request completes at its end.
TEST(PacedBus, AVendorRequestTakesItsStagesAndTheFirmwaresHandling) {
    struct Case {
        BusTime submitted;
        BusTime handling;
        std::uint8_t request;
        BusTime completes;
        UsbStatus status;
    };
    const Case cases[] = {
        {0us, 40us, 0xB2, 375us, UsbStatus::Completed},  // setup 0-125, handled 165, status 250-375
        {10us, 40us, 0xB2, 500us, UsbStatus::Completed},  // setup waits for the microframe at 125
        {125us, 40us, 0xB4, 500us, UsbStatus::Completed},
        {0us, 0us, 0xB2, 250us, UsbStatus::Completed},    // handled as the setup stage ends
        {0us, 200us, 0xB2, 500us, UsbStatus::Completed},  // handled at 325: status 375-500
        {0us, 40us, 0xB3, 375us, UsbStatus::Stall},  // not its request: stalls in the status stage
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "submitted at " << c.submitted.count()
                                          << " ns, request " << int(c.request));
        BusTiming timing;
        timing.firmwareHandling = c.handling;
        Timed request;
        PacedBoard paced(timing);
        paced.clock->AdvanceTo(c.submitted);
        paced.Control({0x40, c.request, 0xFF64, 0, 0}, request);
        EXPECT_EQ(request.calls, 0);
        paced.RunUntil(request);
        ASSERT_EQ(request.calls, 1);
        EXPECT_EQ(request.at, c.completes);
        EXPECT_EQ(request.status, c.status);
    }
}

TEST(PacedBus, AReadWaitsForDataTheFirmwareHasNotProducedYet) {
    std::vector<std::byte> buffer(0x100000);
    Timed read, request, shortRead;
    PacedBoard paced;
    paced.Bulk(kImageIn, buffer, read);
    paced.clock->AdvanceTo(10ms);
    EXPECT_EQ(read.calls, 0);  // nothing asked for: the endpoint has nothing to send

    // Words are produced as the bus takes them, from the status microframe of the request
    // (10.25 ms) on: the read is not done when the request is, but 205 microframes later.
    paced.Control(ImageWords(0x80000), request);
    paced.RunUntil(request);
    EXPECT_EQ(request.at, 10375us);
    EXPECT_EQ(read.calls, 0);
    paced.RunUntil(read);
    ASSERT_EQ(read.calls, 1);
    EXPECT_EQ(read.at, 10250us + 205 * 125us);
    EXPECT_EQ(read.actual, buffer.size());
    EXPECT_TRUE(HoldsStream(buffer, 0));

    // A read for more than was asked for ends with the stream's last, short packet.
    paced.Control(ImageWords(500), request = {});
    paced.Bulk(kImageIn, std::span(buffer).first(4096), shortRead);
    paced.RunUntil(shortRead);
    EXPECT_EQ(shortRead.status, UsbStatus::Completed);
    EXPECT_EQ(shortRead.actual, 1000U);
    EXPECT_TRUE(HoldsStream(std::span(buffer).first(1000), 0x100000));
}

// However much bus time a transfer has left, a stall, an unplug or a cancellation ends it at
// once, with the bytes of the microframes already over; the stream is not skipped.
TEST(PacedBus, AStallUnplugOrCancellationEndsAPacedReadAtOnce) {
    struct Case {
        const char* name;
        void (*end)(PacedBoard&, fx2::driver::UsbTransfer&);
        UsbStatus status;
        bool boardStaysUsable;
    };
    const Case cases[] = {
        {"stall",
         [](PacedBoard& p, fx2::driver::UsbTransfer&) { p.board->StallEndpoint(kImageIn); },
         UsbStatus::Stall, true},
        {"unplug", [](PacedBoard& p, fx2::driver::UsbTransfer&) { p.board->Unplug(); },
         UsbStatus::NoDevice, false},
        {"abort pipe",
         [](PacedBoard& p, fx2::driver::UsbTransfer&) { p.transport->CancelEndpoint(kImageIn); },
         UsbStatus::Cancelled, true},
        {"cancel", [](PacedBoard&, fx2::driver::UsbTransfer& t) { t.Cancel(); },
         UsbStatus::Cancelled, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::byte> buffer(0x100000, std::byte{0xEE});
        Timed read, next;
        PacedBoard paced;
        paced.Arm(0x80000);
        paced.clock->AdvanceTo(1ms);
        const auto transfer = paced.Bulk(kImageIn, buffer, read);
        paced.clock->AdvanceTo(1ms + 50 * 125us + 60us);  // 50 microframes over, the 51st under way

        c.end(paced, *transfer);
        ASSERT_EQ(read.calls, 1);
        EXPECT_EQ(read.status, c.status);
        EXPECT_EQ(read.at, 1ms + 50 * 125us + 60us);  // the clock did not move
        EXPECT_EQ(read.actual, 50U * 10 * 512);
        EXPECT_TRUE(HoldsStream(std::span(buffer).first(read.actual), 0));
        EXPECT_EQ(buffer[read.actual], std::byte{0xEE});
        EXPECT_FALSE(paced.clock->NextAlarm());  // nothing left on the bus

        if (c.boardStaysUsable) {
            paced.Bulk(kImageIn, std::span(buffer).first(512), next);
            paced.RunUntil(next);
            EXPECT_EQ(next.actual, 512U);
            EXPECT_TRUE(HoldsStream(std::span(buffer).first(512), read.actual));
        }
    }
}

TEST(PacedBus, AnUnplugEndsAVendorRequestAtOnce) {
    Timed request;
    PacedBoard paced;
    paced.Control(ImageWords(8), request);
    paced.board->Unplug();
    ASSERT_EQ(request.calls, 1);
    EXPECT_EQ(request.status, UsbStatus::NoDevice);
    EXPECT_EQ(request.at, 0ns);
    EXPECT_FALSE(paced.clock->NextAlarm());
}

// The loopback over the bus: a write takes the microframe it goes in, and a read waiting for
// its bytes gets them in the next.
TEST(PacedBus, SerialBytesComeBackAMicroframeAfterTheWrite) {
    std::vector<std::byte> sent(256), received(256);
    Timed read, write;
    PacedBoard paced;
    std::iota(reinterpret_cast<unsigned char*>(sent.data()),
              reinterpret_cast<unsigned char*>(sent.data()) + 256, static_cast<unsigned char>(0));
    paced.Bulk(kSerialIn, received, read);
    paced.Bulk(kSerialOut, sent, write);
    paced.RunUntil(read);
    EXPECT_EQ(write.at, 125us);
    EXPECT_EQ(write.actual, 256U);
    ASSERT_EQ(read.calls, 1);
    EXPECT_EQ(read.at, 250us);
    EXPECT_EQ(read.actual, 256U);
    EXPECT_EQ(received, sent);
}

// The packets of a microframe are shared by every bulk endpoint, in the order transfers came.
TEST(PacedBus, EndpointsShareTheMicroframesPackets) {
    std::vector<std::byte> sent(4 * 512), image(10 * 512);
    Timed write, read;
    PacedBoard paced;
    paced.Arm(0x1000);
    paced.clock->AdvanceTo(1ms);
    paced.Bulk(kSerialOut, sent, write);  // 4 packets first
    paced.Bulk(kImageIn, image, read);    // 6 in this microframe, 4 in the next
    paced.RunUntil(read);
    EXPECT_EQ(write.at, 1125us);
    EXPECT_EQ(read.at, 1250us);
    EXPECT_EQ(read.actual, image.size());
}

TEST(PacedBus, IdleTimeIsCountedFromACompletionToTheNextSubmission) {
    std::vector<std::byte> buffer(512);
    Timed read, request;
    PacedBoard paced;
    paced.Arm(256);  // the request completes at 375 us
    paced.clock->AdvanceTo(400us);
    paced.Bulk(kImageIn, buffer, read);  // 25 us after the request: the bus carries it 500-625 us
    paced.RunUntil(read);
    paced.clock->AdvanceTo(1625us);
    paced.Control(ImageWords(1), request);

    const auto firmware = paced.board->Firmware();
    const auto afterRequest = firmware->IdleAfter(0x00);
    const auto afterRead = firmware->IdleAfter(kImageIn);
    EXPECT_EQ(afterRequest.count, 1U);
    EXPECT_EQ(afterRequest.total, 25us);
    EXPECT_EQ(afterRead.count, 1U);
    EXPECT_EQ(afterRead.total, 1ms);
}

TEST(PacedBus, TimingOutOfRangeIsRefused) {
    auto clock = std::make_shared<fx2::sim::DrivenBusClock>();
    for (unsigned packets : {0U, 14U}) {
        EXPECT_THROW(
            {
                fx2::sim::SimFirmware firmware({}, {clock, BusTiming{packets}});
            },
            std::invalid_argument)
            << packets;
    }
}

}  // namespace
