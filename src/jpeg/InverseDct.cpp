#include "InverseDct.h"

#include "Avx512.h"

#include <bit>
#include <cstdlib>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace jpeg {

namespace {

// jidctint.c: CONST_BITS 13, PASS1_BITS 2, FIX(x) = x * 2^13 rounded.
constexpr int kConstBits = 13;
constexpr int kPass1Shift = kConstBits - 2;
constexpr int kPass2Shift = kConstBits + 2 + 3;
constexpr std::int32_t kF0298 = 2446, kF0390 = 3196, kF0541 = 4433, kF0765 = 6270, kF0899 = 7373,
                       kF1175 = 9633, kF1501 = 12299, kF1847 = 15137, kF1961 = 16069, kF2053 = 16819,
                       kF2562 = 20995, kF3072 = 25172;

// Where libjpeg's C and SIMD transforms surely agree: dequantised coefficients whose sums of two
// fit 16 bits, workspace values likewise, and results its range limit table clamps rather than
// wraps (it covers -512..511 before centring).
constexpr std::int32_t kMaxCoefficient = 8191;
constexpr std::int32_t kMaxWorkspace = 16383;
constexpr std::int32_t kLowestResult = -512;
constexpr std::int32_t kHighestResult = 511;

// The 1-D transform the way jidctint.c computes it (both passes), before descaling: outputs
// from inputs in[0..7].
struct Butterfly {
    std::int32_t out[8]{};

    constexpr explicit Butterfly(const std::int32_t* in)
    {
        std::int32_t z1 = (in[2] + in[6]) * kF0541;
        const std::int32_t tmp2 = z1 - in[6] * kF1847;
        const std::int32_t tmp3 = z1 + in[2] * kF0765;
        const std::int32_t tmp0 = (in[0] + in[4]) * (1 << kConstBits);
        const std::int32_t tmp1 = (in[0] - in[4]) * (1 << kConstBits);
        const std::int32_t tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3, tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;

        z1 = in[7] + in[1];
        std::int32_t z2 = in[5] + in[3];
        std::int32_t z3 = in[7] + in[3];
        std::int32_t z4 = in[5] + in[1];
        const std::int32_t z5 = (z3 + z4) * kF1175;
        z1 *= -kF0899;
        z2 *= -kF2562;
        z3 = z3 * -kF1961 + z5;
        z4 = z4 * -kF0390 + z5;
        const std::int32_t odd0 = in[7] * kF0298 + z1 + z3;
        const std::int32_t odd1 = in[5] * kF2053 + z2 + z4;
        const std::int32_t odd2 = in[3] * kF3072 + z2 + z3;
        const std::int32_t odd3 = in[1] * kF1501 + z1 + z4;

        out[0] = tmp10 + odd3;
        out[7] = tmp10 - odd3;
        out[1] = tmp11 + odd2;
        out[6] = tmp11 - odd2;
        out[2] = tmp12 + odd1;
        out[5] = tmp12 - odd1;
        out[3] = tmp13 + odd0;
        out[4] = tmp13 - odd0;
    }
};

// Every product in the butterfly is exact and nothing is rounded before the end, so each output
// is a fixed integer combination of the inputs: weight[i][j] is input i's share of output j
// (each fits 16 bits). Sums with these weights are the butterfly's results exactly, as long as
// they fit 32 bits, which the limits above see to.
struct Weights {
    std::int16_t of[8][8]{};
    constexpr Weights()
    {
        for (int i = 0; i < 8; ++i) {
            std::int32_t unit[8]{};
            unit[i] = 1;
            const Butterfly transform(unit);
            for (int j = 0; j < 8; ++j)
                of[i][j] = std::int16_t(transform.out[j]);
        }
    }
};
constexpr Weights kWeights;

// Pass 2's weights as its multiply-adds take them: for input pair p (inputs 2p and 2p + 1) and
// outputs 0..3 or 4..7, each output's two weights side by side.
struct PairWeights {
    alignas(32) std::int16_t of[4][2][8]{};
    constexpr PairWeights()
    {
        for (int p = 0; p < 4; ++p) {
            for (int half = 0; half < 2; ++half) {
                for (int j = 0; j < 4; ++j) {
                    of[p][half][2 * j] = kWeights.of[2 * p][4 * half + j];
                    of[p][half][2 * j + 1] = kWeights.of[2 * p + 1][4 * half + j];
                }
            }
        }
    }
};
constexpr PairWeights kPairWeights;

// Pass 1's weights for output row r: for input pair p, the two weights side by side, repeated
// for the four columns a multiply-add covers.
struct RowWeights {
    alignas(16) std::int16_t of[8][4][8]{};
    constexpr RowWeights()
    {
        for (int r = 0; r < 8; ++r) {
            for (int p = 0; p < 4; ++p) {
                for (int c = 0; c < 4; ++c) {
                    of[r][p][2 * c] = kWeights.of[2 * p][r];
                    of[r][p][2 * c + 1] = kWeights.of[2 * p + 1][r];
                }
            }
        }
    }
};
constexpr RowWeights kRowWeights;

// The same weights for four rows of coefficients a load: pairs p = 2h and 2h + 1 in the two
// 256-bit halves, each of their eight weights twice (columns 0..3, then 4..7).
struct WideRowWeights {
    alignas(64) std::int16_t of[8][2][32]{};
    constexpr WideRowWeights()
    {
        for (int r = 0; r < 8; ++r) {
            for (int p = 0; p < 4; ++p) {
                for (int i = 0; i < 16; ++i)
                    of[r][p / 2][16 * (p % 2) + i] = kRowWeights.of[r][p][i % 8];
            }
        }
    }
};
constexpr WideRowWeights kWideRowWeights;

}  // namespace

