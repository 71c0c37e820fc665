// The simulated board's translation of a cancel the board never honours (the model's
// ignoreCancel), unpaced and paced: a cancel by transfer or by endpoint leaves such a transfer
// to its real outcome, CancelEndpoint returns without it, and only closing the transport or
// an unplug ends it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/SimulatedSystem.h"
#include "tests/sim/PacedBoard.h"

namespace {

using namespace std::chrono_literals;
using fx2::driver::UsbStatus;
using fx2::driver::UsbTransfer;
using fx2::sim::Fault;
using fx2::sim::FaultKind;
using fx2::testing::HoldsStream;
using fx2::testing::Timed;

constexpr std::uint8_t kImageIn = 0x82;
constexpr std::uint8_t kSerialIn = 0x81;

// A board on an unpaced bus, or on a paced one whose driven clock the test moves. Declare the
// buffers and Timed records before it: closing it completes what is still pending.
using Board = fx2::testing::PacedBoard;

// The two ways a program cancels: each transfer (CancelIoEx), or the endpoint (CTL_ABORT_PIPE).
struct CancelWay {
    const char* name;
    void (*cancel)(Board&, std::uint8_t endpoint, const std::vector<std::shared_ptr<UsbTransfer>>&);
};
const CancelWay kCancelWays[] = {
    {"cancel each",
     [](Board&, std::uint8_t, const std::vector<std::shared_ptr<UsbTransfer>>& transfers) {
         for (const auto& transfer : transfers) {
             transfer->Cancel();
         }
     }},
    {"cancel the endpoint",
     [](Board& b, std::uint8_t endpoint, const std::vector<std::shared_ptr<UsbTransfer>>&) {
         b.transport->CancelEndpoint(endpoint);
     }},
};

// A hung read whose cancel is never honoured outlives the cancel, while the read queued behind
// it is cancelled; closing the transport (the node closed) or pulling the board ends it.
TEST(CancelIgnored, AHungReadStaysUntilItsTransportClosesOrTheBoardGoes) {
    struct End {
        const char* name;
        void (*end)(Board&);
        UsbStatus status;
    };
    const End ends[] = {
        {"close", [](Board& b) { b.transport.reset(); }, UsbStatus::Cancelled},
        {"unplug", [](Board& b) { b.board->Unplug(); }, UsbStatus::NoDevice},
    };
    for (const bool paced : {false, true}) {
        for (const CancelWay& way : kCancelWays) {
            for (const End& end : ends) {
                SCOPED_TRACE(std::string(paced ? "paced, " : "unpaced, ") + way.name + ", " + end.name);
                std::vector<std::byte> first(256), second(256);
                Timed hung, queued;
                Board b(paced, {});
                b.board->InjectFault(Fault{FaultKind::Hang, kSerialIn});
                b.board->InjectFault(Fault{FaultKind::CancelIgnored, kSerialIn});
                const auto hungTransfer = b.Bulk(kSerialIn, first, hung);
                const auto queuedTransfer = b.Bulk(kSerialIn, second, queued);

                way.cancel(b, kSerialIn, {hungTransfer, queuedTransfer});
                b.Settle();
                EXPECT_EQ(hung.calls, 0);
                ASSERT_EQ(queued.calls, 1);
                EXPECT_EQ(queued.status, UsbStatus::Cancelled);
                EXPECT_EQ(b.board->Firmware()->PendingTransfers(), 1U);

                end.end(b);
                ASSERT_EQ(hung.calls, 1);
                EXPECT_EQ(hung.status, end.status);
                EXPECT_EQ(hung.actual, 0U);
                EXPECT_EQ(b.board->Firmware()->PendingTransfers(), 0U);
            }
        }
    }
}

// An image read whose cancel is never honoured ends as if no cancel came: in full, with the
// stream's bytes, once the stream is armed; paced, a cancel while its packets are under way
// does not cut it short either.
TEST(CancelIgnored, AnImageReadEndsWithItsRealBytesAfterACancel) {
    for (const bool paced : {false, true}) {
        for (const CancelWay& way : kCancelWays) {
            SCOPED_TRACE(std::string(paced ? "paced, " : "unpaced, ") + way.name);
            std::vector<std::byte> buffer(0x10000, std::byte{0xEE});
            Timed read;
            Board b(paced, {});
            b.board->InjectFault(Fault{FaultKind::CancelIgnored, kImageIn});
            const auto transfer = b.Bulk(kImageIn, buffer, read);

            way.cancel(b, kImageIn, {transfer});  // nothing armed yet: it waits for data
            EXPECT_EQ(read.calls, 0);
            b.Arm(static_cast<std::uint32_t>(buffer.size() / 2));
            if (paced) {
                b.clock->AdvanceBy(5 * 125us);  // some of its 13 microframes' packets are over
                way.cancel(b, kImageIn, {transfer});
                EXPECT_EQ(read.calls, 0);
                b.Settle();
            }
            ASSERT_EQ(read.calls, 1);
            EXPECT_EQ(read.status, UsbStatus::Completed);
            EXPECT_EQ(read.actual, buffer.size());
            EXPECT_TRUE(HoldsStream(buffer, 0));
        }
    }
}

}  // namespace
