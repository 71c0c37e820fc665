// The simulated board through the USB transport interface, as the driver uses it.
#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <string>
#include <thread>

#include "model/fx2_board_model.h"
#include "sim/CounterStream.h"
#include "sim/SimBoard.h"
#include "sim/SimulatedSystem.h"
#include "tests/userdriver/SimTestSupport.h"

namespace {

using fx2::driver::SetupPacket;
using fx2::driver::UsbStatus;
using fx2::driver::UsbTransport;
using fx2::sim::Fault;
using fx2::sim::FaultKind;
using fx2::sim::kControlEndpoint;
using fx2::sim::SimBoard;
using fx2::sim::SimBus;
using fx2::testing::Bytes;
using fx2::testing::ImageRequest;
using fx2::testing::Outcome;

// The stream byte at `offset`, worked out from the word counter independently of the sim.
std::byte ExpectedStreamByte(std::uint64_t offset) {
    const unsigned word = static_cast<unsigned>((offset / 2) % 65536);
    return static_cast<std::byte>(offset % 2 == 0 ? word & 0xFF : word >> 8);
}

::testing::AssertionResult HoldsStream(std::span<const std::byte> bytes, std::uint64_t offset) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] != ExpectedStreamByte(offset + i)) {
            return ::testing::AssertionFailure() << "byte " << i << " (stream offset " << offset + i
                                                 << ") is " << static_cast<int>(bytes[i]);
        }
    }
    return ::testing::AssertionSuccess();
}