DctMultipliers::DctMultipliers(const std::array<std::int16_t, 64>& multipliers) : m_values(multipliers)
{
    for (std::size_t i = 0; i < multipliers.size(); ++i) {
        const int multiplier = std::abs(int(multipliers[i]));
        m_highest[i] = std::int16_t(multiplier == 0 ? 32767 : kMaxCoefficient / multiplier);
        m_lowest[i] = std::int16_t(-m_highest[i]);
    }
}

#if defined(__SSE2__)

namespace {

inline __m128i outside(__m128i values, std::int32_t lowest, std::int32_t highest)
{
    return _mm_or_si128(_mm_cmpgt_epi32(values, _mm_set1_epi32(highest)), _mm_cmplt_epi32(values, _mm_set1_epi32(lowest)));
}

}  // namespace

bool inverseDctRowSse2(const std::int16_t* coefficients, const DctMultipliers& multipliers, int row, std::uint8_t* out)
{
    const auto row8 = [](const std::int16_t* values, int i) { return _mm_load_si128(reinterpret_cast<const __m128i*>(values + 8 * i)); };
    __m128i bad = _mm_setzero_si128();

    // Pass 1, down the eight columns at once: column c's output `row` is the sum of its inputs
    // weighted by their shares of that output, two input rows to a multiply-add.
    __m128i low = _mm_setzero_si128();   // columns 0..3
    __m128i high = _mm_setzero_si128();  // columns 4..7
    for (int i = 0; i < 8; i += 2) {
        const __m128i a = row8(coefficients, i);
        const __m128i b = row8(coefficients, i + 1);
        bad = _mm_or_si128(bad, _mm_or_si128(_mm_cmpgt_epi16(a, row8(multipliers.highest(), i)),
                                             _mm_cmplt_epi16(a, row8(multipliers.lowest(), i))));
        bad = _mm_or_si128(bad, _mm_or_si128(_mm_cmpgt_epi16(b, row8(multipliers.highest(), i + 1)),
                                             _mm_cmplt_epi16(b, row8(multipliers.lowest(), i + 1))));
        const __m128i da = _mm_mullo_epi16(a, row8(multipliers.values(), i));
        const __m128i db = _mm_mullo_epi16(b, row8(multipliers.values(), i + 1));
        const __m128i weights = _mm_load_si128(reinterpret_cast<const __m128i*>(kRowWeights.of[row][i / 2]));
        low = _mm_add_epi32(low, _mm_madd_epi16(_mm_unpacklo_epi16(da, db), weights));
        high = _mm_add_epi32(high, _mm_madd_epi16(_mm_unpackhi_epi16(da, db), weights));
    }
    const __m128i pass1Round = _mm_set1_epi32(1 << (kPass1Shift - 1));
    low = _mm_srai_epi32(_mm_add_epi32(low, pass1Round), kPass1Shift);
    high = _mm_srai_epi32(_mm_add_epi32(high, pass1Round), kPass1Shift);
    bad = _mm_or_si128(bad, _mm_or_si128(outside(low, -kMaxWorkspace, kMaxWorkspace), outside(high, -kMaxWorkspace, kMaxWorkspace)));
    const __m128i workspace = _mm_packs_epi32(low, high);

    // Pass 2 along the row: output j sums the eight workspace values with weights [.][j].
    low = _mm_setzero_si128();   // outputs 0..3
    high = _mm_setzero_si128();  // outputs 4..7
    const __m128i pairs[4] = {_mm_shuffle_epi32(workspace, 0x00), _mm_shuffle_epi32(workspace, 0x55),
                              _mm_shuffle_epi32(workspace, 0xAA), _mm_shuffle_epi32(workspace, 0xFF)};
    for (int p = 0; p < 4; ++p) {
        const auto* weights = reinterpret_cast<const __m128i*>(kPairWeights.of[p]);
        low = _mm_add_epi32(low, _mm_madd_epi16(pairs[p], _mm_load_si128(weights)));
        high = _mm_add_epi32(high, _mm_madd_epi16(pairs[p], _mm_load_si128(weights + 1)));
    }
    const __m128i pass2Round = _mm_set1_epi32(1 << (kPass2Shift - 1));
    low = _mm_srai_epi32(_mm_add_epi32(low, pass2Round), kPass2Shift);
    high = _mm_srai_epi32(_mm_add_epi32(high, pass2Round), kPass2Shift);
    bad = _mm_or_si128(bad, _mm_or_si128(outside(low, kLowestResult, kHighestResult), outside(high, kLowestResult, kHighestResult)));
    if (_mm_movemask_epi8(bad) != 0)
        return false;

    const __m128i centre = _mm_set1_epi32(128);
    const __m128i samples = _mm_packs_epi32(_mm_add_epi32(low, centre), _mm_add_epi32(high, centre));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(samples, samples));
    return true;
}

