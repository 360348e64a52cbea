#pragma once

#include <array>
#include <cstdint>

/// libjpeg's forward transform and quantiser for our own layer file encoder, held to the
/// library's results exactly: jfdctint.c's accurate integer DCT (which the library's SIMD
/// versions reproduce) and jcdctmgr.c's rounding quantiser.
namespace jpeg {

/// One block's transform in natural order, scaled up by 8 as the library leaves it for its
/// quantiser.
using DctBlock = std::array<std::int16_t, 64>;

/// jcdctmgr.c forward_DCT with jpeg_fdct_islow: the samples rows[0..7][column .. column + 7],
/// centred on 128.
void forwardDct(const std::uint8_t* const* rows, int column, DctBlock& out);

/// The same transform for blocks made mostly of one flat row: layer pictures hold at most a
/// carried row or two per block, the rest white. The transform is linear up to its last
/// rounding, so the flat rows are worked out once and each other row adds its own share.
class SparseForwardDct {
public:
    /// `background`: the sample value of the flat rows (255 for white luma, 128 for chroma).
    explicit SparseForwardDct(std::uint8_t background);

    /// forwardDct's result. Returns how many rows differ from the flat one (0: `out` is the
    /// flat block's transform).
    int transform(const std::uint8_t* const* rows, int column, DctBlock& out) const;
    /// The same when the caller knows which rows may differ: bit r of `differing` for row r.
    /// Every other row must be flat; a row in the mask may be flat too.
    int transform(const std::uint8_t* const* rows, int column, unsigned differing, DctBlock& out) const;
    /// Whether `width` samples from `row` on are all the flat value.
    bool isFlat(const std::uint8_t* row, int width) const;

private:
    std::uint64_t m_flatRow = 0;  // eight background samples as one word
    std::array<std::int32_t, 8> m_flatRowDct{};
    DctBlock m_flatBlock{};
};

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

/// Natural (row by row) index of zigzag position k.
extern const std::array<std::uint8_t, 64> kNaturalOrder;

}  // namespace jpeg
