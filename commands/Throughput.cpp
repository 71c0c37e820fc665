/*
 * Times one long image-stream read with many requests queued and turns it into a status text,
 * figures and, on request, a comparison with the image test. The run opens the board, reads the
 * whole amount through the stream reader, checks the counter words if asked or if the stream
 * position is known, and only then builds the figures. Each failure returns early with its own
 * status. The device lives in an inner block, so its handle is closed before the image test opens
 * the board itself.
 */
#include "commands/Throughput.h"

#include <algorithm>
#include <memory>
#include <span>

#include "commands/NumberText.h"
#include "device/Fx2Device.h"

namespace fx2 {
namespace {

using Seconds = std::chrono::duration<double>;

// The seconds go through FixedText because std::to_string of a double follows the C locale's
// decimal point.
std::string ThroughputDoneText(std::uint64_t bytes, double seconds, std::size_t queue, DWORD transfer) {
    return "Receive " + std::to_string(bytes) + " bytes in " + FixedText(seconds, 4) + " seconds, " +
           std::to_string(queue) + " reads of " + std::to_string(transfer) + " bytes in flight";
}

// A failure without a read index is reported as one of the image request that precedes the reads.
std::string FailureText(const StreamFailure& failure) {
    std::string text = "Unsuccessful receive: " + std::string(StreamFailureName(failure.reason));
    text += failure.read ? " at read " + std::to_string(*failure.read) : std::string(" at the image request");
    return text + " after " + std::to_string(failure.bytesMoved) + " bytes";
}

}  // namespace

std::optional<IntervalSpread> SpreadOfIntervals(std::vector<std::chrono::nanoseconds> intervals) {
    if (intervals.empty()) {
        return std::nullopt;
    }
    std::sort(intervals.begin(), intervals.end());
    const std::size_t n = intervals.size();
    IntervalSpread spread;
    spread.min = intervals.front();
    spread.max = intervals.back();
    // With four sorted values this averages indexes 1 and 2; with five it takes index 2.
    spread.median = n % 2 == 1 ? intervals[n / 2] : (intervals[n / 2 - 1] + intervals[n / 2]) / 2;
    // For 512 intervals this is 50787 / 100 = 507, so p99 is the 507th smallest; for 16 it is 16,
    // the maximum.
    const std::size_t rank = (99 * n + 99) / 100;  // ceil(0.99 n), at least 1
    spread.p99 = intervals[std::min(rank, n) - 1];
    return spread;
}

double ThroughputFigures::MbPerSecond() const {
    const double seconds = Seconds(elapsed).count();
    return seconds > 0 ? static_cast<double>(bytes) / seconds / 1e6 : 0;
}

double ThroughputFigures::MibPerSecond() const {
    const double seconds = Seconds(elapsed).count();
    return seconds > 0 ? static_cast<double>(bytes) / seconds / (1024.0 * 1024.0) : 0;
}

// Both rates are in 10^6 bytes a second, so the unit cancels; a zero time or rate on either side
// gives no ratio instead of a division by zero.
std::optional<double> ThroughputResult::Ratio() const {
    if (!figures || !image || !image->Passed() || !image->image) {
        return std::nullopt;
    }
    const double imageSeconds = Seconds(image->image->elapsed).count();
    if (imageSeconds <= 0 || figures->MbPerSecond() <= 0) {
        return std::nullopt;
    }
    return figures->MbPerSecond() / (image->image->dwBytes / imageSeconds / 1e6);
}

ThroughputResult RunThroughputTest(DWORD dwIndex, const ThroughputSettings& settings,
                                   const Fx2StreamReader::Progress& afterRead) {
    ThroughputResult result;
    StreamReaderConfig config;
    config.queueDepth = settings.queueDepth;
    config.transferBytes = settings.transferBytes;
    {
        auto dev = std::make_unique<CFx2Device>();
        if (dev->GetDeviceCount() == 0) {
            result.end = TestEnd::NoDevice;
            result.status = FX2_MSG_NOT_FOUND;
            return result;
        }
        if (dev->Open(dwIndex) != FX2_OK) {
            // Taken before the return destroys the device object, whose cleanup may change the
            // thread's last error.
            result.dwError = GetLastError();
            result.end = TestEnd::CantOpen;
            result.status = FX2_MSG_CANT_OPEN;
            return result;
        }
        if (settings.onOpened) {
            settings.onOpened(dev->Handle());
        }
        // Declared after `dev`, so it runs before the device (and its handle) goes.
        const struct CloseNotice {
            const std::function<void()>& beforeClose;
            // Runs on every way out of the block from here on, early returns included, so each
            // onOpened is paired with a beforeClose.
            ~CloseNotice() {
                if (beforeClose) {
                    beforeClose();
                }
            }
        } closeNotice{settings.beforeClose};
        std::unique_ptr<BYTE[]> buffer = AllocateImage(static_cast<std::size_t>(settings.totalBytes));
        if (!buffer) {
            result.outOfMemory = true;
            result.status = FX2_MSG_RX_FAILED;
            return result;
        }
        const std::span<BYTE> bytes(buffer.get(), static_cast<std::size_t>(settings.totalBytes));
        std::fill(bytes.begin(), bytes.end(), BYTE{0xFF});

        // Must be asked before the reads, because they move the stream on.
        const std::optional<std::uint64_t> position =
            settings.streamPosition ? settings.streamPosition() : std::nullopt;
        StreamReadResult read;
        {
            Fx2StreamReader reader(*dev, config);
            read = reader.ReadImageStream(bytes, afterRead);
        }
        if (read.abandoned) {
            // A request the driver never gave back may still write here: the memory stays.
            [[maybe_unused]] BYTE* kept = buffer.release();
        }
        // Copied before the failure check, so a failed run still reports how far it got.
        result.bytes = read.bytes;
        result.reads = read.reads;
        result.failure = read.failure;
        if (read.failure) {
            result.status = FailureText(*read.failure);
            return result;
        }
        if (settings.checkCounter || position) {
            CounterOutcome counter;
            counter.originKnown = position.has_value();
            // Without a known position the first word sets the origin and cannot itself mismatch:
            // bytes 34 12 (hex) give word 0x1234 and origin 0x2468.
            counter.origin = position ? *position : CounterOriginOf(bytes);
            counter.mismatch = FindCounterMismatch(bytes, counter.origin);
            result.counter = counter;
            if (counter.mismatch) {
                result.status = "Stream data mismatch at byte " + std::to_string(counter.mismatch->index);
                return result;
            }
        }
        ThroughputFigures figures;
        figures.bytes = read.bytes;
        figures.elapsed = read.elapsed;
        figures.intervals.reserve(read.completions.size());
        std::chrono::nanoseconds previous{};
        for (const std::chrono::nanoseconds at : read.completions) {
            // Completion times of 5, 9 and 12 ms become intervals of 5, 4 and 3 ms.
            figures.intervals.push_back(at - previous);
            previous = at;
        }
        result.status = ThroughputDoneText(read.bytes, Seconds(read.elapsed).count(), config.queueDepth,
                                           config.transferBytes);
        result.figures = std::move(figures);
    }
    // The result starts as Failed, so the early returns above need not set it.
    result.end = TestEnd::Passed;
    if (settings.compare) {
        // The board is closed again: the image test opens it as it always does.
        TestHooks hooks;
        // The hooks run a second time here, with the image test's own handle; the first one is
        // already closed.
        hooks.onOpened = settings.onOpened;
        hooks.beforeClose = settings.beforeClose;
        result.image = RunImageTest(dwIndex, hooks, AllocateImage);
        if (!result.image->Passed()) {
            // The throughput figures stay in the result even though the run as a whole now counts
            // as failed.
            result.end = TestEnd::Failed;
            result.status += "; the image test to compare with failed: " + result.image->status;
        }
    }
    return result;
}

}  // namespace fx2
