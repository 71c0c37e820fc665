// The throughput measurement beside the image test: how fast the board and host move the image
// stream with many reads in flight. One image request arms the whole amount; Fx2StreamReader
// keeps the reads queued. A figure comes only from a run that delivered every byte, and, where
// the stream is checked, every byte right and in order.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/CounterCheck.h"
#include "commands/BoardChecks.h"
#include "device/Fx2StreamReader.h"

namespace fx2 {

inline constexpr std::size_t FX2_THROUGHPUT_QUEUE = 16;
inline constexpr DWORD FX2_THROUGHPUT_TRANSFER = 0x10000;       // 64 KiB
inline constexpr std::uint64_t FX2_THROUGHPUT_TOTAL = 0x2000000;  // 32 MiB

struct ThroughputSettings {
    std::size_t queueDepth = FX2_THROUGHPUT_QUEUE;
    DWORD transferBytes = FX2_THROUGHPUT_TRANSFER;
    std::uint64_t totalBytes = FX2_THROUGHPUT_TOTAL;
    bool compare = false;       // also run the image test on the same board, after this one
    bool checkCounter = false;  // check every byte against the counter stream
    // Where the board's stream stands (stream bytes sent since power-up), for a board whose
    // provider knows it (the simulated board); asked right before the reads. When it answers,
    // the bytes are checked against the stream from there, whatever checkCounter says.
    std::function<std::optional<std::uint64_t>()> streamPosition;
    // The device handle right after the open and the moment before it closes (the image test's
    // hooks of the same names, also handed to it with compare): between the two another thread
    // may cancel the handle's requests, which the stream reader then ends as its own failure.
    std::function<void(HANDLE hDevice)> onOpened;
    std::function<void()> beforeClose;
};

// The spread of per-read completion intervals.
struct IntervalSpread {
    std::chrono::nanoseconds min{};
    std::chrono::nanoseconds median{};  // of an even count: the mean of the two middle values
    std::chrono::nanoseconds p99{};     // nearest rank
    std::chrono::nanoseconds max{};
};
std::optional<IntervalSpread> SpreadOfIntervals(std::vector<std::chrono::nanoseconds> intervals);

struct ThroughputFigures {
    std::uint64_t bytes = 0;
    std::chrono::nanoseconds elapsed{};  // steady clock, image request to last read
    // Between consecutive reads' ends; the first from the first read's submission.
    std::vector<std::chrono::nanoseconds> intervals;
    double MbPerSecond() const;   // 10^6 bytes a second
    double MibPerSecond() const;  // 2^20 bytes a second
};

struct CounterOutcome {
    std::uint64_t origin = 0;   // the stream offset the check took for the first byte
    bool originKnown = false;   // told by the board's provider, not taken from the first word
    std::optional<CounterMismatch> mismatch;
};

struct ThroughputResult {
    TestEnd end = TestEnd::Failed;
    std::string status;
    DWORD dwError = 0;         // with CantOpen: the system error of the failed open
    std::uint64_t bytes = 0;   // delivered in order before the end
    std::size_t reads = 0;     // reads the amount was cut into
    std::optional<StreamFailure> failure;  // the stream read's own failure
    bool outOfMemory = false;
    std::optional<CounterOutcome> counter;     // when the bytes were checked
    std::optional<ThroughputFigures> figures;  // only for a run that passed
    std::optional<TestResult> image;           // with compare: the image test that followed

    bool Passed() const { return end == TestEnd::Passed; }
    // The throughput over the image test's (steady clocks both), when both have figures.
    std::optional<double> Ratio() const;
};

ThroughputResult RunThroughputTest(DWORD dwIndex, const ThroughputSettings& settings,
                                   const Fx2StreamReader::Progress& afterRead = {});

}  // namespace fx2
