// Fx2StreamReader over the whole stack (platform layer, board driver, simulated board): the
// stream lands whole and in order across reads of every size, the board really holds many reads
// at once, one in flight behaves as a synchronous read, and every fault with 16 reads in flight
// ends within its bound with its reason, which read and how much moved, and nothing left live.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ostream>
#include <vector>

#include "device/Fx2Device.h"
#include "device/Fx2StreamReader.h"
#include "sim/CounterStream.h"
#include "tests/userdriver/StreamStack.h"

namespace {

using fx2::StreamFailureReason;
using fx2::sim::FaultKind;
using fx2::testing::StreamStack;
using Clock = std::chrono::steady_clock;

constexpr unsigned kUnpaced = 0;

// The first byte that differs from the counter stream starting at stream offset `origin`.
::testing::AssertionResult HoldsCounterStream(std::span<const BYTE> bytes, std::uint64_t origin) {
    std::vector<std::byte> expected(bytes.size());
    fx2::sim::FillCounterStream(expected, origin);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (static_cast<std::byte>(bytes[i]) != expected[i]) {
            return ::testing::AssertionFailure() << "byte " << i << " is " << int(bytes[i]) << ", the stream has "
                                                 << int(expected[i]);
        }
    }
    return ::testing::AssertionSuccess();
}

