/*
 * Codes 8x8 blocks that are flat background except for one or two rows, taking AVX2 kernels or
 * plain loops as jpeg::isa() says. The constructor precomputes, for each coefficient 8v + u, the
 * flat rows' share plus rounding, the quantiser's terms, and thresholds below which a column
 * quantises to zero. rowDeltas stores each row's first pass less the flat row's. Then code or
 * codeRow adds each delta times its row's second-pass impulse to that bias, descales and
 * quantises.
 */
#include "LayerBlockCoder.h"

#include "LayerBlockCoderAvx2.h"

#include <jpeg/Isa.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>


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
            // Entries are laid out as 8v + u, but the table is in natural order, so this entry's
            // divisor is read at 8u + v.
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
            // Worked case: with least 3 and a descale of 13, room is (2 << 13) - 1 = 16383. Any
            // |p| up to that descales to at most 2 and quantises to 0. With least 1, room is -1, a
            // threshold every magnitude exceeds.
            std::int64_t largest = 0;
            for (int r = 0; r < 8; ++r) {
                const std::int64_t k = std::abs(c.impulse[std::size_t(r)][std::size_t(u)]);
                largest = std::max(largest, k);
                if (k != 0)
                    quietOne[std::size_t(r)] = std::min(quietOne[std::size_t(r)], room < 0 ? -1 : room / k);
            }
            // Two rows add at most (|d0| + |d1|) times the largest impulse of any row, so quietTwo
            // bounds the delta sum by room / largest.
            quietTwo = std::min(quietTwo, room < 0 ? -1 : room / largest);
        }
        for (int r = 0; r < 8; ++r)
            c.quietOne[std::size_t(r)][std::size_t(v)] = v == 0 ? -1 : std::int32_t(quietOne[std::size_t(r)]);
        c.quietTwo[std::size_t(v)] = v == 0 ? -1 : std::int32_t(quietTwo);
    }
}

namespace {

// The first pass as the AVX2 row deltas take it (LayerBlockCoderAvx2.h). It is exact: the
// butterfly is linear up to the last rounding.
avx2::FirstPass makeFirstPass()
{
    avx2::FirstPass pass{};
    // A unit sample through butterfly reads off its weight in each output u. Weights are
    // interleaved in pairs of samples 2j and 2j + 1, so one _mm256_madd_epi16 sums a pair.
    for (int i = 0; i < 8; ++i) {
        std::int32_t sample[8] = {};
        sample[i] = 1;
        std::int32_t raw[8];
        butterfly(sample, 1, raw);
        for (int u = 0; u < 8; ++u)
            pass.weights[i / 2][2 * u + i % 2] = std::int16_t(u % 4 == 0 ? raw[u] * (1 << kPass1Bits) : raw[u]);
    }
    for (int u = 0; u < 8; ++u) {
        pass.shift[u] = u % 4 == 0 ? 0 : kConstBits - kPass1Bits;
        pass.round[u] = u % 4 == 0 ? 0 : 1 << (pass.shift[u] - 1);
    }
    return pass;
}
const avx2::FirstPass kFirstPass = makeFirstPass();

}  // namespace

void LayerBlockCoder::rowDeltas(const std::uint8_t* row, int blocks, std::int16_t* out) const
{
    if (jpeg::isa() == jpeg::Isa::Avx2)
        avx2::rowDeltas(kFirstPass, row, blocks, m_flatRowDct.data(), out);
    else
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

void LayerBlockCoder::codeRow(const std::int16_t* const* deltas, const int* at, int count, int first, int blocks,
                               CodedBlock* out) const
{
    // A count of 0 takes the plain path, because the AVX2 kernels read deltas[0] and at[0]; that
    // path yields the flat block from bias alone.
    if (jpeg::isa() == jpeg::Isa::Avx2 && count > 0) {
        avx2::codeRow(m_columns, deltas, at, count, first, blocks, out);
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
    if (jpeg::isa() == jpeg::Isa::Avx2 && count > 0)
        avx2::code(m_columns, deltas, at, count, out);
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
            // Unlike the AVX2 kernel, every column is worked out here, and the quiet thresholds
            // are not consulted.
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
    // DC also goes to out.dc, and bit 0 is cleared from the mask.
    out.nonzero = nonzero & ~std::uint64_t(1);
}

}  // namespace layers
