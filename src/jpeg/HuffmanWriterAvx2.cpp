// Built with -mavx2 -mpopcnt: the scan writer's stuffing. Only intrinsics and this file's own
// code, so that nothing built here for AVX2 can stand in for plain code elsewhere.

#include "Avx2.h"

#include <immintrin.h>

namespace jpeg::avx2 {

namespace {

// The shuffles that spread eight bytes, a zero after each 0xFF, by which of them are 0xFF.
struct Spreads {
    alignas(16) std::uint8_t of[256][16];
    Spreads()
    {
        for (int mask = 0; mask < 256; ++mask) {
            int o = 0;
            for (int i = 0; i < 8; ++i) {
                of[mask][o++] = std::uint8_t(i);
                if (mask >> i & 1)
                    of[mask][o++] = 0x80;  // pshufb's zero
            }
            while (o < 16)
                of[mask][o++] = 0x80;
        }
    }
};
const Spreads kSpreads;

}  // namespace

std::size_t stuffMost(const std::uint8_t* in, std::size_t count, std::uint8_t*& out, std::size_t room)
{
    std::uint8_t* const start = out;
    const __m128i ones = _mm_set1_epi8(-1);
    std::size_t i = 0;
    // Each step stores sixteen bytes, of which the next step overwrites what is not its own.
    for (; i + 8 <= count && std::size_t(out - start) + 16 <= room; i += 8) {
        const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + i));
        const unsigned mask = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, ones))) & 0xFF;
        const __m128i spread = _mm_load_si128(reinterpret_cast<const __m128i*>(kSpreads.of[mask]));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(bytes, spread));
        out += 8 + _mm_popcnt_u32(mask);
    }
    return i;
}

std::size_t countStuffedMost(const std::uint8_t* in, std::size_t count, std::size_t& stuffed)
{
    const __m128i ones = _mm_set1_epi8(-1);
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        stuffed += std::size_t(_mm_popcnt_u32(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, ones)))));
    }
    return i;
}

}  // namespace jpeg::avx2
