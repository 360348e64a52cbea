#pragma once

#include <array>
#include <cstdint>

/// libjpeg's forward transform and quantiser, held to the library's results exactly: jfdctint.c's accurate integer DCT (which the library's SIMD
/// versions reproduce) and jcdctmgr.c's rounding quantiser.
namespace jpeg {

/// One block's transform in natural order, scaled up by 8 as the library leaves it for its
/// quantiser.
using DctBlock = std::array<std::int16_t, 64>;

/// jcdctmgr.c forward_DCT with jpeg_fdct_islow: the samples rows[0..7][column .. column + 7],
/// centred on 128.
void forwardDct(const std::uint8_t* const* rows, int column, DctBlock& out);

/// jcdctmgr.c quantize with the divisors it makes of a quantisation table for the integer
/// DCT (8 x each entry): a coefficient divided with rounding half away from zero.
class Quantiser {
public:
    /// `table` in natural order, entries 1 to 255 (baseline).
    explicit Quantiser(const std::array<std::uint16_t, 64>& table);

    /// Quantises `block` into `quantised`, still in natural order. Returns a mask with bit k set
    /// for each zigzag position k >= 1 (an AC coefficient in coding order) that is not zero.
    std::uint64_t quantise(const DctBlock& block, DctBlock& quantised) const;

private:
    // In natural order. The quotient is ((|x| + correction) x reciprocal) >> 16 >> the rest of
    // the shift, done as a multiplication by 2^(16 - rest) keeping the high half.
    alignas(16) std::array<std::uint16_t, 64> m_reciprocal{};
    alignas(16) std::array<std::uint16_t, 64> m_correction{};
    alignas(16) std::array<std::uint16_t, 64> m_scale{};
};

/// One block's quantised coefficients as the Huffman writer takes them: each AC coefficient as
/// its size in bits and the bits that send its value, column by column, and which are not zero
/// in coding (zigzag) order.
struct CodedBlock {
    // size << 16 | value bits of the coefficient at row u, column v: entry 8v + u. Only the
    // entries `nonzero` names need be set.
    alignas(32) std::array<std::uint32_t, 64> ac{};
    int dc = 0;
    // Bit k set for each zigzag position k >= 1 whose coefficient is not zero.
    std::uint64_t nonzero = 0;

    /// Size and value bits of a coefficient: a negative value is sent as value - 1 in its
    /// size's bits (its one's complement).
    static std::uint32_t codedAc(int value);
};

/// The entry of CodedBlock::ac for zigzag position k.
extern const std::array<std::uint8_t, 64> kColumnOrder;

/// From Quantiser::quantise's results.
void toCodedBlock(const DctBlock& quantised, std::uint64_t nonzero, CodedBlock& out);

/// The transform's and the quantiser's pieces, for coders that work part of the transform out
/// once for many blocks and must still give forwardDct's and Quantiser's results.
namespace dct {

// jfdctint.c: 13-bit constants, 2 extra bits kept between the passes.
constexpr int kConstBits = 13;
constexpr int kPass1Bits = 2;

// The butterfly both passes share, up to the final scaling: out[u] for the eight inputs
// in[0], in[stride], ... Every step before the scaling is exact integer arithmetic.
inline void butterfly(const std::int32_t* in, int stride, std::int32_t* out)
{
    const std::int32_t d0 = in[0], d1 = in[stride], d2 = in[2 * stride], d3 = in[3 * stride];
    const std::int32_t d4 = in[4 * stride], d5 = in[5 * stride], d6 = in[6 * stride], d7 = in[7 * stride];
    std::int32_t tmp0 = d0 + d7, tmp7 = d0 - d7, tmp1 = d1 + d6, tmp6 = d1 - d6;
    std::int32_t tmp2 = d2 + d5, tmp5 = d2 - d5, tmp3 = d3 + d4, tmp4 = d3 - d4;

    const std::int32_t tmp10 = tmp0 + tmp3, tmp13 = tmp0 - tmp3, tmp11 = tmp1 + tmp2, tmp12 = tmp1 - tmp2;
    out[0] = tmp10 + tmp11;
    out[4] = tmp10 - tmp11;
    std::int32_t z1 = (tmp12 + tmp13) * 4433;  // FIX_0_541196100
    out[2] = z1 + tmp13 * 6270;                // FIX_0_765366865
    out[6] = z1 - tmp12 * 15137;               // FIX_1_847759065

    z1 = tmp4 + tmp7;
    std::int32_t z2 = tmp5 + tmp6, z3 = tmp4 + tmp6, z4 = tmp5 + tmp7;
    const std::int32_t z5 = (z3 + z4) * 9633;  // FIX_1_175875602
    tmp4 *= 2446;                              // FIX_0_298631336
    tmp5 *= 16819;                             // FIX_2_053119869
    tmp6 *= 25172;                             // FIX_3_072711026
    tmp7 *= 12299;                             // FIX_1_501321110
    z1 *= -7373;                               // FIX_0_899976223
    z2 *= -20995;                              // FIX_2_562915447
    z3 *= -16069;                              // FIX_1_961570560
    z4 *= -3196;                               // FIX_0_390180644
    z3 += z5;
    z4 += z5;
    out[7] = tmp4 + z1 + z3;
    out[5] = tmp5 + z2 + z4;
    out[3] = tmp6 + z2 + z3;
    out[1] = tmp7 + z1 + z4;
}

inline std::int32_t descale(std::int32_t x, int n) { return (x + (1 << (n - 1))) >> n; }

// The first pass over one row of centred samples.
inline void rowPass(const std::uint8_t* samples, std::int32_t* out)
{
    std::int32_t centred[8];
    for (int i = 0; i < 8; ++i)
        centred[i] = std::int32_t(samples[i]) - 128;
    std::int32_t raw[8];
    butterfly(centred, 1, raw);
    for (int u = 0; u < 8; ++u)
        out[u] = (u % 4 == 0) ? raw[u] * (1 << kPass1Bits) : descale(raw[u], kConstBits - kPass1Bits);
}

/// What the second pass makes, before its scaling, of a column that is 1 at row r and 0
/// elsewhere: at[r][u].
struct Impulses {
    std::int32_t at[8][8];
    Impulses();
};
extern const Impulses kImpulses;

/// of[g][b]: the zigzag positions, as a mask in coding order, of the natural positions
/// g * groupStep + i * bitStep for the bits i set in b.
struct ZigzagMasks {
    std::uint64_t of[8][256];
    ZigzagMasks(int groupStep, int bitStep);
};
extern const ZigzagMasks kRowMasks;     // the natural positions 8i .. 8i + 7
extern const ZigzagMasks kColumnMasks;  // rows u of column v

/// jcdctmgr.c compute_reciprocal with 16-bit DCT elements for a divisor of 8 x a table entry:
/// the quotient comes out as ((|x| + correction) x reciprocal) >> shift, which equals |x| /
/// divisor rounded.
struct Reciprocal {
    std::uint32_t reciprocal, correction;
    int shift;
};
Reciprocal reciprocalOf(std::uint16_t entry);

}  // namespace dct

/// Natural (row by row) index of zigzag position k.
extern const std::array<std::uint8_t, 64> kNaturalOrder;

}  // namespace jpeg
