// The throughput measurement as the command line runs it, on the simulated board: figures only
// from a run whose every byte was checked, the counter check itself, the interval spread, and
// the image test beside it with --compare.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "commands/CounterCheck.h"
#include "commands/Throughput.h"
#include "platform/linux/io_manager.h"
#include "sim/CounterStream.h"
#include "sim/SimulatedSystem.h"

namespace {

using namespace std::chrono_literals;
using fx2::sim::FaultKind;

std::vector<BYTE> Stream(std::size_t n, std::uint64_t origin) {
    std::vector<std::byte> bytes(n);
    fx2::sim::FillCounterStream(bytes, origin);
    std::vector<BYTE> out(n);
    std::memcpy(out.data(), bytes.data(), n);
    return out;
}

// The check agrees with the board's own stream at any start, and finds the first wrong byte.
TEST(CounterCheck, FindsTheFirstByteOffTheBoardsStream) {
    struct Case {
        const char* name;
        std::uint64_t origin;
        std::size_t size;
        std::optional<std::size_t> corrupt;  // the byte changed
    };
    const Case cases[] = {
        {"clean from 0", 0, 300000, std::nullopt},
        {"clean from an odd offset across the wrap", 131071, 5001, std::nullopt},
        {"a low byte", 0, 4096, 1000},
        {"a high byte", 2, 4096, 1001},
        {"the odd first byte", 7, 100, 0},
        {"the last byte of an odd length", 0, 101, 100},
    };
    for (const Case& c : cases) {
        std::vector<BYTE> bytes = Stream(c.size, c.origin);
        if (c.corrupt) {
            bytes[*c.corrupt] ^= 0x40;
        }
        const auto mismatch = fx2::FindCounterMismatch(bytes, c.origin);
        ASSERT_EQ(mismatch.has_value(), c.corrupt.has_value()) << c.name;
        if (c.corrupt) {
            EXPECT_EQ(mismatch->index, *c.corrupt) << c.name;
            EXPECT_EQ(mismatch->found, bytes[*c.corrupt]) << c.name;
            EXPECT_EQ(mismatch->expected, bytes[*c.corrupt] ^ 0x40) << c.name;
        }
    }
    // Bytes one read late: the stream shifted by 64 KiB is no longer the stream from 0.
    const std::vector<BYTE> late = Stream(4096, 65536);
    EXPECT_TRUE(fx2::FindCounterMismatch(late, 0).has_value());
    EXPECT_EQ(fx2::CounterOriginOf(late), 65536U);
}

TEST(IntervalSpread, NearestRankPercentileAndMedian) {
    std::vector<std::chrono::nanoseconds> intervals;
    for (int i = 100; i >= 1; --i) {
        intervals.emplace_back(i);
    }
    const auto spread = fx2::SpreadOfIntervals(intervals);
    ASSERT_TRUE(spread.has_value());
    EXPECT_EQ(spread->min, 1ns);
    EXPECT_EQ(spread->max, 100ns);
    EXPECT_EQ(spread->p99, 99ns);
    EXPECT_EQ(spread->median, 50ns);  // (50 + 51) / 2 in whole nanoseconds
    EXPECT_EQ(fx2::SpreadOfIntervals({7ns})->p99, 7ns);
    EXPECT_FALSE(fx2::SpreadOfIntervals({}).has_value());
}

class ThroughputTest : public ::testing::Test {
protected:
    fx2::ThroughputSettings Settings() {
        fx2::ThroughputSettings settings;
        settings.totalBytes = 4 << 20;
        settings.streamPosition = [this] { return std::optional(sim.Board()->Firmware()->ImageBytesSent()); };
        return settings;
    }
    void TearDown() override { EXPECT_EQ(fx2::platform::LiveHandleCount(), 0U); }

