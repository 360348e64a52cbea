#include "LayerBlockCoder.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <immintrin.h>

namespace layers {

using namespace jpeg::dct;
using jpeg::CodedBlock;

LayerBlockCoder::LayerBlockCoder(std::uint8_t background, const std::array<std::uint16_t, 64>& table)
{
    std::uint8_t flat[8];
    std::memset(flat, background, sizeof flat);
    rowPass(flat, m_flatRowDct.data());
    Columns& c = m_columns;
    for (int u = 0; u < 8; ++u) {
        c.descale[std::size_t(u)] = u % 4 == 0 ? kPass1Bits : kConstBits + kPass1Bits;
        for (int r = 0; r < 8; ++r)
            c.impulse[std::size_t(r)][std::size_t(u)] = kImpulses.at[r][u];
    }
    for (int v = 0; v < 8; ++v) {
        std::int64_t quietTwo = INT32_MAX;
        std::array<std::int64_t, 8> quietOne;
        quietOne.fill(INT32_MAX);
        for (int u = 0; u < 8; ++u) {
            const std::size_t at = std::size_t(8 * v + u);
            const int shift = c.descale[std::size_t(u)];
            // A flat column's second pass is all in u = 0: 8 x its value (columnResult's scaling).
            c.bias[at] = (u == 0 ? 8 * m_flatRowDct[std::size_t(v)] : 0) + (1 << (shift - 1));
            const Reciprocal divisor = reciprocalOf(table[std::size_t(8 * u + v)]);
            c.reciprocal[at] = std::int32_t(divisor.reciprocal);
            c.correction[at] = std::int32_t(divisor.correction);
            c.shift[at] = divisor.shift;
            if (v == 0)
                continue;
            // The least |x| that does not quantise to 0.
            std::int64_t least = 0;
            while (((std::uint64_t(least) + divisor.correction) * divisor.reciprocal) >> divisor.shift == 0)
                ++least;
            // Rows' share p of the column, which the rounding makes x = (p + half) >> shift with
            // |x| <= |p| / 2^shift + 1: |p| < (least - 1) << shift leaves 0.
            const std::int64_t room = ((least - 1) << shift) - 1;
            std::int64_t largest = 0;
            for (int r = 0; r < 8; ++r) {
                const std::int64_t k = std::abs(c.impulse[std::size_t(r)][std::size_t(u)]);
                largest = std::max(largest, k);
                if (k != 0)
                    quietOne[std::size_t(r)] = std::min(quietOne[std::size_t(r)], room < 0 ? -1 : room / k);
            }
            quietTwo = std::min(quietTwo, room < 0 ? -1 : room / largest);
        }
        for (int r = 0; r < 8; ++r)
            c.quietOne[std::size_t(r)][std::size_t(v)] = v == 0 ? -1 : std::int32_t(quietOne[std::size_t(r)]);
        c.quietTwo[std::size_t(v)] = v == 0 ? -1 : std::int32_t(quietTwo);
    }
}

namespace {

// The first pass as a matrix, pairs of samples interleaved for _mm256_madd_epi16: entry
// [j][2u + h] is the weight of sample 2j + h in result u. It is exact: the butterfly is linear
// up to the last rounding. Results u = 0 and 4 keep their factor 4 (kPass1Bits) in the weights;
// the others are descaled.
struct FirstPass {
    alignas(32) std::int16_t weights[4][16];
    alignas(32) std::int32_t round[8];
    alignas(32) std::int32_t shift[8];
    FirstPass()
    {
        for (int i = 0; i < 8; ++i) {
            std::int32_t sample[8] = {};
            sample[i] = 1;
            std::int32_t raw[8];
            butterfly(sample, 1, raw);
            for (int u = 0; u < 8; ++u)
                weights[i / 2][2 * u + i % 2] = std::int16_t(u % 4 == 0 ? raw[u] * (1 << kPass1Bits) : raw[u]);
        }
        for (int u = 0; u < 8; ++u) {
            shift[u] = u % 4 == 0 ? 0 : kConstBits - kPass1Bits;
            round[u] = u % 4 == 0 ? 0 : 1 << (shift[u] - 1);
        }
    }
};
const FirstPass kFirstPass;

__attribute__((target("avx2"))) void rowDeltasAvx2(const std::uint8_t* row, int blocks, const std::int32_t* flat,
                                                   std::int16_t* out)
{
    const __m256i shift = _mm256_load_si256(reinterpret_cast<const __m256i*>(kFirstPass.shift));
    // The rounding, less the flat row's result scaled up by the shift (exact: the shift then
    // takes a whole multiple of its divisor).
    const __m256i start = _mm256_sub_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(kFirstPass.round)),
                                           _mm256_sllv_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(flat)), shift));
    __m256i weights[4];
    for (int j = 0; j < 4; ++j)
        weights[j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(kFirstPass.weights[j]));
    const __m128i centre = _mm_set1_epi16(128);
    for (int b = 0; b < blocks; ++b, row += 8, out += 8) {
        std::int64_t eight;
        std::memcpy(&eight, row, 8);
        const __m256i samples = _mm256_broadcastsi128_si256(_mm_sub_epi16(_mm_cvtepu8_epi16(_mm_cvtsi64_si128(eight)), centre));
        // Samples 2j and 2j + 1 side by side in every lane, times their weights in result u.
        __m256i sum = start;
        sum = _mm256_add_epi32(sum, _mm256_madd_epi16(_mm256_shuffle_epi32(samples, 0x00), weights[0]));
        sum = _mm256_add_epi32(sum, _mm256_madd_epi16(_mm256_shuffle_epi32(samples, 0x55), weights[1]));
        sum = _mm256_add_epi32(sum, _mm256_madd_epi16(_mm256_shuffle_epi32(samples, 0xAA), weights[2]));
        sum = _mm256_add_epi32(sum, _mm256_madd_epi16(_mm256_shuffle_epi32(samples, 0xFF), weights[3]));
        const __m256i result = _mm256_srav_epi32(sum, shift);
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(result, result), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(packed));
    }
}

}  // namespace