// The image stream's two fills, the model's and the simulated board's fast one, over the same
// ranges: odd starts and ends, whole vector blocks with and without a tail, the 16-bit counter's
// wrap outside and inside the blocks.
TEST(ImageFill, BothFillsWriteExactlyTheStreamOfAnyRange) {
    struct Fill {
        const char* name;
        void (*fill)(std::span<std::byte> out, std::uint64_t offset);
    };
    const Fill fills[] = {
        {"model", [](std::span<std::byte> out, std::uint64_t offset) {
             Fx2ModelImageFill(reinterpret_cast<std::uint8_t*>(out.data()), out.size(), offset);
         }},
        {"sim", fx2::sim::FillCounterStream},
    };
    struct Case {
        std::uint64_t offset;
        std::size_t length;
    };
    const Case cases[] = {
        {0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {3, 37},  // odd starts and ends, no whole block
        {0, 4096}, {5, 4095},                             // whole blocks; whole blocks and a tail
        {131060, 40},                                     // across the wrap of the 16-bit counter
        {131000, 200},                                    // the wrap inside a block
        {(1ULL << 33) + 1, 1000},                         // far into the stream
    };
    for (const Fill& fill : fills) {
        for (const Case& c : cases) {
            std::vector<std::byte> buffer(c.length + 2, std::byte{0xEE});
            fill.fill(std::span(buffer).subspan(1, c.length), c.offset);
            const std::string where = std::string(fill.name) + " fill, offset " + std::to_string(c.offset);
            EXPECT_EQ(buffer.front(), std::byte{0xEE}) << "wrote before the range: " << where;
            EXPECT_EQ(buffer.back(), std::byte{0xEE}) << "wrote past the range: " << where;
            for (std::size_t i = 0; i < c.length; ++i) {
                ASSERT_EQ(buffer[1 + i], static_cast<std::byte>(Fx2ImageStreamByte(c.offset + i)))
                    << where << ", byte " << i;
            }
        }
    }
}

class SimBoardTest : public ::testing::Test {
protected:
    SimBoardTest() : board(bus.Plug(fx2::sim::DefaultBoardInfo())) {
        fx2::driver::UsbOpenFailure failure;
        transport = board->Open(failure);
    }

    void Control(const SetupPacket& setup, Outcome& outcome) {
        transport->SubmitControl(setup, {}, 1000, outcome.Callback());
    }
    void Bulk(std::uint8_t endpoint, std::span<std::byte> buffer, Outcome& outcome) {
        transport->SubmitBulk(endpoint, buffer, outcome.Callback());
    }

    SimBus bus;
    std::shared_ptr<SimBoard> board;
    std::unique_ptr<UsbTransport> transport;
};

TEST_F(SimBoardTest, ImageReadsGetWhatIsArmedAndTheCounterRunsOnAcrossRequests) {
    Outcome request;
    Control(ImageRequest(3), request);  // 6 bytes armed
    ASSERT_EQ(request.calls, 1);
    EXPECT_EQ(request.status, UsbStatus::Completed);

    std::vector<std::byte> first(5), second(100, std::byte{0xEE});
    Outcome a, b;
    Bulk(0x82, first, a);
    Bulk(0x82, second, b);  // only one byte left: a short count
    EXPECT_EQ(a.actual, 5U);
    EXPECT_EQ(b.actual, 1U);
    EXPECT_EQ(first, Bytes({0, 0, 1, 0, 2}));
    EXPECT_EQ(second[0], std::byte{0});
    EXPECT_EQ(second[1], std::byte{0xEE});

    // The next request continues with word 3.
    Control(ImageRequest(2), request);
    std::vector<std::byte> third(4);
    Outcome c;
    Bulk(0x82, third, c);
    EXPECT_EQ(c.actual, 4U);
    EXPECT_EQ(third, Bytes({3, 0, 4, 0}));
}

TEST_F(SimBoardTest, AnImageReadWaitsForARequestOrItsCancellation) {
    std::vector<std::byte> buffer(8);
    Outcome waiting;
    auto transfer = transport->SubmitBulk(0x82, buffer, waiting.Callback());
    EXPECT_EQ(waiting.calls, 0);

    Outcome request;
    Control(ImageRequest(0x10000), request);  // 128 KiB: more than the read wants
    ASSERT_EQ(waiting.calls, 1);
    EXPECT_EQ(waiting.status, UsbStatus::Completed);
    EXPECT_EQ(waiting.actual, 8U);
    EXPECT_TRUE(HoldsStream(buffer, 0));
    EXPECT_EQ(board->Firmware()->ImageBytesArmed(), 0x20000U - 8);

    // Cancelling after completion changes nothing.
    transfer->Cancel();
    EXPECT_EQ(waiting.calls, 1);
}

TEST_F(SimBoardTest, SerialBytesComeBackInOrder) {
    std::vector<std::byte> sent(256);
    std::iota(reinterpret_cast<unsigned char*>(sent.data()), reinterpret_cast<unsigned char*>(sent.data()) + 256,
              static_cast<unsigned char>(0));

    // A read waiting before the write gets what the write brings, up to its own length.
    std::vector<std::byte> head(10);
    Outcome early, write;
    Bulk(0x81, head, early);
    EXPECT_EQ(early.calls, 0);
    Bulk(0x01, sent, write);
    EXPECT_EQ(write.status, UsbStatus::Completed);
    EXPECT_EQ(write.actual, 256U);
    ASSERT_EQ(early.calls, 1);
    EXPECT_EQ(early.actual, 10U);

    // A later read takes what is there and no more.
    std::vector<std::byte> rest(1000);
    Outcome late;
    Bulk(0x81, rest, late);
    EXPECT_EQ(late.actual, 246U);
    head.insert(head.end(), rest.begin(), rest.begin() + 246);
    EXPECT_EQ(head, sent);
    EXPECT_EQ(board->Firmware()->SerialBytesQueued(), 0U);
}

// The loopback holds the model's capacity; a write beyond it waits for reads to make room, and
// later writes queue behind it.
constexpr std::size_t kCapacity = fx2::sim::kSerialCapacity;

TEST_F(SimBoardTest, AWriteThatDoesNotFitWaitsForRoom) {
    std::vector<std::byte> sent(kCapacity + 12);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        sent[i] = static_cast<std::byte>(100 + i);
    }
    Outcome write, queued;
    Bulk(0x01, sent, write);
    std::vector<std::byte> more = Bytes({7});
    Bulk(0x01, more, queued);  // queues behind the first write
    EXPECT_EQ(write.calls, 0);
    EXPECT_EQ(board->Firmware()->SerialBytesQueued(), kCapacity);

    std::vector<std::byte> received;
    for (int reads = 0; reads < 20 && received.size() < sent.size() + 1; ++reads) {
        std::vector<std::byte> chunk(1000);
        Outcome read;
        Bulk(0x81, chunk, read);
        ASSERT_EQ(read.calls, 1);
        received.insert(received.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(read.actual));
    }
    EXPECT_EQ(write.calls, 1);
    EXPECT_EQ(write.actual, sent.size());
    EXPECT_EQ(queued.actual, 1U);
    sent.push_back(std::byte{7});
    EXPECT_EQ(received, sent);
}

