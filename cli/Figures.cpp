/*
 * Reduces raw timings to the reported numbers, for one image read and for a series of runs. Both
 * functions return nothing for empty input, and a zero time is never used as a divisor.
 */
#include "cli/Figures.h"

#include <algorithm>

#include "commands/BoardChecks.h"

namespace fx2::cli {

std::optional<ImageRates> RatesOf(const ImageFigures& figures) {
    const double seconds = std::chrono::duration<double>(figures.elapsed).count();
    if (seconds <= 0 || figures.chunks.empty()) {
        return std::nullopt;
    }
    ImageRates rates;
    rates.seconds = seconds;
    rates.mbPerSecond = figures.dwBytes / seconds / 1e6;
    rates.mibPerSecond = figures.dwBytes / seconds / (1024.0 * 1024.0);
    // Among equally slow chunks the first is reported, as an index from 0.
    const auto slowest = std::max_element(figures.chunks.begin(), figures.chunks.end());
    rates.slowestChunk = static_cast<std::size_t>(slowest - figures.chunks.begin());
    rates.slowestSeconds = std::chrono::duration<double>(*slowest).count();
    if (rates.slowestSeconds > 0) {
        rates.slowestMbPerSecond = FX2_IMAGE_CHUNK / rates.slowestSeconds / 1e6;
    }
    return rates;
}

std::optional<Spread> SpreadOf(std::vector<double> values) {
    if (values.empty()) {
        return std::nullopt;
    }
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    // Sorted values 1, 2, 4, 9 give (2 + 4) / 2 = 3; three values 1, 2, 9 give values[1] = 2.
    const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return Spread{values.front(), median, values.back()};
}

}  // namespace fx2::cli
