#pragma once

#include <array>
#include <cstdint>

/// One output row of libjpeg's accurate integer inverse DCT (jidctint.c jpeg_idct_islow), for a
/// caller that needs one row of a block rather than all eight.
///
/// The library picks a SIMD version of that transform where the processor has one; it works in
/// 16-bit lanes and saturates where the C version wraps, so the two agree only while the
/// numbers stay small. inverseDctRow gives their common result and declines (returns false and
/// writes nothing) wherever they could part; the caller then leaves the block to the library.
/// Photographs never come near those limits.
namespace jpeg {

/// A component's quantisation multipliers, natural order, as libjpeg's dct_table holds them.
class DctMultipliers {
public:
    DctMultipliers() = default;
    explicit DctMultipliers(const std::array<std::int16_t, 64>& multipliers);

    const std::int16_t* values() const { return m_values.data(); }
    /// Per coefficient, the largest magnitude its multiplier does not take past the
    /// transform's 16-bit limits, and its negative.
    const std::int16_t* highest() const { return m_highest.data(); }
    const std::int16_t* lowest() const { return m_lowest.data(); }

private:
    alignas(32) std::array<std::int16_t, 64> m_values{};
    alignas(32) std::array<std::int16_t, 64> m_highest{};
    alignas(32) std::array<std::int16_t, 64> m_lowest{};
};

/// Row `row` (0..7) of the block's output: `coefficients` are its 64 in natural order, 32-byte
/// aligned. Writes 8 samples, or returns false. Takes the instruction set isa() gives.
bool inverseDctRow(const std::int16_t* coefficients, const DctMultipliers& multipliers, int row, std::uint8_t* out);

/// The rows of the block that `wanted` names (bit r: row r) into rows[r] + column, with the
/// checks and dequantisation shared; the same results as inverseDctRow for each. False when a
/// row is declined, after writing any number of the others.
bool inverseDctRows(const std::int16_t* coefficients, const DctMultipliers& multipliers, unsigned wanted,
                    std::uint8_t* const* rows, int column);

}  // namespace jpeg
