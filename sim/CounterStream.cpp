// The simulated board's image stream: whole blocks of the word counter at memory speed, the
// edges around them from the board model's own fill.
#include "sim/CounterStream.h"

#include "model/fx2_board_model.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fx2::sim {

namespace {

// Whole blocks of 32 words, from word `first` on, into `dst`, as many as fit in `count` words;
// gives the words written. This fill is what the image test measures, so it runs at memory
// speed: on x86 four 16-byte blocks of eight words go out per step, each block the previous one
// plus 32 in every lane. Elsewhere it writes none and the model's fill does all.
std::size_t FillWordBlocks(unsigned char* dst, std::uint16_t first, std::size_t count) {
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
#else
    (void)dst;
    (void)first;
    (void)count;
#endif
    return i;
}

}  // namespace

void FillCounterStream(std::span<std::byte> out, std::uint64_t byteOffset) {
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    const std::size_t length = out.size();
    // The model's fill writes the edges the blocks leave: the high half of a word the previous
    // read split, and the words and byte after the last whole block.
    const std::size_t head = (byteOffset % 2 != 0 && length > 0) ? 1 : 0;
    Fx2ModelImageFill(dst, head, byteOffset);
    const std::uint64_t wordStart = byteOffset + head;
    const std::size_t done =
        head + 2 * FillWordBlocks(dst + head, static_cast<std::uint16_t>(wordStart / 2), (length - head) / 2);
    Fx2ModelImageFill(dst + done, length - done, byteOffset + done);
}

}  // namespace fx2::sim