TEST_F(SimBoardTest, CancellingAPartlyTakenWriteReportsWhatMoved) {
    std::vector<std::byte> sent(kCapacity + 20);
    Outcome write;
    auto transfer = transport->SubmitBulk(0x01, sent, write.Callback());
    transfer->Cancel();
    ASSERT_EQ(write.calls, 1);
    EXPECT_EQ(write.status, UsbStatus::Cancelled);
    EXPECT_EQ(write.actual, kCapacity);
}

TEST_F(SimBoardTest, VendorRequests) {
    struct Case {
        SetupPacket setup;
        UsbStatus status;
    };
    const Case cases[] = {
        {{0x40, 0xB4, 0xFF64, 0, 0}, UsbStatus::Completed},
        {{0x40, 0xB3, 0, 0, 0}, UsbStatus::Stall},  // not a request of this firmware
        {{0xC0, 0xB2, 1, 0, 0}, UsbStatus::Stall},  // right code, device-to-host
        {{0x00, 0x09, 1, 0, 0}, UsbStatus::Stall},  // a standard request
    };
    for (const Case& c : cases) {
        Outcome outcome;
        Control(c.setup, outcome);
        ASSERT_EQ(outcome.calls, 1);
        EXPECT_EQ(outcome.status, c.status) << "bRequest " << int(c.setup.bRequest);
    }
    EXPECT_EQ(board->Firmware()->BaudReload(), 0xFF64);
    EXPECT_EQ(board->Firmware()->BaudRate(), 9615U);  // 9600 as near as the divider gets
    EXPECT_EQ(board->Firmware()->ImageBytesArmed(), 0U);
}

// One fault on the image endpoint, with the read it hits.
TEST_F(SimBoardTest, ImageEndpointFaults) {
    struct Case {
        Fault fault;
        int callsAtOnce;  // 0: pending until cancelled
        UsbStatus status;
        std::size_t actual;
        std::uint64_t streamUsed;
    };
    const Case cases[] = {
        {{FaultKind::Hang, 0x82}, 0, UsbStatus::Cancelled, 0, 0},
        {{FaultKind::ShortCount, 0x82, 1, 5}, 1, UsbStatus::Completed, 5, 5},
        {{FaultKind::ZeroLength, 0x82}, 1, UsbStatus::Completed, 0, 0},
        {{FaultKind::Stall, 0x82}, 1, UsbStatus::Stall, 0, 0},
        {{FaultKind::TimedOut, 0x82}, 1, UsbStatus::TimedOut, 0, 0},
        {{FaultKind::Overflow, 0x82}, 1, UsbStatus::Overflow, 0, 0},
    };
    for (const Case& c : cases) {
        SimBus caseBus;
        auto caseBoard = caseBus.Plug(fx2::sim::DefaultBoardInfo());
        fx2::driver::UsbOpenFailure failure;
        auto caseTransport = caseBoard->Open(failure);
        caseBoard->InjectFault(c.fault);
        Outcome request, read;
        caseTransport->SubmitControl(ImageRequest(8), {}, 1000, request.Callback());
        std::vector<std::byte> buffer(16);
        caseTransport->SubmitBulk(0x82, buffer, read.Callback());
        EXPECT_EQ(read.calls, c.callsAtOnce) << "fault " << int(c.fault.kind);
        caseTransport->CancelEndpoint(0x82);
        ASSERT_EQ(read.calls, 1) << "fault " << int(c.fault.kind);
        EXPECT_EQ(read.status, c.status) << "fault " << int(c.fault.kind);
        EXPECT_EQ(read.actual, c.actual) << "fault " << int(c.fault.kind);
        EXPECT_EQ(caseBoard->Firmware()->ImageBytesSent(), c.streamUsed) << "fault " << int(c.fault.kind);

        // The fault was one-shot: the next read gets the rest of what was armed.
        Outcome next;
        caseTransport->SubmitBulk(0x82, buffer, next.Callback());
        EXPECT_EQ(next.actual, 16 - c.streamUsed) << "fault " << int(c.fault.kind);
        EXPECT_TRUE(HoldsStream(std::span(buffer).first(next.actual), c.streamUsed));
    }
}

