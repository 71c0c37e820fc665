// Checks read bytes against the image stream the board sends: 16-bit little-endian counter words
// (Fx2ImageStreamByte in the board's protocol header), running on across requests and reads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/win32.h"

namespace fx2 {

struct CounterMismatch {
    std::uint64_t index = 0;  // where in the bytes checked
    BYTE expected = 0;
    BYTE found = 0;
};

// The first byte that differs from the stream, taking bytes[0] as stream byte `origin`.
std::optional<CounterMismatch> FindCounterMismatch(std::span<const BYTE> bytes, std::uint64_t origin);

// The stream offset the bytes start at if they begin on a whole word, as a board whose counter
// position is not known is taken to: twice the first word (modulo the counter's period).
std::uint64_t CounterOriginOf(std::span<const BYTE> bytes);

}  // namespace fx2
