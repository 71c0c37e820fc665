// The firmware's image stream: a running 16-bit little-endian word counter. Word k of the stream
// holds k mod 65536; byte 2k is its low half, byte 2k+1 its high half.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace fx2::sim {

// Writes the stream bytes [byteOffset, byteOffset + out.size()) into `out`.
void FillCounterStream(std::span<std::byte> out, std::uint64_t byteOffset);

// The stream byte at `byteOffset` (for checks; the fill above is the fast path).
constexpr std::byte CounterStreamByte(std::uint64_t byteOffset) {
    const auto word = static_cast<std::uint16_t>(byteOffset / 2);
    return static_cast<std::byte>(byteOffset % 2 == 0 ? word & 0xFF : word >> 8);
}

}  // namespace fx2::sim
