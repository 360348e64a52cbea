/*
 * Carries out libjpeg's accurate integer forward DCT, its rounding quantiser and the step that
 * readies a block for the Huffman writer. forwardDct runs rowPass on each of eight rows into a
 * work array, then butterfly down each column, and columnResult scales the result. Quantiser turns
 * each table entry into a reciprocal, a correction and a scale once; quantise then divides sixteen
 * coefficients a step with SSE2 and builds the zigzag mask of nonzero AC coefficients from
 * kRowMasks. toCodedBlock takes that mask and the quantised block as the writer's CodedBlock.
 */
#include "ForwardDct.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include <immintrin.h>

namespace jpeg {

using namespace dct;

const std::array<std::uint8_t, 64> kNaturalOrder = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

namespace {

// The second pass's last step, for output row u.
inline std::int16_t columnResult(std::int32_t raw, int u)
{
    // Outputs 0 and 4 are plain sums with no 13-bit constant in them, so only the pass-one bits
    // are removed.
    return std::int16_t(u % 4 == 0 ? descale(raw, kPass1Bits) : descale(raw, kConstBits + kPass1Bits));
}

}  // namespace

namespace dct {

Impulses::Impulses()
{
    for (int r = 0; r < 8; ++r) {
        std::int32_t column[8] = {};
        column[r] = 1;
        // Fills row r of kImpulses with the unscaled butterfly output for a unit input at position
        // r.
        butterfly(column, 1, at[r]);
    }
}
const Impulses kImpulses;

ZigzagMasks::ZigzagMasks(int groupStep, int bitStep)
{
    std::uint8_t zigzagOf[64];
    // Inverts kNaturalOrder, giving the zigzag position of each natural index.
    for (int k = 0; k < 64; ++k)
        zigzagOf[kNaturalOrder[std::size_t(k)]] = std::uint8_t(k);
    for (int g = 0; g < 8; ++g) {
        for (int b = 0; b < 256; ++b) {
            of[g][b] = 0;
            for (int i = 0; i < 8; ++i) {
                // For example, kRowMasks.of[0][3] names natural positions 0 and 1, zigzag 0 and 1,
                // so the mask is 0b11.
                if (b >> i & 1)
                    of[g][b] |= std::uint64_t(1) << zigzagOf[g * groupStep + i * bitStep];
            }
        }
    }
}
const ZigzagMasks kRowMasks(8, 1);
const ZigzagMasks kColumnMasks(1, 8);

Reciprocal reciprocalOf(std::uint16_t entry)
{
    const std::uint32_t divisor = std::uint32_t(entry) << 3;
    const int b = std::bit_width(divisor) - 1;
    int r = 16 + b;
    std::uint32_t reciprocal = (1u << r) / divisor;
    const std::uint32_t remainder = (1u << r) % divisor;
    std::uint32_t correction = divisor / 2;
    // Entry 1: divisor 8, r 19, 2^19 / 8 = 65536 exactly, which would not fit 16 bits; halving
    // gives reciprocal 32768, shift 18, correction 4, so the quotient is (|x| + 4) / 8.
    if (remainder == 0) {
        reciprocal >>= 1;
        --r;
    } else if (remainder <= divisor / 2) {
        ++correction;
    } else {
        ++reciprocal;
    }
    return {reciprocal, correction, r};
}

}  // namespace dct

void forwardDct(const std::uint8_t* const* rows, int column, DctBlock& out)
{
    std::int32_t work[64];
    for (int r = 0; r < 8; ++r)
        rowPass(rows[r] + column, work + 8 * r);
    for (int v = 0; v < 8; ++v) {
        std::int32_t raw[8];
        butterfly(work + v, 8, raw);
        for (int u = 0; u < 8; ++u)
            out[std::size_t(8 * u + v)] = columnResult(raw[u], u);
    }
}

Quantiser::Quantiser(const std::array<std::uint16_t, 64>& table)
{
    for (std::size_t n = 0; n < 64; ++n) {
        const Reciprocal divisor = reciprocalOf(table[n]);
        m_reciprocal[n] = std::uint16_t(divisor.reciprocal);
        m_correction[n] = std::uint16_t(divisor.correction);
        // Shifts run from 18 to 26 for entries 1 to 255, so the scale 2^(32 - shift) fits 16 bits,
        // and two high-half multiplications shift right by the whole shift.
        m_scale[n] = std::uint16_t(1u << (32 - divisor.shift));
    }
}

std::uint64_t Quantiser::quantise(const DctBlock& block, DctBlock& quantised) const
{
    const __m128i zero = _mm_setzero_si128();
    std::uint64_t nonzero = 0;
    for (int i = 0; i < 64; i += 16) {
        __m128i results[2];
        for (int half = 0; half < 2; ++half) {
            const int at = i + 8 * half;
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block.data() + at));
            const __m128i sign = _mm_srai_epi16(x, 15);
            const __m128i magnitude = _mm_sub_epi16(_mm_xor_si128(x, sign), sign);
            __m128i q = _mm_add_epi16(magnitude, _mm_load_si128(reinterpret_cast<const __m128i*>(m_correction.data() + at)));
            q = _mm_mulhi_epu16(q, _mm_load_si128(reinterpret_cast<const __m128i*>(m_reciprocal.data() + at)));
            q = _mm_mulhi_epu16(q, _mm_load_si128(reinterpret_cast<const __m128i*>(m_scale.data() + at)));
            results[half] = _mm_cmpeq_epi16(q, zero);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(quantised.data() + at), _mm_sub_epi16(_mm_xor_si128(q, sign), sign));
        }
        // Each bit of zeros belongs to one coefficient: the low byte covers natural row i / 8, the
        // high byte the next row.
        const unsigned zeros = unsigned(_mm_movemask_epi8(_mm_packs_epi16(results[0], results[1])));
        const unsigned set = ~zeros & 0xFFFF;
        nonzero |= kRowMasks.of[i / 8][set & 0xFF] | kRowMasks.of[i / 8 + 1][set >> 8];
    }
    // Bit 0 is the DC coefficient, which the mask leaves out.
    return nonzero & ~std::uint64_t(1);
}

const std::array<std::uint8_t, 64> kColumnOrder = [] {
    std::array<std::uint8_t, 64> order{};
    for (std::size_t k = 0; k < 64; ++k)
        order[k] = std::uint8_t(kNaturalOrder[k] % 8 * 8 + kNaturalOrder[k] / 8);
    return order;
}();

std::uint32_t CodedBlock::codedAc(int value)
{
    const int size = std::bit_width(unsigned(value < 0 ? -value : value));
    // -3 gives size 2 and bits (-4) & 3 = 0; 5 gives size 3 and bits 5; 0 gives 0.
    return std::uint32_t(size) << 16 | (std::uint32_t(value - (value < 0)) & ((1u << size) - 1));
}

void toCodedBlock(const DctBlock& quantised, std::uint64_t nonzero, CodedBlock& out)
{
    out.dc = quantised[0];
    for (std::size_t n = 1; n < 64; ++n)
        out.ac[n % 8 * 8 + n / 8] = CodedBlock::codedAc(quantised[n]);
    out.nonzero = nonzero;
}

}  // namespace jpeg
