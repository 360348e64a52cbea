// Built with -mavx2: the row transform on 256-bit lanes. Only intrinsics and this file's own
// code, so that nothing built here for AVX2 can stand in for plain code elsewhere.

#include "Avx2.h"
#include "InverseDctWeights.h"

#include <immintrin.h>

namespace jpeg::avx2 {

using namespace idct;

namespace {

inline __m256i load(const std::int16_t* at)
{
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(at));
}

// From pass 1's sums of one row (columns 0..3, then 4..7) to its eight samples: the rounding and
// range checks of both passes, pass 2 and the store. False where libjpeg's result could differ.
inline bool finishRowAvx2(__m256i sum, __m256i bad, std::uint8_t* out)
{
    const __m256i workspace32 =
        _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(1 << (kPass1Shift - 1))), kPass1Shift);
    bad = _mm256_or_si256(bad, _mm256_or_si256(_mm256_cmpgt_epi32(workspace32, _mm256_set1_epi32(kMaxWorkspace)),
                                               _mm256_cmpgt_epi32(_mm256_set1_epi32(-kMaxWorkspace), workspace32)));
    const __m256i workspace = _mm256_broadcastsi128_si256(
        _mm_packs_epi32(_mm256_castsi256_si128(workspace32), _mm256_extracti128_si256(workspace32, 1)));

    __m256i samples = _mm256_madd_epi16(_mm256_shuffle_epi32(workspace, 0x00), load(kPairWeights.of[0][0]));
    samples = _mm256_add_epi32(samples, _mm256_madd_epi16(_mm256_shuffle_epi32(workspace, 0x55), load(kPairWeights.of[1][0])));
    samples = _mm256_add_epi32(samples, _mm256_madd_epi16(_mm256_shuffle_epi32(workspace, 0xAA), load(kPairWeights.of[2][0])));
    samples = _mm256_add_epi32(samples, _mm256_madd_epi16(_mm256_shuffle_epi32(workspace, 0xFF), load(kPairWeights.of[3][0])));
    samples = _mm256_srai_epi32(_mm256_add_epi32(samples, _mm256_set1_epi32(1 << (kPass2Shift - 1))), kPass2Shift);
    bad = _mm256_or_si256(bad, _mm256_or_si256(_mm256_cmpgt_epi32(samples, _mm256_set1_epi32(kHighestResult)),
                                               _mm256_cmpgt_epi32(_mm256_set1_epi32(kLowestResult), samples)));
    if (!_mm256_testz_si256(bad, bad))
        return false;

    samples = _mm256_add_epi32(samples, _mm256_set1_epi32(128));
    const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(samples), _mm256_extracti128_si256(samples, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
    return true;
}

}  // namespace

// The same sums on 256-bit lanes: two rows of coefficients a load, columns 0..3 and 4..7 side
// by side.
bool inverseDctRow(const std::int16_t* coefficients, const DctMultipliers& multipliers, int row, std::uint8_t* out)
{
    // Within each 128-bit lane, the words of its two halves interleaved: (a0 b0 a1 b1 a2 b2 a3 b3).
    const __m256i interleave = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8, 9, 2, 3,
                                                10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
    __m256i bad = _mm256_setzero_si256();
    __m256i sum = _mm256_setzero_si256();  // columns 0..3, then 4..7
    for (int i = 0; i < 8; i += 2) {
        const __m256i c = load(coefficients + 8 * i);  // rows i and i + 1
        bad = _mm256_or_si256(bad, _mm256_or_si256(_mm256_cmpgt_epi16(c, load(multipliers.highest() + 8 * i)),
                                                   _mm256_cmpgt_epi16(load(multipliers.lowest() + 8 * i), c)));
        const __m256i dequantised = _mm256_mullo_epi16(c, load(multipliers.values() + 8 * i));
        // (row i, row i + 1) pairs of columns 0..3 in the low lane, of columns 4..7 in the high one.
        const __m256i pairs = _mm256_shuffle_epi8(_mm256_permute4x64_epi64(dequantised, 0xD8), interleave);
        const __m256i weights =
            _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(kRowWeights.of[row][i / 2])));
        sum = _mm256_add_epi32(sum, _mm256_madd_epi16(pairs, weights));
    }
    return finishRowAvx2(sum, bad, out);
}

// Several rows of one block: the coefficients are checked, dequantised and paired once, then
// each wanted row takes the same sums as inverseDctRow.
bool inverseDctRows(const std::int16_t* coefficients, const DctMultipliers& multipliers, unsigned wanted,
                    std::uint8_t* const* rows, int column)
{
    const __m256i interleave = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8, 9, 2, 3,
                                                10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
    __m256i bad = _mm256_setzero_si256();
    __m256i pairs[4];
    for (int i = 0; i < 8; i += 2) {
        const __m256i c = load(coefficients + 8 * i);
        bad = _mm256_or_si256(bad, _mm256_or_si256(_mm256_cmpgt_epi16(c, load(multipliers.highest() + 8 * i)),
                                                   _mm256_cmpgt_epi16(load(multipliers.lowest() + 8 * i), c)));
        const __m256i dequantised = _mm256_mullo_epi16(c, load(multipliers.values() + 8 * i));
        pairs[i / 2] = _mm256_shuffle_epi8(_mm256_permute4x64_epi64(dequantised, 0xD8), interleave);
    }
    if (!_mm256_testz_si256(bad, bad))
        return false;
    for (; wanted != 0; wanted &= wanted - 1) {
        const int row = __builtin_ctz(wanted);
        __m256i sum = _mm256_setzero_si256();
        for (int p = 0; p < 4; ++p) {
            const __m256i weights =
                _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(kRowWeights.of[row][p])));
            sum = _mm256_add_epi32(sum, _mm256_madd_epi16(pairs[p], weights));
        }
        if (!finishRowAvx2(sum, bad, rows[row] + column))
            return false;
    }
    return true;
}

}  // namespace jpeg::avx2
