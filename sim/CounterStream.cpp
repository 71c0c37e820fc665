#include "sim/CounterStream.h"

#include <cstring>

namespace fx2::sim {

namespace {

// Words [first, first + count) into `dst` (2 * count bytes). Eight words go out per step as one
// 16-byte block built in registers, so the loop compiles to a few vector instructions per block
// and runs at memory speed: this fill is what the image test measures.
void FillWords(unsigned char* dst, std::uint16_t first, std::size_t count) {
    constexpr std::size_t kLanes = 8;
    std::size_t i = 0;
    for (; i + kLanes <= count; i += kLanes) {
        std::uint16_t block[kLanes];
        for (std::size_t lane = 0; lane < kLanes; ++lane) {
            block[lane] = static_cast<std::uint16_t>(first + i + lane);
        }
        std::memcpy(dst + 2 * i, block, sizeof block);
    }
    for (; i < count; ++i) {
        const auto word = static_cast<std::uint16_t>(first + i);
        dst[2 * i] = static_cast<unsigned char>(word & 0xFF);
        dst[2 * i + 1] = static_cast<unsigned char>(word >> 8);
    }
}

}  // namespace

void FillCounterStream(std::span<std::byte> out, std::uint64_t byteOffset) {
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    std::size_t left = out.size();
    if (left == 0) {
        return;
    }
    if (byteOffset % 2 != 0) {  // the high half of a word the previous read split
        *dst++ = static_cast<unsigned char>(CounterStreamByte(byteOffset));
        ++byteOffset;
        --left;
    }
    const std::size_t words = left / 2;
    FillWords(dst, static_cast<std::uint16_t>(byteOffset / 2), words);
    if (left % 2 != 0) {  // the low half of the next word
        dst[2 * words] = static_cast<unsigned char>(CounterStreamByte(byteOffset + 2 * words));
    }
}

}  // namespace fx2::sim