void LayerBlockCoder::rowDeltas(const std::uint8_t* row, int blocks, std::int16_t* out) const
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        rowDeltasAvx2(row, blocks, m_flatRowDct.data(), out);
        return;
    }
    rowDeltasPlainly(row, blocks, out);
}

void LayerBlockCoder::rowDeltasPlainly(const std::uint8_t* row, int blocks, std::int16_t* out) const
{
    // Within 16 bits: a first pass is at most 8 x 128 x 4 in u = 0 and less elsewhere.
    for (int b = 0; b < blocks; ++b, row += 8, out += 8) {
        std::int32_t first[8];
        rowPass(row, first);
        for (std::size_t v = 0; v < 8; ++v)
            out[v] = std::int16_t(first[v] - m_flatRowDct[v]);
    }
}

namespace {

__attribute__((target("avx2"))) inline __m256i load(const std::int32_t* at)
{
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(at));
}

// One column of a block: its coded coefficients stored, the zigzag bits of those not zero
// returned.
template <int count>
__attribute__((target("avx2"))) inline std::uint64_t codeColumnAvx2(const LayerBlockCoder::Columns& c,
                                                                    const std::int16_t* const* deltas, __m256i impulse0,
                                                                    __m256i impulse1, int v, CodedBlock& out)
{
    __m256i x = load(c.bias.data() + 8 * v);
    x = _mm256_add_epi32(x, _mm256_mullo_epi32(_mm256_set1_epi32(deltas[0][v]), impulse0));
    if (count > 1)
        x = _mm256_add_epi32(x, _mm256_mullo_epi32(_mm256_set1_epi32(deltas[1][v]), impulse1));
    x = _mm256_srav_epi32(x, load(c.descale.data()));
    __m256i q = _mm256_add_epi32(_mm256_abs_epi32(x), load(c.correction.data() + 8 * v));
    q = _mm256_srlv_epi32(_mm256_mullo_epi32(q, load(c.reciprocal.data() + 8 * v)), load(c.shift.data() + 8 * v));
    const unsigned zeros = unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(q, _mm256_setzero_si256()))));
    // The size of a magnitude below 2^24 is its exponent as a float, less 126 (0 for 0).
    const __m256i exponent = _mm256_srli_epi32(_mm256_castps_si256(_mm256_cvtepi32_ps(q)), 23);
    const __m256i size = _mm256_max_epi32(_mm256_sub_epi32(exponent, _mm256_set1_epi32(126)), _mm256_setzero_si256());
    const __m256i value = _mm256_sign_epi32(q, x);
    // A negative value goes as its one's complement, size bits of it.
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i sent = _mm256_add_epi32(value, _mm256_srai_epi32(x, 31));
    const __m256i bits = _mm256_and_si256(sent, _mm256_sub_epi32(_mm256_sllv_epi32(one, size), one));
    _mm256_store_si256(reinterpret_cast<__m256i*>(out.ac.data() + 8 * v), _mm256_or_si256(_mm256_slli_epi32(size, 16), bits));
    if (v == 0)
        out.dc = _mm256_cvtsi256_si32(value);
    return kColumnMasks.of[v][~zeros & 0xFF];
}