struct SizeCase {
    const char* name;
    DWORD transfer;
    std::size_t depth;
    std::uint64_t total;
    unsigned packets;  // per microframe on a paced bus; 0: unpaced
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class StreamAcrossSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(StreamAcrossSizes, LandsWholeAndInOrder) {
    const SizeCase& c = GetParam();
    StreamStack stack(c.packets);
    std::vector<BYTE> buffer(c.total, 0xFF);
    fx2::StreamReadResult result;
    {
        CFx2Device dev;
        ASSERT_EQ(dev.Open(0), FX2_OK);
        fx2::Fx2StreamReader reader(dev, {.queueDepth = c.depth, .transferBytes = c.transfer});
        result = reader.ReadImageStream(buffer);
        EXPECT_EQ(reader.Outstanding(), 0U);
    }
    ASSERT_TRUE(result.Ok()) << fx2::StreamFailureName(result.failure->reason);
    const std::size_t reads = (c.total + c.transfer - 1) / c.transfer;
    EXPECT_EQ(result.bytes, c.total);
    EXPECT_EQ(result.reads, reads);
    EXPECT_EQ(result.completions.size(), reads);
    EXPECT_TRUE(std::is_sorted(result.completions.begin(), result.completions.end()));
    EXPECT_TRUE(HoldsCounterStream(buffer, 0));

    std::lock_guard lock(stack.log->mutex);
    EXPECT_EQ(stack.log->armedWords, std::vector<std::uint32_t>{static_cast<std::uint32_t>(c.total / 2)});
    EXPECT_EQ(stack.log->events.front(), 'A');  // one request arms it all, before any read
    EXPECT_EQ(std::count(stack.log->events.begin(), stack.log->events.end(), 'S'), static_cast<long>(reads));
    EXPECT_LE(stack.log->maxInFlight, c.depth);
    if (c.packets != kUnpaced && c.depth > 1 && reads > 1) {
        EXPECT_GE(stack.log->maxInFlight, 2U) << "the reads never waited side by side";
    }
    EXPECT_EQ(stack.board->Firmware()->ImageBytesSent(), c.total);
    EXPECT_EQ(stack.board->Firmware()->PendingTransfers(), 0U);
    EXPECT_EQ(fx2::platform::LiveHandleCount(), 0U);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, StreamAcrossSizes,
    ::testing::Values(SizeCase{"Packet_Depth1_Unpaced", 512, 1, 64 << 10, kUnpaced},
                      SizeCase{"Packet_Depth16_Paced", 512, 16, 256 << 10, 13},
                      SizeCase{"16K_Depth4_Unpaced", 16 << 10, 4, 1 << 20, kUnpaced},
                      SizeCase{"16K_Depth4_Paced", 16 << 10, 4, 1 << 20, 13},
                      SizeCase{"64K_Depth16_Paced", 64 << 10, 16, 2 << 20, 13},
                      SizeCase{"1M_Depth32_Unpaced", 1 << 20, 32, 8 << 20, kUnpaced},
                      SizeCase{"1M_Depth32_Paced", 1 << 20, 32, 8 << 20, 13},
                      SizeCase{"ShorterLastRead_Paced", 64 << 10, 16, (1 << 20) + 1024, 13},
                      SizeCase{"UnevenTotal_Unpaced", 16 << 10, 3, 100000, kUnpaced}),
    [](const ::testing::TestParamInfo<SizeCase>& param) { return std::string(param.param.name); });

// On a slow bus every read of a full queue is on the board before the first one completes.
TEST(StreamReader, TheBoardHoldsTheWholeQueueAtOnce) {
    StreamStack stack(1);  // one packet a microframe: 16 ms for a 64 KiB read
    std::vector<BYTE> buffer(1 << 20);
    CFx2Device dev;
    ASSERT_EQ(dev.Open(0), FX2_OK);
    fx2::Fx2StreamReader reader(dev, {.queueDepth = 16, .transferBytes = 64 << 10});
    const fx2::StreamReadResult result = reader.ReadImageStream(buffer);
    ASSERT_TRUE(result.Ok());
    EXPECT_TRUE(HoldsCounterStream(buffer, 0));
    std::lock_guard lock(stack.log->mutex);
    EXPECT_EQ(stack.log->maxInFlight, 16U);
    EXPECT_EQ(stack.log->events.substr(0, 17), "A" + std::string(16, 'S'));
}

// With one read in flight the reader is a synchronous read loop: each read goes in only after
// the one before it has completed, and the stream is the same.
TEST(StreamReader, AQueueOfOneIsASynchronousRead) {
    StreamStack stack(13);
    constexpr std::size_t kReads = 24;
    std::vector<BYTE> queued(kReads * 16384);
    {
        CFx2Device dev;
        ASSERT_EQ(dev.Open(0), FX2_OK);
        fx2::Fx2StreamReader reader(dev, {.queueDepth = 1, .transferBytes = 16384});
        ASSERT_TRUE(reader.ReadImageStream(queued).Ok());
    }
    std::string expected = "A";
    for (std::size_t i = 0; i < kReads; ++i) {
        expected += "SC";
    }
    {
        std::lock_guard lock(stack.log->mutex);
        EXPECT_EQ(stack.log->events, expected);
    }
    // The same reads made one by one with CFx2Device, after arming the same amount.
    std::vector<BYTE> synchronous(queued.size());
    CFx2Device dev;
    ASSERT_EQ(dev.Open(0), FX2_OK);
    dev.SetTimeout(2000);
    for (std::size_t i = 0; i < kReads; ++i) {
        // ReceiveImage arms each read itself, for exactly the words it reads.
        DWORD dwReturned = 0;
        ASSERT_EQ(dev.ReceiveImage(synchronous.data() + i * 16384, 16384, &dwReturned), FX2_OK);
    }
    // Both hold the stream from their own start; the synchronous reads began where the queue
    // ended, a whole number of counter periods (128 KiB) later, so the bytes are the same.
    ASSERT_EQ(queued.size() % (128 << 10), 0U);
    EXPECT_EQ(std::memcmp(queued.data(), synchronous.data(), queued.size()), 0);
    EXPECT_TRUE(HoldsCounterStream(synchronous, queued.size()));
}

// Faults with 16 reads of 64 KiB in flight on the paced board. The fault is armed once read 3
// has completed, so it meets the next read to go in: read 19, behind 15 others.
struct FaultCase {
    const char* name;
    FaultKind kind;
    StreamFailureReason reason;
    DWORD dwError;
    DWORD dwReadBytes;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class StreamFaults : public ::testing::TestWithParam<FaultCase> {};

constexpr std::size_t kDepth = 16;
constexpr DWORD kTransfer = 64 << 10;
constexpr std::size_t kArmAfterRead = 3;
constexpr std::size_t kHitRead = kArmAfterRead + kDepth;
// The reader's wait for the oldest read (16 x 64 KiB at 1 MB/s, plus 1 s) and its end budget.
constexpr auto kBound = std::chrono::milliseconds(1049 + 1000 + 2000);
// Scheduling on a loaded machine (or under a sanitizer) comes on top.
constexpr auto kSlack = std::chrono::seconds(5);

TEST_P(StreamFaults, EndEveryReadInBoundWithItsReason) {
    const FaultCase& c = GetParam();
    StreamStack stack(13);
    std::vector<BYTE> buffer(4 << 20, 0xFF);
    fx2::StreamReadResult result;
    Clock::duration elapsed{};
    {
        CFx2Device dev;
        ASSERT_EQ(dev.Open(0), FX2_OK);
        fx2::Fx2StreamReader reader(dev, {.queueDepth = kDepth, .transferBytes = kTransfer});
        const auto afterRead = [&](std::uint64_t done) {
            if (done == (kArmAfterRead + 1) * kTransfer) {
                stack.board->InjectFault({c.kind, EP_IMAGE_IN, 1, 100});
            }
        };
        const auto start = Clock::now();
        result = reader.ReadImageStream(buffer, afterRead);
        elapsed = Clock::now() - start;
        EXPECT_EQ(reader.Outstanding(), 0U);
    }
    ASSERT_TRUE(result.failure.has_value());
    const fx2::StreamFailure& failure = *result.failure;
    EXPECT_EQ(failure.reason, c.reason) << fx2::StreamFailureName(failure.reason);
    ASSERT_TRUE(failure.read.has_value());
    if (c.kind == FaultKind::Unplug) {
        // Every read in flight ends with the board; the oldest of them is the one reported.
        EXPECT_GE(*failure.read, kArmAfterRead + 1);
        EXPECT_LE(*failure.read, kHitRead);
    } else {
        EXPECT_EQ(*failure.read, kHitRead);
    }
    EXPECT_EQ(failure.dwError, c.dwError);
    EXPECT_EQ(failure.dwReadBytes, c.dwReadBytes);
    EXPECT_EQ(failure.bytesMoved, *failure.read * kTransfer);
    EXPECT_EQ(result.bytes, failure.bytesMoved);
    EXPECT_TRUE(HoldsCounterStream(std::span(buffer).first(result.bytes), 0));
    EXPECT_FALSE(result.abandoned);
    EXPECT_LE(elapsed, kBound + kSlack);
    EXPECT_EQ(fx2::platform::LiveHandleCount(), 0U);
    EXPECT_EQ(stack.board->Firmware()->PendingTransfers(), 0U);
    std::lock_guard lock(stack.log->mutex);
    EXPECT_EQ(stack.log->inFlight, 0U);
    EXPECT_GE(stack.log->maxInFlight, 2U);
}

INSTANTIATE_TEST_SUITE_P(
    With16InFlight, StreamFaults,
    ::testing::Values(
        FaultCase{"Stall", FaultKind::Stall, StreamFailureReason::Stalled, ERROR_GEN_FAILURE, 0},
        FaultCase{"ShortMidStream", FaultKind::ShortCount, StreamFailureReason::Short, 0, 100},
        FaultCase{"EmptyMidStream", FaultKind::ZeroLength, StreamFailureReason::Short, 0, 0},
        FaultCase{"DriverTimeout", FaultKind::TimedOut, StreamFailureReason::TimedOut, ERROR_SEM_TIMEOUT, 0},
        FaultCase{"Hang", FaultKind::Hang, StreamFailureReason::TimedOut, 0, 0},
        FaultCase{"Unplug", FaultKind::Unplug, StreamFailureReason::BoardGone, ERROR_DEVICE_NOT_CONNECTED, 0}),
    [](const ::testing::TestParamInfo<FaultCase>& param) { return std::string(param.param.name); });

// A refused image request (the board is gone before it) ends the read before any read goes in.
TEST(StreamReader, ABoardGoneBeforeTheImageRequestFailsThere) {
    StreamStack stack(kUnpaced);
    std::vector<BYTE> buffer(1 << 20);
    CFx2Device dev;
    ASSERT_EQ(dev.Open(0), FX2_OK);
    stack.board->Unplug();
    fx2::Fx2StreamReader reader(dev, {});
    const fx2::StreamReadResult result = reader.ReadImageStream(buffer);
    ASSERT_TRUE(result.failure.has_value());
    EXPECT_EQ(result.failure->reason, StreamFailureReason::BoardGone);
    EXPECT_FALSE(result.failure->read.has_value());
    EXPECT_EQ(result.bytes, 0U);
    std::lock_guard lock(stack.log->mutex);
    EXPECT_EQ(stack.log->events.find('S'), std::string::npos);
}

}  // namespace
