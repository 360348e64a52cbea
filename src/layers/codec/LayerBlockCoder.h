#pragma once

#include <jpeg/ForwardDct.h>

#include <array>
#include <cstdint>

namespace layers {

/// The whole way from samples to quantised coefficients for the blocks of a layer: flat but
/// for a row or two. The transform is linear up to its last rounding, so the first pass of
/// such a row is worked out once for the whole row (rowDeltas), and each column of a block
/// then takes a multiplication per coefficient and row, with the rounding and quantising
/// jpeg::forwardDct and jpeg::Quantiser do: exactly their results. A column whose deltas are
/// too small to leave anything after quantising is not worked out at all. Takes the instruction
/// set jpeg::isa() gives.
class LayerBlockCoder {
public:
    static constexpr int kMaxRows = 2;

    /// `background`: the flat rows' sample value; `table`: the quantisation table, natural
    /// order, entries 1 to 255.
    LayerBlockCoder(std::uint8_t background, const std::array<std::uint16_t, 64>& table);

    /// Eight values for each of `blocks` blocks of `row`: their first pass less the flat row's.
    void rowDeltas(const std::uint8_t* row, int blocks, std::int16_t* out) const;
    /// A block whose rows at[0 .. count - 1] (count <= kMaxRows, distinct) have the given
    /// rowDeltas and whose other rows are flat.
    void code(const std::int16_t* const* deltas, const int* at, int count, jpeg::CodedBlock& out) const;
    /// code() for `blocks` blocks of a row of blocks, from block `first` on: deltas[i] holds
    /// row at[i]'s rowDeltas from the row's block 0 on.
    void codeRow(const std::int16_t* const* deltas, const int* at, int count, int first, int blocks,
                 jpeg::CodedBlock* out) const;

    /// The tables, column by column (entry 8v + u).
    struct Columns {
        alignas(32) std::array<std::array<std::int32_t, 8>, 8> impulse{};  // [r][u]: row r's impulse, second pass
        alignas(32) std::array<std::int32_t, 8> descale{};                 // [u]: the second pass's shift
        alignas(32) std::array<std::int32_t, 64> bias{};        // the flat rows' share plus the rounding
        alignas(32) std::array<std::int32_t, 64> correction{};  // the quantiser's, as jpeg::Quantiser's
        alignas(32) std::array<std::int32_t, 64> reciprocal{};
        alignas(32) std::array<std::int32_t, 64> shift{};       // the whole shift after multiplying
        // A column v > 0 quantises to zeros when its row's |delta| is at most quietOne[r][v],
        // or the two rows' |delta| sum at most quietTwo[v].
        alignas(32) std::array<std::array<std::int32_t, 8>, 8> quietOne{};
        alignas(32) std::array<std::int32_t, 8> quietTwo{};
    };

private:
    void rowDeltasPlainly(const std::uint8_t* row, int blocks, std::int16_t* out) const;
    void codePlainly(const std::int16_t* const* deltas, const int* at, int count, jpeg::CodedBlock& out) const;

    std::array<std::int32_t, 8> m_flatRowDct{};
    Columns m_columns;
};

}  // namespace layers
