// Built with -mavx2: the layer block coder's kernels. Only intrinsics and this file's own code,
// so that nothing built here for AVX2 can stand in for plain code elsewhere.

#include "LayerBlockCoderAvx2.h"

#include <immintrin.h>

namespace layers::avx2 {

using Columns = LayerBlockCoder::Columns;
using jpeg::CodedBlock;
using jpeg::dct::kColumnMasks;

void rowDeltas(const FirstPass& pass, const std::uint8_t* row, int blocks, const std::int32_t* flat, std::int16_t* out)
{
    const __m256i shift = _mm256_load_si256(reinterpret_cast<const __m256i*>(pass.shift));
    // The rounding, less the flat row's result scaled up by the shift (exact: the shift then
    // takes a whole multiple of its divisor).
    const __m256i start =
        _mm256_sub_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(pass.round)),
                         _mm256_sllv_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(flat)), shift));
    __m256i weights[4];
    for (int j = 0; j < 4; ++j)
        weights[j] = _mm256_load_si256(reinterpret_cast<const __m256i*>(pass.weights[j]));
    const __m128i centre = _mm_set1_epi16(128);
    for (int b = 0; b < blocks; ++b, row += 8, out += 8) {
        std::int64_t eight;
        __builtin_memcpy(&eight, row, 8);
        const __m256i samples =
            _mm256_broadcastsi128_si256(_mm_sub_epi16(_mm_cvtepu8_epi16(_mm_cvtsi64_si128(eight)), centre));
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

namespace {

inline __m256i load(const std::int32_t* at)
{
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(at));
}

// One column of a block: its coded coefficients stored, the zigzag bits of those not zero
// returned.
template <int count>
inline std::uint64_t codeColumnAvx2(const Columns& c, const std::int16_t* const* deltas, __m256i impulse0,
                                    __m256i impulse1, int v, CodedBlock& out)
{
    __m256i x = load(c.bias.data() + 8 * v);
    x = _mm256_add_epi32(x, _mm256_mullo_epi32(_mm256_set1_epi32(deltas[0][v]), impulse0));
    if (count > 1)
        x = _mm256_add_epi32(x, _mm256_mullo_epi32(_mm256_set1_epi32(deltas[1][v]), impulse1));
    x = _mm256_srav_epi32(x, load(c.descale.data()));
    __m256i q = _mm256_add_epi32(_mm256_abs_epi32(x), load(c.correction.data() + 8 * v));
    q = _mm256_srlv_epi32(_mm256_mullo_epi32(q, load(c.reciprocal.data() + 8 * v)), load(c.shift.data() + 8 * v));
    const unsigned zeros =
        unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(q, _mm256_setzero_si256()))));
    // The size of a magnitude below 2^24 is its exponent as a float, less 126 (0 for 0).
    const __m256i exponent = _mm256_srli_epi32(_mm256_castps_si256(_mm256_cvtepi32_ps(q)), 23);
    const __m256i size = _mm256_max_epi32(_mm256_sub_epi32(exponent, _mm256_set1_epi32(126)), _mm256_setzero_si256());
    const __m256i value = _mm256_sign_epi32(q, x);
    // A negative value goes as its one's complement, size bits of it.
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i sent = _mm256_add_epi32(value, _mm256_srai_epi32(x, 31));
    const __m256i bits = _mm256_and_si256(sent, _mm256_sub_epi32(_mm256_sllv_epi32(one, size), one));
    _mm256_store_si256(reinterpret_cast<__m256i*>(out.ac.data() + 8 * v),
                       _mm256_or_si256(_mm256_slli_epi32(size, 16), bits));
    if (v == 0)
        out.dc = _mm256_cvtsi256_si32(value);
    return kColumnMasks.of[v][~zeros & 0xFF];
}

template <int count>
void codeAvx2(const Columns& c, const std::int16_t* const* deltas, const int* at, CodedBlock& out)
{
    // Which columns can hold anything besides column 0.
    __m256i magnitude = _mm256_setzero_si256();
    for (int i = 0; i < count; ++i)
        magnitude = _mm256_add_epi32(
            magnitude,
            _mm256_abs_epi32(_mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(deltas[i])))));
    const __m256i quiet = load(count == 1 ? c.quietOne[std::size_t(at[0])].data() : c.quietTwo.data());
    unsigned active = unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(magnitude, quiet)))) & ~1u;

    const __m256i impulse0 = load(c.impulse[std::size_t(at[0])].data());
    const __m256i impulse1 = count > 1 ? load(c.impulse[std::size_t(at[1])].data()) : _mm256_setzero_si256();
    // Most blocks have one more column at most: columns 0 and one other are always worked out,
    // without a branch (a quiet column comes out all zeros), any further ones in turn.
    const int second = active != 0 ? __builtin_ctz(active) : 1;
    std::uint64_t nonzero = codeColumnAvx2<count>(c, deltas, impulse0, impulse1, 0, out) |
                            codeColumnAvx2<count>(c, deltas, impulse0, impulse1, second, out);
    for (active &= active - 1; active != 0; active &= active - 1)
        nonzero |= codeColumnAvx2<count>(c, deltas, impulse0, impulse1, __builtin_ctz(active), out);
    out.nonzero = nonzero & ~std::uint64_t(1);
}

template <int count>
void codeRowAvx2(const Columns& c, const std::int16_t* const* deltas, const int* at, int first, int blocks,
                 CodedBlock* out)
{
    const std::int16_t* block[LayerBlockCoder::kMaxRows];
    for (int b = 0; b < blocks; ++b) {
        for (int i = 0; i < count; ++i)
            block[i] = deltas[i] + 8 * (first + b);
        codeAvx2<count>(c, block, at, out[b]);
    }
}

}  // namespace

void code(const Columns& c, const std::int16_t* const* deltas, const int* at, int count, CodedBlock& out)
{
    if (count == 1)
        codeAvx2<1>(c, deltas, at, out);
    else
        codeAvx2<2>(c, deltas, at, out);
}

void codeRow(const Columns& c, const std::int16_t* const* deltas, const int* at, int count, int first, int blocks,
             CodedBlock* out)
{
    if (count == 1)
        codeRowAvx2<1>(c, deltas, at, first, blocks, out);
    else
        codeRowAvx2<2>(c, deltas, at, first, blocks, out);
}

}  // namespace layers::avx2
