// Byte sizes on the command line: plain decimal bytes, or decimal digits with K, KiB (1024) or
// M, MiB (1048576). Nothing else: no signs, spaces, fractions or other bases.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace fx2::cli {

std::optional<std::uint64_t> ParseByteSize(std::string_view text);

}  // namespace fx2::cli