    fx2::sim::SimulatedSystem sim;
};

TEST_F(ThroughputTest, PassesWithFiguresFromACheckedStream) {
    const fx2::ThroughputResult result = fx2::RunThroughputTest(0, Settings());
    ASSERT_TRUE(result.Passed()) << result.status;
    ASSERT_TRUE(result.figures.has_value());
    EXPECT_EQ(result.figures->bytes, 4U << 20);
    EXPECT_EQ(result.figures->intervals.size(), 64U);
    EXPECT_GT(result.figures->MbPerSecond(), 0.0);
    ASSERT_TRUE(result.counter.has_value());
    EXPECT_TRUE(result.counter->originKnown);
    EXPECT_FALSE(result.counter->mismatch.has_value());
    EXPECT_FALSE(result.image.has_value());
}

// The stream runs on from where earlier reads left it: the check starts there, not at 0.
TEST_F(ThroughputTest, TheCheckFollowsTheBoardsStreamPosition) {
    fx2::ThroughputSettings settings = Settings();
    settings.totalBytes = 3000;  // leaves the counter mid-period
    ASSERT_TRUE(fx2::RunThroughputTest(0, settings).Passed());
    settings.totalBytes = 1 << 20;
    const fx2::ThroughputResult result = fx2::RunThroughputTest(0, settings);
    ASSERT_TRUE(result.Passed()) << result.status;
    EXPECT_EQ(result.counter->origin, 3000U);
}

// A board whose stream is off (told the wrong position, as a board that lost or reordered data
// would look) fails with the first wrong byte and gives no figure.
TEST_F(ThroughputTest, AStreamOffTheCounterGivesNoFigure) {
    fx2::ThroughputSettings settings = Settings();
    settings.streamPosition = [] { return std::optional<std::uint64_t>(2); };
    const fx2::ThroughputResult result = fx2::RunThroughputTest(0, settings);
    EXPECT_FALSE(result.Passed());
    EXPECT_FALSE(result.figures.has_value());
    ASSERT_TRUE(result.counter && result.counter->mismatch);
    EXPECT_EQ(result.counter->mismatch->index, 0U);
}

TEST_F(ThroughputTest, AFailedReadGivesItsReasonAndNoFigure) {
    sim.Board()->InjectFault({FaultKind::Stall, EP_IMAGE_IN, 1});
    const fx2::ThroughputResult result = fx2::RunThroughputTest(0, Settings());
    EXPECT_FALSE(result.Passed());
    EXPECT_FALSE(result.figures.has_value());
    ASSERT_TRUE(result.failure.has_value());
    EXPECT_EQ(result.failure->reason, fx2::StreamFailureReason::Stalled);
    EXPECT_EQ(result.failure->read, std::optional<std::size_t>(0));
    EXPECT_EQ(result.status, "Unsuccessful receive: stalled at read 0 after 0 bytes");
}

TEST_F(ThroughputTest, CompareRunsTheImageTestOnTheSameBoardAndGivesTheRatio) {
    fx2::ThroughputSettings settings = Settings();
    settings.compare = true;
    const fx2::ThroughputResult result = fx2::RunThroughputTest(0, settings);
    ASSERT_TRUE(result.Passed()) << result.status;
    ASSERT_TRUE(result.image.has_value());
    EXPECT_TRUE(result.image->Passed());
    const double image = result.image->image->dwBytes /
                         std::chrono::duration<double>(result.image->image->elapsed).count() / 1e6;
    ASSERT_TRUE(result.Ratio().has_value());
    EXPECT_DOUBLE_EQ(*result.Ratio(), result.figures->MbPerSecond() / image);
}

TEST(ThroughputNoBoard, SaysSo) {
    fx2::sim::SimulatedSystem empty(false);
    const fx2::ThroughputResult result = fx2::RunThroughputTest(0, {});
    EXPECT_EQ(result.end, fx2::TestEnd::NoDevice);
    EXPECT_FALSE(result.figures.has_value());
}

}  // namespace
