#include "commands/CounterCheck.h"

#include "protocol/fx2_board_protocol.h"

namespace fx2 {

std::optional<CounterMismatch> FindCounterMismatch(std::span<const BYTE> bytes, std::uint64_t origin) {
    std::size_t i = 0;
    const auto mismatchAt = [&](std::size_t at) -> std::optional<CounterMismatch> {
        const BYTE expected = Fx2ImageStreamByte(origin + at);
        if (bytes[at] != expected) {
            return CounterMismatch{at, expected, bytes[at]};
        }
        return std::nullopt;
    };
    if (origin % 2 != 0 && !bytes.empty()) {  // the high half of a word split before
        if (auto m = mismatchAt(0)) {
            return m;
        }
        i = 1;
    }
    // Word by word: this runs over the whole stream, so it compares two bytes at a time and
    // looks byte by byte only where a word differs.
    auto word = static_cast<std::uint16_t>((origin + i) / 2);
    for (; i + 1 < bytes.size(); i += 2, ++word) {
        if (bytes[i] != static_cast<BYTE>(word & 0xFF) || bytes[i + 1] != static_cast<BYTE>(word >> 8)) {
            if (auto m = mismatchAt(i)) {
                return m;
            }
            return mismatchAt(i + 1);
        }
    }
    if (i < bytes.size()) {
        return mismatchAt(i);
    }
    return std::nullopt;
}

std::uint64_t CounterOriginOf(std::span<const BYTE> bytes) {
    if (bytes.size() < 2) {
        return 0;
    }
    return 2ull * (bytes[0] | (static_cast<unsigned>(bytes[1]) << 8));
}

}  // namespace fx2
