// Fx2StreamReader against a scripted driver: how it ends the reads in flight when the driver
// heeds the abort, only the close, or refuses a read; the exact requests it sends.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "device/Fx2Device.h"
#include "device/Fx2StreamReader.h"
#include "platform/linux/io_manager.h"
#include "tests/support/ScriptedDriver.h"

namespace {

using fx2::StreamFailureReason;
using fx2::testing::Respond;
using fx2::testing::ScriptedBoard;
using namespace std::chrono_literals;

// Bytes per read. With the queue depth of 8 it fixes the offsets and counts expected below.
constexpr DWORD kTransfer = 4096;

// Short waits: 8 reads of 4 KiB in flight at 1 MB/s is 33 ms, plus the margin.
fx2::StreamReaderConfig Quick() {
    // The wait for a read comes to 33 + 100 = 133 ms, and ending the reads afterwards may take up
    // to 600 ms. The time limit in EveryReadInFlightEndsBeforeTheReaderReturns is built from these
    // numbers and has to change with them.
    fx2::StreamReaderConfig config;
    config.queueDepth = 8;
    config.transferBytes = kTransfer;
    config.marginMs = 100;
    config.endBudgetMs = 600;
    return config;
}

struct EndCase {
    const char* name;
    // When true, the driver leaves cancelled reads pending, so the abort alone does not end them.
    bool ignoreCancellation;
    bool handleClosed;  // closing the handle was needed to end the reads
};

class StreamReaderEnds : public ::testing::TestWithParam<EndCase> {};

// Covers both ways out of a stalled stream. The reader first aborts the pipe, and if that does not
// end the reads it closes the device's handle. Either way it may return only when the driver holds
// none of them, since they point into the caller's buffer.
TEST_P(StreamReaderEnds, EveryReadInFlightEndsBeforeTheReaderReturns) {
    const EndCase& c = GetParam();
    ScriptedBoard board;
    board.Driver().Always(CTL_DATA_TRANSFER, EP_IMAGE_IN, Respond::Never());
    board.Driver().IgnoreCancellation(c.ignoreCancellation);
    // Room for 64 reads, well above the queue depth, so stopping at 8 comes from the oldest read
    // still waiting and not from running out of buffer.
    std::vector<BYTE> buffer(64 * kTransfer);
    {
        CFx2Device dev;
        ASSERT_EQ(dev.Open(0), FX2_OK);
        fx2::Fx2StreamReader reader(dev, Quick());
        const auto start = std::chrono::steady_clock::now();
        const fx2::StreamReadResult result = reader.ReadImageStream(buffer);
        // Wait plus ending budget, with two seconds on top for a slow machine.
        EXPECT_LE(std::chrono::steady_clock::now() - start, 133ms + 600ms + 2s);
        ASSERT_TRUE(result.failure.has_value());
        EXPECT_EQ(result.failure->reason, StreamFailureReason::TimedOut);
        // The failure names the oldest read, index 0, although the seven behind it are stuck as
        // well.
        EXPECT_EQ(result.failure->read, std::optional<std::size_t>(0));
        EXPECT_FALSE(result.abandoned);
        EXPECT_EQ(reader.Outstanding(), 0U);
        EXPECT_EQ(board.Driver().PendingCount(), 0U);
        // Ties the closed handle to the need for it: a driver that heeds the abort must leave the
        // device open.
        EXPECT_EQ(dev.Handle() == INVALID_HANDLE_VALUE, c.handleClosed);
    }
    // The driver keeps its list of requests after the device is gone, so it is examined outside
    // the scope.
    const auto reads = board.Driver().RequestsWithCode(CTL_DATA_TRANSFER);
    EXPECT_EQ(reads.size(), 8U);  // the queue, and not one more while the oldest waits
    for (std::size_t i = 0; i < reads.size(); ++i) {
        EXPECT_EQ(reads[i].endpoint, EP_IMAGE_IN);
        EXPECT_EQ(reads[i].outputLength, kTransfer);
        // Reads fill the buffer in order without gaps: read 3 starts at 3 * 4096 = 12288.
        EXPECT_EQ(reads[i].output, buffer.data() + i * kTransfer) << "read " << i;
    }
    const auto aborts = board.Driver().RequestsWithCode(CTL_ABORT_PIPE);
    // One abort serves the whole pipe, however many reads are queued on it.
    ASSERT_EQ(aborts.size(), 1U);
    EXPECT_EQ(aborts[0].endpoint, EP_IMAGE_IN);
    EXPECT_EQ(fx2::platform::LiveHandleCount(), 0U);
}

INSTANTIATE_TEST_SUITE_P(Drivers, StreamReaderEnds,
                         ::testing::Values(EndCase{"HeedsTheAbort", false, false},
                                           EndCase{"OnlyTheClose", true, true}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(StreamReaderRequests, OneImageRequestForTheWholeAmountWithA32BitWordCount) {
    ScriptedBoard board;
    // The buffer is 0x60000 bytes. The word count 0x30000 does not fit in 16 bits, so its low half
    // goes into wValue and its high half into wIndex.
    std::vector<BYTE> buffer(0x30000 * 2);  // 0x30000 words: wValue 0, wIndex 3
    CFx2Device dev;
    ASSERT_EQ(dev.Open(0), FX2_OK);
    fx2::StreamReaderConfig config = Quick();
    // Larger reads than in Quick: 0x60000 / 0x10000 = 6, which is the number of data transfers
    // expected at the end.
    config.transferBytes = 0x10000;
    fx2::Fx2StreamReader reader(dev, config);
    const fx2::StreamReadResult result = reader.ReadImageStream(buffer);
    ASSERT_TRUE(result.Ok());
    const auto control = board.Driver().RequestsWithCode(CTL_EP0_TRANSFER);
    // The vendor request covers the whole amount once; it is not repeated for each read.
    ASSERT_EQ(control.size(), 1U);
    const std::vector<BYTE> expected = {0x40, 0xB2, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0xE8, 0x03,
                                        0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
                                        0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
                                        0x26, 0,    0,    0,    0,    0,    0,    0};
    EXPECT_EQ(control[0].input, expected);
    EXPECT_EQ(board.Driver().RequestsWithCode(CTL_DATA_TRANSFER).size(), 6U);
}

TEST(StreamReaderRequests, ARefusedReadEndsTheStreamThereAfterTheReadsBeforeIt) {
    ScriptedBoard board;
    // The first two reads complete in full and the third is refused at submission. The stream ends
    // at index 2, and the 2 * 4096 = 8192 bytes before it still count.
    board.Driver().Script(CTL_DATA_TRANSFER, EP_IMAGE_IN,
                          {Respond::With(kTransfer), Respond::With(kTransfer), Respond::Refuse()});
    std::vector<BYTE> buffer(16 * kTransfer);
    {
        CFx2Device dev;
        ASSERT_EQ(dev.Open(0), FX2_OK);
        fx2::Fx2StreamReader reader(dev, Quick());
        const fx2::StreamReadResult result = reader.ReadImageStream(buffer);
        ASSERT_TRUE(result.failure.has_value());
        EXPECT_EQ(result.failure->reason, StreamFailureReason::Refused);
        EXPECT_EQ(result.failure->read, std::optional<std::size_t>(2));
        EXPECT_EQ(result.failure->dwError, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        EXPECT_EQ(result.bytes, 2 * kTransfer);
    }
    // Nothing went in after the refused read.
    EXPECT_EQ(board.Driver().RequestsWithCode(CTL_DATA_TRANSFER).size(), 3U);
    EXPECT_EQ(board.Driver().PendingCount(), 0U);
    EXPECT_EQ(fx2::platform::LiveHandleCount(), 0U);
}

}  // namespace
