// The board model's image stream (Fx2ModelImageFill, Fx2ImageStreamByte), filled at memory
// speed for the simulated board, whose image test measures it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "protocol/fx2_board_protocol.h"

namespace fx2::sim {

// Writes the stream bytes [byteOffset, byteOffset + out.size()) into `out`.
void FillCounterStream(std::span<std::byte> out, std::uint64_t byteOffset);

// The stream byte at `byteOffset` (for checks; the fill above is the fast path).
constexpr std::byte CounterStreamByte(std::uint64_t byteOffset) {
    return static_cast<std::byte>(Fx2ImageStreamByte(byteOffset));
}

}  // namespace fx2::sim
