// Fx2StreamReader, from the program's own sources, against the simulated board's kernel driver
// under Wine: several overlapped CTL_DATA_TRANSFER requests on one handle, waiting in the driver
// on the image endpoint at once, served in order; and a hang with reads queued behind it, after
// which every request has ended.
//
//   fx2_e2e_stream_test.exe [--no-board] [case filter]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "commands/CounterCheck.h"
#include "device/Fx2Device.h"
#include "device/Fx2StreamReader.h"
#include "tests/windows/e2e/board_control.h"
#include "tests/windows/wintest.h"

using fx2e2e::BoardControl;

namespace {

constexpr DWORD kTransfer = 0x10000;  // 64 KiB

struct OpenBoard {
    BoardControl board;
    CFx2Device dev;
    bool ready = board.Ok() && board.Reset() && dev.GetDeviceCount() == 1 && dev.Open(0) == FX2_OK;
};

}  // namespace

// Nothing armed at first: the reader's whole queue waits in the driver. Another thread then
// gives the board one read's worth of the stream each time the queue is full again, so every
// read completes while the others wait behind it.
WT_CASE(QueuedReadsWaitInTheDriverAndTakeTheStreamInOrder) {
    OpenBoard t;
    WT_REQUIRE(t.ready);
    constexpr std::size_t kDepth = 6;
    constexpr std::size_t kReads = 24;
    std::vector<BYTE> buffer(kReads * kTransfer, 0xFF);
    std::atomic<ULONG> maxPending{0};
    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        BoardControl control;
        for (std::size_t served = 0; served < kReads && !stop;) {
            const ULONG pending = control.State().nPending;
            maxPending = std::max<ULONG>(maxPending, pending);
            if (pending >= std::min(kDepth, kReads - served)) {
                // The oldest read takes it at once; the reader then puts the next one in.
                control.ArmImage(kTransfer / 2);
                ++served;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    });
    fx2::StreamReaderConfig config;
    config.queueDepth = kDepth;
    config.transferBytes = kTransfer;
    config.marginMs = 10000;  // the feeder, not the bus, sets the pace here
    fx2::StreamReadResult result;
    {
        fx2::Fx2StreamReader reader(t.dev, config);
        result = reader.Read(buffer);
        WT_CHECK_EQ(reader.Outstanding(), 0U);
    }
    stop = true;
    feeder.join();
    WT_CHECK(result.Ok());
    WT_CHECK_EQ(result.bytes, static_cast<std::uint64_t>(buffer.size()));
    WT_CHECK(!fx2::FindCounterMismatch(buffer, 0).has_value());
    WT_CHECK(maxPending >= 4UL);
    WT_CHECK_EQ(maxPending.load(), static_cast<ULONG>(kDepth));
    const FX2TESTDRV_STATE s = t.board.State();
    WT_CHECK_EQ(s.nDataRequests[2], static_cast<ULONG>(kReads));
    WT_CHECK_EQ(s.nPending, 0UL);
    WT_CHECK_EQ(s.nImageArmed, 0UL);
}

// One image request for the whole stream, reads of 64 KiB eight deep: every byte, in order.
WT_CASE(OneImageRequestArmsTheWholeDeepQueuedStream) {
    OpenBoard t;
    WT_REQUIRE(t.ready);
    std::vector<BYTE> buffer(4 << 20, 0xFF);
    fx2::StreamReaderConfig config;
    config.queueDepth = 8;
    config.transferBytes = kTransfer;
    fx2::Fx2StreamReader reader(t.dev, config);
    const fx2::StreamReadResult result = reader.ReadImageStream(buffer);
    WT_CHECK(result.Ok());
    WT_CHECK_EQ(result.bytes, static_cast<std::uint64_t>(buffer.size()));
    WT_CHECK(!fx2::FindCounterMismatch(buffer, 0).has_value());
    const FX2TESTDRV_STATE s = t.board.State();
    WT_CHECK_EQ(s.nEp0Requests, 1UL);
    WT_CHECK_EQ(s.lastEp0.wValue, 0U);  // 2 Mi words: wValue 0, wIndex 0x20
    WT_CHECK_EQ(s.lastEp0.wIndex, 0x20U);
    WT_CHECK_EQ(s.nDataRequests[2], 64UL);
    WT_CHECK_EQ(s.nPending, 0UL);
}

// The third read hangs; the reads behind it wait with it. The reader's wait for it runs out,
// and the abort ends it and all the others: nothing stays in the driver.
WT_CASE(AHangWithReadsQueuedBehindItEndsEveryRequest) {
    OpenBoard t;
    WT_REQUIRE(t.ready);
    WT_REQUIRE(t.board.Arm({FX2TESTDRV_EP_IMAGE_IN, FX2_MODEL_FAULT_HANG, 0, 2}));
    std::vector<BYTE> buffer(2 << 20, 0xFF);
    fx2::StreamReaderConfig config;
    config.queueDepth = 8;
    config.transferBytes = kTransfer;
    fx2::StreamReadResult result;
    const auto start = std::chrono::steady_clock::now();
    {
        fx2::Fx2StreamReader reader(t.dev, config);
        result = reader.ReadImageStream(buffer);
        WT_CHECK_EQ(reader.Outstanding(), 0U);
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    WT_REQUIRE(result.failure.has_value());
    WT_CHECK(result.failure->reason == fx2::StreamFailureReason::TimedOut);
    WT_CHECK(result.failure->read == std::optional<std::size_t>(2));
    WT_CHECK_EQ(result.failure->bytesMoved, 2ULL * kTransfer);
    WT_CHECK(!result.abandoned);
    // The wait (8 x 64 KiB at 1 MB/s plus 1 s), the end budget (2 s) and a loaded machine's slack.
    WT_CHECK(elapsed < std::chrono::seconds(10));
    const FX2TESTDRV_STATE s = t.board.State();
    WT_CHECK_EQ(s.nPending, 0UL);
    WT_CHECK(s.nCancelled >= 1UL);
    WT_CHECK_EQ(s.ucLastAbort, static_cast<UCHAR>(FX2TESTDRV_EP_IMAGE_IN));
    WT_CHECK(!fx2::FindCounterMismatch(std::span<const BYTE>(buffer.data(), 2 * kTransfer), 0).has_value());
}

int main(int argc, char** argv) { return fx2e2e::RunCases(argc, argv, 1); }
