// Fx2StreamReader: the image stream read with many requests in flight. One vendor request arms
// the whole amount (the word count is 32 bits), then reads of a fixed size wait on the image
// endpoint, each with its own transfer block, completion record and event, and each is
// resubmitted for the next part of the buffer as soon as the oldest one has been seen to end.
//
// Same platform calls as CFx2Device (overlapped DeviceIoControl, WaitForSingleObject,
// GetOverlappedResult, CTL_ABORT_PIPE, CancelIoEx), so the same text runs against the board's
// kernel driver on Windows and the user-space driver on Linux. Every wait is bounded: the oldest
// read may take what is in flight at a conservative rate plus a margin; past that, or after any
// failure, every request still in flight is aborted and waited for before its memory is released.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "device/Fx2Device.h"

namespace fx2 {

// Why a stream read ended early.
enum class StreamFailureReason {
    TimedOut,   // the oldest request did not end within its wait (or the driver said timed out)
    Stalled,    // the endpoint stalled or the transfer failed on the bus (ERROR_GEN_FAILURE)
    Short,      // a read ended with fewer bytes than it asked for
    BoardGone,  // the board was unplugged
    Cancelled,  // someone else cancelled the request (ERROR_OPERATION_ABORTED)
    Refused,    // the driver refused the request at once
    Failed,     // any other error, or no event for a request
};

// The reason's name as reports write it: "timed_out", "stalled", "short", "board_gone", ...
std::string_view StreamFailureName(StreamFailureReason reason);

struct StreamFailure {
    StreamFailureReason reason = StreamFailureReason::Failed;
    // The read it happened to, counted from 0 in stream order; none: the image request.
    std::optional<std::size_t> read;
    DWORD dwError = 0;           // the system error, where there was one
    DWORD dwReadBytes = 0;       // what that read reported moved
    std::uint64_t bytesMoved = 0;  // bytes delivered, in order, by the reads before it
};

struct StreamReaderConfig {
    BYTE endpoint = EP_IMAGE_IN;
    std::size_t queueDepth = 16;           // reads in flight at once
    DWORD transferBytes = 64 * 1024;       // bytes a read asks for (the last one may ask less)
    // The slowest a working board and host are taken to deliver: the wait for the oldest read
    // is the bytes in flight at this rate plus the margin.
    std::uint64_t conservativeBytesPerSecond = 1000000;
    DWORD marginMs = 1000;
    DWORD controlWaitMs = 1000;  // the image request's wait
    DWORD endBudgetMs = 2000;    // all steps that end requests still in flight, together
};

struct StreamReadResult {
    std::uint64_t bytes = 0;  // delivered in order by reads that ended in full
    // The steady clock from the image request's submission to the last read's end.
    std::chrono::nanoseconds elapsed{};
    // When each read was seen to end, from the first read's submission.
    std::vector<std::chrono::nanoseconds> completions;
    std::size_t reads = 0;  // reads the buffer was cut into
    std::optional<StreamFailure> failure;
    // A request that could not be ended even by closing the handle: the driver may still write
    // into the buffer, which the caller must then never release.
    bool abandoned = false;

    bool Ok() const { return !failure; }
};

class Fx2StreamReader {
public:
    using Progress = std::function<void(std::uint64_t bytesDone)>;

    // `device` must be open; it stays the caller's, but the reader may close it as the last
    // resort against a request that nothing else ends.
    Fx2StreamReader(CFx2Device& device, StreamReaderConfig config);
    ~Fx2StreamReader();
    Fx2StreamReader(const Fx2StreamReader&) = delete;
    Fx2StreamReader& operator=(const Fx2StreamReader&) = delete;

    // Arms the image stream for buffer.size() bytes (an even count below 8 GiB) with one vendor
    // request, then reads them into `buffer`.
    StreamReadResult ReadImageStream(std::span<BYTE> buffer, const Progress& afterRead = {});
    // Reads buffer.size() bytes of a stream that was armed otherwise.
    StreamReadResult Read(std::span<BYTE> buffer, const Progress& afterRead = {});

    // Reads still in flight after a result was abandoned (0 otherwise).
    std::size_t Outstanding() const;
    const StreamReaderConfig& Config() const { return m_config; }

private:
    struct Slot;
    using Clock = std::chrono::steady_clock;

    StreamReadResult Run(std::span<BYTE> buffer, bool bArm, const Progress& afterRead);
    std::optional<StreamFailure> Arm(std::uint64_t bytes, StreamReadResult& result);
    bool Submit(Slot& slot, std::span<BYTE> buffer, std::size_t read);
    DWORD HeadWait(std::size_t head, std::size_t submitted) const;
    std::optional<StreamFailure> Collect(Slot& slot, std::uint64_t bytesSoFar);
    bool EndInFlight(std::span<Slot*> inFlight);

    CFx2Device& m_device;
    StreamReaderConfig m_config;
    std::unique_ptr<Slot[]> m_slots;  // queueDepth read slots, then one for control requests
    bool m_abandoned = false;
};

}  // namespace fx2
