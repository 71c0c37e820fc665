/*
 * Formats numbers with std::to_chars, which consults no locale: each function converts into a
 * buffer large enough for its longest result, cuts the text at the returned end and gives an empty
 * string if the conversion reports an error.
 */
#include "commands/NumberText.h"

#include <array>
#include <charconv>
#include <system_error>

namespace fx2 {

std::string IntegerText(std::int64_t value) {
    // The longest value, -9223372036854775808, takes 20 characters.
    std::array<char, 24> text{};
    const auto [end, error] = std::to_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc{} ? std::string(text.data(), end) : std::string();
}

std::string FixedText(double value, int decimals) {
    if (decimals < 0) {
        decimals = 0;
    }
    // Room for any double in fixed notation: a sign, 309 integer digits, the point, decimals.
    std::string text(312 + static_cast<std::size_t>(decimals), '\0');
    const auto [end, error] = std::to_chars(text.data(), text.data() + text.size(), value,
                                            std::chars_format::fixed, decimals);
    if (error != std::errc{}) {
        return {};
    }
    text.resize(static_cast<std::size_t>(end - text.data()));
    return text;
}

}  // namespace fx2
