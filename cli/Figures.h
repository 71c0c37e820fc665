// The figures the command line reports: image throughput in both units, the slowest read, and
// the summary of repeated runs. Numbers for people are written
// without the user's locale (commands/NumberText.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "commands/BoardChecks.h"

namespace fx2::cli {

struct ImageRates {
    double seconds = 0;       // steady clock around the 32 reads
    double mbPerSecond = 0;   // 10^6 bytes a second
    double mibPerSecond = 0;  // 2^20 bytes a second
    std::size_t slowestChunk = 0;
    double slowestSeconds = 0;
    double slowestMbPerSecond = 0;
};

// Rates of a successful image read (none for a failed one or an empty time).
std::optional<ImageRates> RatesOf(const ImageFigures& figures);

struct Spread {
    double min = 0;
    double median = 0;  // of an even count: the mean of the two middle values
    double max = 0;
};
std::optional<Spread> SpreadOf(std::vector<double> values);

}  // namespace fx2::cli
