/*
 * Computes chosen output rows of a block's accurate integer inverse DCT, and declines wherever the
 * library's SIMD and C versions could disagree. Both entry points pick the AVX2 versions when
 * isa() reports AVX2, and otherwise run the SSE2 row transform once per row. DctMultipliers
 * precomputes per-coefficient bounds that both paths check before multiplying. Without SSE2 both
 * entry points return false, so every block goes to the library.
 */
#include "InverseDct.h"

#include "Avx2.h"
#include "InverseDctWeights.h"
#include "Isa.h"

#include <bit>
#include <cstdlib>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace jpeg {

using namespace idct;

DctMultipliers::DctMultipliers(const std::array<std::int16_t, 64>& multipliers) : m_values(multipliers)
{
    // The bound is kMaxCoefficient divided by the multiplier's magnitude, in integer division. A
    // multiplier of -3 therefore gets the same bounds as 3. A multiplier of 0 gets 32767, which no
    // 16-bit coefficient exceeds.
    for (std::size_t i = 0; i < multipliers.size(); ++i) {
        const int multiplier = std::abs(int(multipliers[i]));
        m_highest[i] = std::int16_t(multiplier == 0 ? 32767 : kMaxCoefficient / multiplier);
        m_lowest[i] = std::int16_t(-m_highest[i]);
    }
}

#if defined(__SSE2__)

namespace {

// Each 32-bit lane that lies beyond [lowest, highest] becomes all ones, so OR-ing the result into
// `bad` and testing it with movemask catches any lane.
inline __m128i outside(__m128i values, std::int32_t lowest, std::int32_t highest)
{
    return _mm_or_si128(_mm_cmpgt_epi32(values, _mm_set1_epi32(highest)), _mm_cmplt_epi32(values, _mm_set1_epi32(lowest)));
}

// x86-64's baseline: the plain row transform.
bool inverseDctRowSse2(const std::int16_t* coefficients, const DctMultipliers& multipliers, int row, std::uint8_t* out)
{
    // These are aligned loads, so the coefficients and the three multiplier arrays must be 16-byte
    // aligned; their alignas(32) meets this.
    const auto row8 = [](const std::int16_t* values, int i) { return _mm_load_si128(reinterpret_cast<const __m128i*>(values + 8 * i)); };
    __m128i bad = _mm_setzero_si128();

    // Pass 1, down the eight columns at once: column c's output `row` is the sum of its inputs
    // weighted by their shares of that output, two input rows to a multiply-add.
    __m128i low = _mm_setzero_si128();   // columns 0..3
    __m128i high = _mm_setzero_si128();  // columns 4..7
    for (int i = 0; i < 8; i += 2) {
        const __m128i a = row8(coefficients, i);
        const __m128i b = row8(coefficients, i + 1);
        // The bounds are checked before _mm_mullo_epi16, which keeps only the low 16 bits of each
        // product; an oversized product would otherwise wrap without trace.
        bad = _mm_or_si128(bad, _mm_or_si128(_mm_cmpgt_epi16(a, row8(multipliers.highest(), i)),
                                             _mm_cmplt_epi16(a, row8(multipliers.lowest(), i))));
        bad = _mm_or_si128(bad, _mm_or_si128(_mm_cmpgt_epi16(b, row8(multipliers.highest(), i + 1)),
                                             _mm_cmplt_epi16(b, row8(multipliers.lowest(), i + 1))));
        const __m128i da = _mm_mullo_epi16(a, row8(multipliers.values(), i));
        const __m128i db = _mm_mullo_epi16(b, row8(multipliers.values(), i + 1));
        const __m128i weights = _mm_load_si128(reinterpret_cast<const __m128i*>(kRowWeights.of[row][i / 2]));
        // Unpacking interleaves rows i and i + 1 column by column (a0 b0 a1 b1 …), so each madd
        // lane adds both rows' weighted terms for one column into one 32-bit sum.
        low = _mm_add_epi32(low, _mm_madd_epi16(_mm_unpacklo_epi16(da, db), weights));
        high = _mm_add_epi32(high, _mm_madd_epi16(_mm_unpackhi_epi16(da, db), weights));
    }
    const __m128i pass1Round = _mm_set1_epi32(1 << (kPass1Shift - 1));
    low = _mm_srai_epi32(_mm_add_epi32(low, pass1Round), kPass1Shift);
    high = _mm_srai_epi32(_mm_add_epi32(high, pass1Round), kPass1Shift);
    // _mm_packs_epi32 saturates to 16 bits, so a workspace value beyond kMaxWorkspace would part
    // from the C result; such a row is declined.
    bad = _mm_or_si128(bad, _mm_or_si128(outside(low, -kMaxWorkspace, kMaxWorkspace), outside(high, -kMaxWorkspace, kMaxWorkspace)));
    const __m128i workspace = _mm_packs_epi32(low, high);

    // Pass 2 along the row: output j sums the eight workspace values with weights [.][j].
    low = _mm_setzero_si128();   // outputs 0..3
    high = _mm_setzero_si128();  // outputs 4..7
    // Shuffle 0x00 repeats workspace values 0 and 1 in every lane, 0x55 values 2 and 3, and so on,
    // so each madd adds two workspace terms to every output.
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
    // All checks gather in `bad`, so a failure in either pass writes nothing to `out`.
    if (_mm_movemask_epi8(bad) != 0)
        return false;

    // Adding 128 re-centres the samples; packs and packus then clamp them to 0..255 before the
    // eight-byte store.
    const __m128i centre = _mm_set1_epi32(128);
    const __m128i samples = _mm_packs_epi32(_mm_add_epi32(low, centre), _mm_add_epi32(high, centre));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(samples, samples));
    return true;
}

}  // namespace

bool inverseDctRow(const std::int16_t* coefficients, const DctMultipliers& multipliers, int row, std::uint8_t* out)
{
    if (isa() == Isa::Avx2)
        return avx2::inverseDctRow(coefficients, multipliers, row, out);
    return inverseDctRowSse2(coefficients, multipliers, row, out);
}

bool inverseDctRows(const std::int16_t* coefficients, const DctMultipliers& multipliers, unsigned wanted,
                    std::uint8_t* const* rows, int column)
{
    if (isa() == Isa::Avx2)
        return avx2::inverseDctRows(coefficients, multipliers, wanted, rows, column);
    // Clearing the lowest set bit each time visits rows in rising order: wanted 0b1010 does row 1,
    // then row 3. A row declined here leaves earlier rows already written.
    for (; wanted != 0; wanted &= wanted - 1) {
        const int row = std::countr_zero(wanted);
        if (!inverseDctRowSse2(coefficients, multipliers, row, rows[row] + column))
            return false;
    }
    return true;
}

#else

bool inverseDctRows(const std::int16_t*, const DctMultipliers&, unsigned, std::uint8_t* const*, int) { return false; }
bool inverseDctRow(const std::int16_t*, const DctMultipliers&, int, std::uint8_t*) { return false; }

#endif

}  // namespace jpeg