#if defined(__x86_64__) && defined(__GNUC__)

namespace {

__attribute__((target("avx2"))) inline __m256i load(const std::int16_t* at)
{
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(at));
}

// From pass 1's sums of one row (columns 0..3, then 4..7) to its eight samples: the rounding and
// range checks of both passes, pass 2 and the store. False where libjpeg's result could differ.
__attribute__((target("avx2"))) inline bool finishRowAvx2(__m256i sum, __m256i bad, std::uint8_t* out)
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
__attribute__((target("avx2"))) bool inverseDctRowAvx2(const std::int16_t* coefficients,
                                                       const DctMultipliers& multipliers, int row, std::uint8_t* out)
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
// each wanted row takes the same sums as inverseDctRowAvx2.
__attribute__((target("avx2"))) bool inverseDctRowsAvx2(const std::int16_t* coefficients, const DctMultipliers& multipliers,
                                                        unsigned wanted, std::uint8_t* const* rows, int column)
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
        const int row = std::countr_zero(wanted);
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

INTERLAYER_AVX512_BEGIN

namespace {

// Four rows of coefficients a load, as two of the AVX2 loads side by side: the pairs they make
// and whether any coefficient is beyond its limit.
struct WidePairs {
    __m512i pairs[2];  // rows 0..3, then 4..7
    bool bad;
};

__attribute__((target("avx512f,avx512bw"))) inline WidePairs widePairs(const std::int16_t* coefficients,
                                                                      const DctMultipliers& multipliers)
{
    const __m512i interleave = _mm512_broadcast_i32x4(
        _mm_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15));
    WidePairs wide;
    __mmask32 bad = 0;
    for (int h = 0; h < 2; ++h) {
        const __m512i c = _mm512_loadu_si512(coefficients + 32 * h);
        bad |= _mm512_cmpgt_epi16_mask(c, _mm512_loadu_si512(multipliers.highest() + 32 * h)) |
               _mm512_cmpgt_epi16_mask(_mm512_loadu_si512(multipliers.lowest() + 32 * h), c);
        const __m512i dequantised = _mm512_mullo_epi16(c, _mm512_loadu_si512(multipliers.values() + 32 * h));
        wide.pairs[h] = _mm512_shuffle_epi8(_mm512_permutex_epi64(dequantised, 0xD8), interleave);
    }
    wide.bad = bad != 0;
    return wide;
}