template <int count>
__attribute__((target("avx2"))) void codeAvx2(const LayerBlockCoder::Columns& c, const std::int16_t* const* deltas,
                                              const int* at, CodedBlock& out)
{
    // Which columns can hold anything besides column 0.
    __m256i magnitude = _mm256_setzero_si256();
    for (int i = 0; i < count; ++i)
        magnitude = _mm256_add_epi32(magnitude, _mm256_abs_epi32(_mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(deltas[i])))));
    const __m256i quiet = load(count == 1 ? c.quietOne[std::size_t(at[0])].data() : c.quietTwo.data());
    unsigned active = unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(magnitude, quiet)))) & ~1u;

    const __m256i impulse0 = load(c.impulse[std::size_t(at[0])].data());
    const __m256i impulse1 = count > 1 ? load(c.impulse[std::size_t(at[1])].data()) : _mm256_setzero_si256();
    // Most blocks have one more column at most: columns 0 and one other are always worked out,
    // without a branch (a quiet column comes out all zeros), any further ones in turn.
    const int second = active != 0 ? std::countr_zero(active) : 1;
    std::uint64_t nonzero = codeColumnAvx2<count>(c, deltas, impulse0, impulse1, 0, out) |
                            codeColumnAvx2<count>(c, deltas, impulse0, impulse1, second, out);
    for (active &= active - 1; active != 0; active &= active - 1)
        nonzero |= codeColumnAvx2<count>(c, deltas, impulse0, impulse1, std::countr_zero(active), out);
    out.nonzero = nonzero & ~std::uint64_t(1);
}

template <int count>
__attribute__((target("avx2"))) void codeRowAvx2(const LayerBlockCoder::Columns& c, const std::int16_t* const* deltas,
                                                 const int* at, int first, int blocks, CodedBlock* out)
{
    const std::int16_t* block[LayerBlockCoder::kMaxRows];
    for (int b = 0; b < blocks; ++b) {
        for (int i = 0; i < count; ++i)
            block[i] = deltas[i] + 8 * (first + b);
        codeAvx2<count>(c, block, at, out[b]);
    }
}

}  // namespace

void LayerBlockCoder::codeRow(const std::int16_t* const* deltas, const int* at, int count, int first, int blocks,
                               CodedBlock* out) const
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2 && count == 1) {
        codeRowAvx2<1>(m_columns, deltas, at, first, blocks, out);
    } else if (avx2 && count == 2) {
        codeRowAvx2<2>(m_columns, deltas, at, first, blocks, out);
    } else {
        const std::int16_t* block[kMaxRows];
        for (int b = 0; b < blocks; ++b) {
            for (int i = 0; i < count; ++i)
                block[i] = deltas[i] + 8 * (first + b);
            codePlainly(block, at, count, out[b]);
        }
    }
}

void LayerBlockCoder::code(const std::int16_t* const* deltas, const int* at, int count, CodedBlock& out) const
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2 && count == 1)
        codeAvx2<1>(m_columns, deltas, at, out);
    else if (avx2 && count == 2)
        codeAvx2<2>(m_columns, deltas, at, out);
    else
        codePlainly(deltas, at, count, out);
}

void LayerBlockCoder::codePlainly(const std::int16_t* const* deltas, const int* at, int count, CodedBlock& out) const
{
    const Columns& c = m_columns;
    std::uint64_t nonzero = 0;
    for (int v = 0; v < 8; ++v) {
        for (int u = 0; u < 8; ++u) {
            const std::size_t n = std::size_t(8 * v + u);
            std::int32_t x = c.bias[n];
            for (int i = 0; i < count; ++i)
                x += deltas[i][v] * c.impulse[std::size_t(at[i])][std::size_t(u)];
            x >>= c.descale[std::size_t(u)];
            const std::uint32_t magnitude = std::uint32_t(x < 0 ? -x : x) + std::uint32_t(c.correction[n]);
            const std::int32_t q = std::int32_t((magnitude * std::uint32_t(c.reciprocal[n])) >> c.shift[n]);
            const int value = x < 0 ? -q : q;
            out.ac[n] = CodedBlock::codedAc(value);
            if (n == 0)
                out.dc = value;
            if (q != 0)
                nonzero |= kColumnMasks.of[v][1u << u];
        }
    }
    out.nonzero = nonzero & ~std::uint64_t(1);
}

}  // namespace layers