// A stall halts the endpoint in the model. The programs' transport clears the halt before it
// reports the stall, as the host's driver does; a transport that leaves it to the host (the board
// served to a guest) stalls every transfer there until the host clears it.
TEST_F(SimBoardTest, WhoClearsAStalledEndpointsHalt) {
    for (const auto halts : {SimBoard::Halts::ClearedByTransport, SimBoard::Halts::LeftToHost}) {
        SimBus caseBus;
        auto caseBoard = caseBus.Plug(fx2::sim::DefaultBoardInfo());
        fx2::driver::UsbOpenFailure failure;
        auto caseTransport = caseBoard->Open(failure, halts);
        const bool host = halts == SimBoard::Halts::LeftToHost;
        caseBoard->InjectFault({FaultKind::Stall, 0x01});
        std::vector<std::byte> data = Bytes({1, 2, 3});
        Outcome stalled, next;
        caseTransport->SubmitBulk(0x01, data, stalled.Callback());
        caseTransport->SubmitBulk(0x01, data, next.Callback());
        EXPECT_EQ(stalled.status, UsbStatus::Stall) << host;
        EXPECT_EQ(next.status, host ? UsbStatus::Stall : UsbStatus::Completed) << host;
        EXPECT_EQ(caseBoard->Firmware()->Halted(0x01), host);

        // CLEAR_FEATURE(ENDPOINT_HALT) from the host, as a standard request.
        std::size_t actual = 0;
        EXPECT_EQ(caseBoard->Firmware()->StandardRequest({0x02, 0x01, 0, 0x01, 0}, {}, actual), UsbStatus::Completed);
        Outcome cleared;
        caseTransport->SubmitBulk(0x01, data, cleared.Callback());
        EXPECT_EQ(cleared.status, UsbStatus::Completed) << host;
    }
}

TEST_F(SimBoardTest, CountedFaultsHitThatManyTransfersOnTheirEndpointOnly) {
    board->InjectFault({FaultKind::Stall, 0x01, 2});
    board->InjectFault({FaultKind::Stall, kControlEndpoint, 1});
    std::vector<std::byte> data = Bytes({1, 2, 3});
    Outcome w1, w2, w3, image, baud;
    Bulk(0x01, data, w1);
    Control(ImageRequest(1), image);
    Control({0x40, 0xB4, 0xFFF3, 0, 0}, baud);
    Bulk(0x01, data, w2);
    Bulk(0x01, data, w3);
    EXPECT_EQ(w1.status, UsbStatus::Stall);
    EXPECT_EQ(w2.status, UsbStatus::Stall);
    EXPECT_EQ(w3.status, UsbStatus::Completed);
    EXPECT_EQ(image.status, UsbStatus::Stall);
    EXPECT_EQ(board->Firmware()->ImageBytesArmed(), 0U);  // the stalled request armed nothing
    EXPECT_EQ(baud.status, UsbStatus::Completed);
}

TEST_F(SimBoardTest, AControlRequestThatHangsEndsOnlyWhenCancelled) {
    board->InjectFault({FaultKind::Hang, kControlEndpoint});
    Outcome outcome;
    auto transfer = transport->SubmitControl(ImageRequest(1), {}, 1000, outcome.Callback());
    EXPECT_EQ(outcome.calls, 0);
    transfer->Cancel();
    ASSERT_EQ(outcome.calls, 1);
    EXPECT_EQ(outcome.status, UsbStatus::Cancelled);
    EXPECT_EQ(board->Firmware()->ImageBytesArmed(), 0U);
}

