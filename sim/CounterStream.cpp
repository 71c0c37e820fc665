#include "sim/CounterStream.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fx2::sim {

namespace {

// Words [first, first + count) into `dst` (2 * count bytes). This fill is what the image test
// measures, so it runs at memory speed: on x86 four 16-byte blocks of eight words go out per
// step, each block the previous one plus 32 in every lane; elsewhere, and for the tail, word by
// word.
void FillWords(unsigned char* dst, std::uint16_t first, std::size_t count) {
    std::size_t i = 0;
#if defined(__SSE2__)
    constexpr std::size_t kStep = 32;  // words per step
    const __m128i lanes = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    __m128i v0 = _mm_add_epi16(_mm_set1_epi16(static_cast<short>(first)), lanes);
    __m128i v1 = _mm_add_epi16(v0, _mm_set1_epi16(8));
    __m128i v2 = _mm_add_epi16(v0, _mm_set1_epi16(16));
    __m128i v3 = _mm_add_epi16(v0, _mm_set1_epi16(24));
    const __m128i step = _mm_set1_epi16(static_cast<short>(kStep));
    for (; i + kStep <= count; i += kStep) {
        auto* out = reinterpret_cast<__m128i*>(dst + 2 * i);
        _mm_storeu_si128(out, v0);
        _mm_storeu_si128(out + 1, v1);
        _mm_storeu_si128(out + 2, v2);
        _mm_storeu_si128(out + 3, v3);
        v0 = _mm_add_epi16(v0, step);
        v1 = _mm_add_epi16(v1, step);
        v2 = _mm_add_epi16(v2, step);
        v3 = _mm_add_epi16(v3, step);
    }
#endif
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
