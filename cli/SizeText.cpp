/*
 * Turns a size typed on the command line into bytes: it counts the leading digits, matches the
 * rest exactly, case included, against the known units, then converts and scales.
 */
#include "cli/SizeText.h"

#include <charconv>
#include <limits>

namespace fx2::cli {

std::optional<std::uint64_t> ParseByteSize(std::string_view text) {
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        ++digits;
    }
    if (digits == 0) {
        return std::nullopt;
    }
    const std::string_view suffix = text.substr(digits);
    std::uint64_t unit = 0;
    if (suffix.empty()) {
        unit = 1;
    } else if (suffix == "K" || suffix == "KiB") {
        unit = 1024;
    } else if (suffix == "M" || suffix == "MiB") {
        unit = 1024 * 1024;
    } else {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + digits, value, 10);
    // Dividing the maximum by the unit refuses a product before it can wrap: with K,
    // 18014398509481983 passes and 18014398509481984 does not.
    if (ec != std::errc() || end != text.data() + digits ||
        value > std::numeric_limits<std::uint64_t>::max() / unit) {
        return std::nullopt;
    }
    return value * unit;
}

}  // namespace fx2::cli