TEST_F(SimBoardTest, UnplugEndsEverythingAndTheBoardIsGoneUntilPluggedAgain) {
    std::vector<std::byte> image(4), serial(4);
    Outcome imageRead, serialRead, control;
    Bulk(0x82, image, imageRead);
    Bulk(0x81, serial, serialRead);
    board->InjectFault({FaultKind::Unplug, kControlEndpoint});
    Control(ImageRequest(2), control);  // pulled in the middle of this request

    for (const Outcome* o : {&imageRead, &serialRead, &control}) {
        ASSERT_EQ(o->calls, 1);
        EXPECT_EQ(o->status, UsbStatus::NoDevice);
    }
    Outcome after;
    Bulk(0x01, serial, after);
    EXPECT_EQ(after.status, UsbStatus::NoDevice);
    EXPECT_TRUE(bus.Boards().empty());
    fx2::driver::UsbOpenFailure failure;
    EXPECT_EQ(board->Open(failure), nullptr);
    EXPECT_EQ(failure.error, fx2::driver::UsbOpenError::NoDevice);

    // Plugged back in, it powers up afresh: the counter starts again at word 0.
    bus.Plug(board);
    ASSERT_EQ(bus.Boards().size(), 1U);
    auto fresh = board->Open(failure);
    ASSERT_NE(fresh, nullptr);
    Outcome again, read;
    fresh->SubmitControl(ImageRequest(2), {}, 1000, again.Callback());
    fresh->SubmitBulk(0x82, image, read.Callback());
    EXPECT_EQ(read.actual, 4U);
    EXPECT_TRUE(HoldsStream(image, 0));
}

TEST(SimBoardOpen, FailsWithTheInjectedErrorForTheGivenNumberOfOpens) {
    SimBus bus;
    auto board = bus.Plug(fx2::sim::DefaultBoardInfo());
    board->FailOpen(fx2::driver::UsbOpenError::AccessDenied, 2);
    fx2::driver::UsbOpenFailure failure;
    EXPECT_EQ(board->Open(failure), nullptr);
    EXPECT_EQ(failure.error, fx2::driver::UsbOpenError::AccessDenied);
    EXPECT_EQ(board->Open(failure), nullptr);
    EXPECT_NE(board->Open(failure), nullptr);
    EXPECT_EQ(failure.error, fx2::driver::UsbOpenError::None);
}

TEST_F(SimBoardTest, CancellationTouchesOnlyItsOwnEndpointAndTransport) {
    fx2::driver::UsbOpenFailure failure;
    auto other = board->Open(failure);
    std::vector<std::byte> a(4), b(4), c(4);
    Outcome serial, image, othersImage;
    Bulk(0x81, a, serial);
    Bulk(0x82, b, image);
    other->SubmitBulk(0x82, c, othersImage.Callback());

    transport->CancelEndpoint(0x82);
    EXPECT_EQ(image.status, UsbStatus::Cancelled);
    EXPECT_EQ(serial.calls, 0);
    EXPECT_EQ(othersImage.calls, 0);

    transport.reset();  // closing cancels the rest of its transfers
    EXPECT_EQ(serial.status, UsbStatus::Cancelled);
    EXPECT_EQ(othersImage.calls, 0);
    other.reset();
    EXPECT_EQ(othersImage.status, UsbStatus::Cancelled);
    EXPECT_EQ(board->Firmware()->PendingTransfers(), 0U);
}

// A read completed by another thread's image request races with CancelEndpoint: once that
// returns, the read's completion has run, whichever side got it.
TEST_F(SimBoardTest, CancelEndpointReturnsOnlyAfterTheCompletionsRan) {
    std::vector<std::byte> buffer(256 * 1024);
    for (int round = 0; round < 200; ++round) {
        std::atomic<int> calls{0};
        transport->SubmitBulk(0x82, buffer, [&](UsbStatus, std::size_t) { calls.fetch_add(1); });
        std::thread arm([&] {
            transport->SubmitControl(ImageRequest(128 * 1024), {}, 1000, [](UsbStatus, std::size_t) {});
        });
        transport->CancelEndpoint(0x82);
        EXPECT_EQ(calls.load(), 1) << "round " << round;
        arm.join();
        EXPECT_EQ(calls.load(), 1) << "round " << round;
        transport->CancelEndpoint(0x82);
        // Drop what is still armed so each round starts alike.
        std::vector<std::byte> drain(256 * 1024);
        if (board->Firmware()->ImageBytesArmed() > 0) {
            transport->SubmitBulk(0x82, drain, [](UsbStatus, std::size_t) {});
        }
    }
}

}  // namespace
