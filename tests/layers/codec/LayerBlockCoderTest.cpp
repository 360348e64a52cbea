// The layer block coder against the full transform and quantiser.

#include "../../IsaPaths.h"

#include <jpeg/Isa.h>
#include <jpeg/JpegCodec.h>
#include <jpeg/ScanTestPlanes.h>
#include <layers/codec/LayerBlockCoder.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace scan_test;

// Each case compares the layer block coder with forwardDct followed by the Quantiser. The coder
// only sees the deltas of one or two rows, with every other row at the background value. Its two
// entry points, code and codeRow, must send the same coded block as the reference.
TEST(LayerBlockCoder, CodesEveryBlockOfOneOrTwoRowsAsTheFullTransformAndQuantiser)
{
    // Both components' white and tables; every row and pair of rows; samples anywhere, at the
    // extremes, and near white, where columns fall silent after quantising and the coder
    // skips them.
    const jpeg::EncoderPrelude prelude = jpeg::Encoder::prelude(16, 16);
    ASSERT_TRUE(prelude.plain);
    // A table of all 1s divides by 1, so no coefficient is silenced by quantising.
    std::array<std::uint16_t, 64> fine;
    fine.fill(1);
    struct Case {
        const char* name;
        std::uint8_t background;
        std::array<std::uint16_t, 64> table;
    };
    // The background is 255 for luma and 128 for chroma.
    const Case cases[] = {{"luma", 255, prelude.quantTables[0]},
                          {"chroma", 128, prelude.quantTables[1]},
                          {"quantiser of 1s", 255, fine}};
    // A fixed seed makes every run test the same blocks.
    std::mt19937 random(9);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const layers::LayerBlockCoder coder(c.background, c.table);
        const jpeg::Quantiser quantiser(c.table);
        // The loops cover every pair of rows with first <= second, 36 in all. When the two rows
        // are equal, count is 1.
        for (int first = 0; first < 8; ++first) {
            for (int second = first; second < 8; ++second) {
                const int count = first == second ? 1 : 2;
                const int at[2] = {first, second};
                // Rounds 0 to 3 alternate 0 and 255 along the row, rounds 4 to 23 stay within 15
                // of the background, and rounds 24 to 39 are fully random.
                for (int round = 0; round < 40; ++round) {
                    std::array<std::array<std::uint8_t, 8>, 8> block;
                    for (auto& row : block)
                        row.fill(c.background);
                    for (int i = 0; i < count; ++i) {
                        for (int x = 0; x < 8; ++x) {
                            // random() % 31 - 15 lies in -15 to 15, then it is clamped to 0 to
                            // 255.
                            const int near = int(c.background) + int(random() % 31) - 15;
                            block[std::size_t(at[i])][std::size_t(x)] =
                                round < 4    ? std::uint8_t((x + i + round) % 2 ? 255 : 0)
                                : round < 24 ? std::uint8_t(std::clamp(near, 0, 255))
                                             : std::uint8_t(random());
                        }
                    }
                    std::array<const std::uint8_t*, 8> rows;
                    for (int r = 0; r < 8; ++r)
                        rows[std::size_t(r)] = block[std::size_t(r)].data();
                    jpeg::DctBlock dct, quantised;
                    jpeg::forwardDct(rows.data(), 0, dct);
                    jpeg::CodedBlock expected;
                    // The reference quantises the DCT into quantised and then builds the expected
                    // coded block from it.
                    jpeg::toCodedBlock(quantised, quantiser.quantise(dct, quantised), expected);

                    // Every instruction set the machine supports must give the same result.
                    forEachIsa([&] {
                        std::array<std::array<std::int16_t, 8>, 2> deltas;
                        const std::int16_t* given[2];
                        for (int i = 0; i < count; ++i) {
                            coder.rowDeltas(rows[std::size_t(at[i])], 1, deltas[std::size_t(i)].data());
                            given[i] = deltas[std::size_t(i)].data();
                        }
                        jpeg::CodedBlock ours, ofRow;
                        coder.code(given, at, count, ours);
                        coder.codeRow(given, at, count, 0, 1, &ofRow);
                        ASSERT_EQ(sent(ours), sent(expected)) << "rows " << first << ", " << second << ", round " << round;
                        ASSERT_EQ(sent(ofRow), sent(expected)) << "rows " << first << ", " << second << ", round " << round;
                    });
                }
            }
        }
    }
}

// The test computes the deltas of a 37-block row once with the Plain instruction set as reference.
// Under each instruction set, the whole row must match that reference, and each block taken alone
// must match its own 8-sample slice.
TEST(LayerBlockCoder, RowDeltasOfAWholeRowAreEachBlocksOwn)
{
    // A row of many blocks at once, as a layer's carried row comes; the vector code takes the
    // blocks in turn and must not mix neighbours.
    const jpeg::EncoderPrelude prelude = jpeg::Encoder::prelude(16, 16);
    const layers::LayerBlockCoder coder(255, prelude.quantTables[0]);
    std::mt19937 random(4);
    std::vector<std::uint8_t> row(8 * 37);
    for (std::uint8_t& sample : row)
        sample = std::uint8_t(random());
    std::vector<std::int16_t> plain(row.size());
    {
        const jpeg::IsaOverride chosen(jpeg::Isa::Plain);
        coder.rowDeltas(row.data(), 37, plain.data());
    }
    forEachIsa([&] {
        std::vector<std::int16_t> whole(row.size());
        coder.rowDeltas(row.data(), 37, whole.data());
        EXPECT_EQ(whole, plain);
        // For each block b, the slice compared starts at sample 8 * b of the whole-row result.
        for (int b = 0; b < 37; ++b) {
            std::array<std::int16_t, 8> alone;
            coder.rowDeltas(row.data() + 8 * b, 1, alone.data());
            EXPECT_TRUE(std::equal(alone.begin(), alone.end(), whole.begin() + 8 * b)) << "block " << b;
        }
    });
}

}  // namespace