// Pass 1's sums of row `row`, columns 0..3 then 4..7, folded from the two halves.
__attribute__((target("avx512f,avx512bw"))) inline __m256i wideSum(const WidePairs& wide, int row)
{
    __m512i sum = _mm512_madd_epi16(wide.pairs[0], _mm512_load_si512(kWideRowWeights.of[row][0]));
    sum = _mm512_add_epi32(sum, _mm512_madd_epi16(wide.pairs[1], _mm512_load_si512(kWideRowWeights.of[row][1])));
    return _mm256_add_epi32(_mm512_castsi512_si256(sum), _mm512_extracti64x4_epi64(sum, 1));
}

}  // namespace

__attribute__((target("avx512f,avx512bw"))) bool inverseDctRowAvx512(const std::int16_t* coefficients,
                                                                    const DctMultipliers& multipliers, int row,
                                                                    std::uint8_t* out)
{
    const WidePairs wide = widePairs(coefficients, multipliers);
    return finishRowAvx2(wideSum(wide, row), _mm256_set1_epi32(wide.bad ? -1 : 0), out);
}

__attribute__((target("avx512f,avx512bw"))) bool inverseDctRowsAvx512(const std::int16_t* coefficients,
                                                                     const DctMultipliers& multipliers, unsigned wanted,
                                                                     std::uint8_t* const* rows, int column)
{
    const WidePairs wide = widePairs(coefficients, multipliers);
    if (wide.bad)
        return false;
    for (; wanted != 0; wanted &= wanted - 1) {
        const int row = std::countr_zero(wanted);
        if (!finishRowAvx2(wideSum(wide, row), _mm256_setzero_si256(), rows[row] + column))
            return false;
    }
    return true;
}

INTERLAYER_AVX512_END

#endif

bool inverseDctRow(const std::int16_t* coefficients, const DctMultipliers& multipliers, int row, std::uint8_t* out)
{
#if defined(__x86_64__) && defined(__GNUC__)
    if (hasAvx512Words())
        return inverseDctRowAvx512(coefficients, multipliers, row, out);
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        return inverseDctRowAvx2(coefficients, multipliers, row, out);
#endif
    return inverseDctRowSse2(coefficients, multipliers, row, out);
}

bool inverseDctRows(const std::int16_t* coefficients, const DctMultipliers& multipliers, unsigned wanted,
                    std::uint8_t* const* rows, int column)
{
#if defined(__x86_64__) && defined(__GNUC__)
    if (hasAvx512Words())
        return inverseDctRowsAvx512(coefficients, multipliers, wanted, rows, column);
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        return inverseDctRowsAvx2(coefficients, multipliers, wanted, rows, column);
#endif
    for (; wanted != 0; wanted &= wanted - 1) {
        const int row = std::countr_zero(wanted);
        if (!inverseDctRowSse2(coefficients, multipliers, row, rows[row] + column))
            return false;
    }
    return true;
}

#else

bool inverseDctRows(const std::int16_t*, const DctMultipliers&, unsigned, std::uint8_t* const*, int) { return false; }
bool inverseDctRowSse2(const std::int16_t*, const DctMultipliers&, int, std::uint8_t*) { return false; }
bool inverseDctRow(const std::int16_t*, const DctMultipliers&, int, std::uint8_t*) { return false; }

#endif

}  // namespace jpeg
