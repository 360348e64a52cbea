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

/// The whole way from samples to quantised coefficients for the blocks of a layer: flat but
/// for a row or two. The transform is linear up to its last rounding, so the first pass of
/// such a row is worked out once for the whole row (rowDeltas), and each column of a block
/// then takes a multiplication per coefficient and row, with the rounding and quantising
/// forwardDct and Quantiser do: exactly their results. A column whose deltas are too small to
/// leave anything after quantising is not worked out at all.
class SparseBlockCoder {
public:
    static constexpr int kMaxRows = 2;

    /// `background`: the flat rows' sample value; `table`: the quantisation table, natural
    /// order, entries 1 to 255.
    SparseBlockCoder(std::uint8_t background, const std::array<std::uint16_t, 64>& table);

    /// Eight values for each of `blocks` blocks of `row`: their first pass less the flat row's.
    void rowDeltas(const std::uint8_t* row, int blocks, std::int16_t* out) const;
    /// The same without vector instructions, as on a processor without AVX2.
    void rowDeltasPlainly(const std::uint8_t* row, int blocks, std::int16_t* out) const;
    /// A block whose rows at[0 .. count - 1] (count <= kMaxRows, distinct) have the given
    /// rowDeltas and whose other rows are flat.
    void code(const std::int16_t* const* deltas, const int* at, int count, CodedBlock& out) const;
    /// code() for `blocks` blocks of a row of blocks, from block `first` on: deltas[i] holds
    /// row at[i]'s rowDeltas from the row's block 0 on.
    void codeRow(const std::int16_t* const* deltas, const int* at, int count, int first, int blocks,
                 CodedBlock* out) const;
    /// The same without vector instructions, as on a processor without AVX2.
    void codePlainly(const std::int16_t* const* deltas, const int* at, int count, CodedBlock& out) const;

    /// The tables, column by column (entry 8v + u).
    struct Columns {
        alignas(32) std::array<std::array<std::int32_t, 8>, 8> impulse{};  // [r][u]: row r's impulse, second pass
        alignas(32) std::array<std::int32_t, 8> descale{};                 // [u]: the second pass's shift
        alignas(32) std::array<std::int32_t, 64> bias{};        // the flat rows' share plus the rounding
        alignas(32) std::array<std::int32_t, 64> correction{};  // the quantiser's, as Quantiser's
        alignas(32) std::array<std::int32_t, 64> reciprocal{};
        alignas(32) std::array<std::int32_t, 64> shift{};       // the whole shift after multiplying
        // A column v > 0 quantises to zeros when its row's |delta| is at most quietOne[r][v],
        // or the two rows' |delta| sum at most quietTwo[v].
        alignas(32) std::array<std::array<std::int32_t, 8>, 8> quietOne{};
        alignas(32) std::array<std::int32_t, 8> quietTwo{};
    };

private:
    std::array<std::int32_t, 8> m_flatRowDct{};
    Columns m_columns;
};

/// Natural (row by row) index of zigzag position k.
extern const std::array<std::uint8_t, 64> kNaturalOrder;

}  // namespace jpeg
