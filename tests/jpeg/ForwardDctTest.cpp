// The forward transform and the quantiser against libjpeg's coefficients.

#include "ScanTestPlanes.h"

#include <jpeg/ForwardDct.h>
#include <jpeg/JpegCodec.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace scan_test;

TEST(ForwardDct, TransformAndQuantiserGiveLibjpegsCoefficients)
{
    // 64 x 48 is a whole number of 4:2:0 MCUs (16 x 16), so luma has 8 x 6 = 48 blocks and each
    // chroma plane 4 x 3 = 12, with no padding blocks.
    const int width = 64, height = 48;
    const jpeg::EncoderPrelude prelude = jpeg::Encoder::prelude(width, height);
    ASSERT_TRUE(prelude.plain);
    // Table 0 quantises luma and table 1 both chroma components, matching the c == 0 choice at the
    // quantise call below.
    const jpeg::Quantiser luma(prelude.quantTables[0]), chroma(prelude.quantTables[1]);
    for (Content content : {Content::Noise, Content::Extremes, Content::LayerRows, Content::WhiteSpans}) {
        SCOPED_TRACE(nameOf(content));
        const Planes planes = makePlanes(width, width / 2, height, content, 11);
        jpeg::Encoder library(width, height, jpeg::EncoderInput::Planes420);
        const auto coefficients = libraryCoefficients(encode(library, planes));
        ASSERT_EQ(coefficients[0].size(), 48u);
        ASSERT_EQ(coefficients[1].size(), 12u);
        for (int c = 0; c < 3; ++c) {
            const Plane& plane = c == 0 ? planes.luma : c == 1 ? planes.cb : planes.cr;
            const int blocksWide = int(plane[0].size()) / 8;
            for (std::size_t b = 0; b < coefficients[std::size_t(c)].size(); ++b) {
                // Blocks are taken row by row: in luma, 8 blocks wide, block 13 is row 1, column
                // 5, so it reads sample rows 8 to 15 from column 40.
                const int by = int(b) / blocksWide, bx = int(b) % blocksWide;
                std::array<const std::uint8_t*, 8> rows;
                for (int r = 0; r < 8; ++r)
                    rows[std::size_t(r)] = plane[std::size_t(8 * by + r)].data();
                jpeg::DctBlock full, quantised;
                jpeg::forwardDct(rows.data(), 8 * bx, full);
                (c == 0 ? luma : chroma).quantise(full, quantised);
                ASSERT_EQ(quantised, coefficients[std::size_t(c)][b]) << "component " << c << ", block " << b;
            }
        }
    }
}

TEST(Quantiser, DividesWithRoundingHalfAwayFromZero)
{
    // jcdctmgr.c divides by 8 x the table entry; every entry a baseline table can hold, every
    // value the transform of 8-bit samples can give.
    for (int q = 1; q <= 255; ++q) {
        std::array<std::uint16_t, 64> table;
        table.fill(std::uint16_t(q));
        const jpeg::Quantiser quantiser(table);
        const int divisor = 8 * q;
        // Runs of 64 consecutive values, starting every 64, cover each value from -16384 to 16447
        // once, all within int16_t.
        for (int first = -16384; first <= 16384; first += 64) {
            jpeg::DctBlock block, quantised;
            for (int i = 0; i < 64; ++i)
                block[std::size_t(i)] = std::int16_t(first + i);
            quantiser.quantise(block, quantised);
            for (int i = 0; i < 64; ++i) {
                const int x = first + i;
                // Halves round away from zero: with q 1 (divisor 8), x 4 gives 1, x -4 gives -1, x
                // 3 gives 0, and x -12 gives (12 + 4) / 8 = 2, so -2.
                const int expected = (std::abs(x) + divisor / 2) / divisor;
                ASSERT_EQ(quantised[std::size_t(i)], x < 0 ? -expected : expected) << "q " << q << ", x " << x;
            }
        }
    }
}

TEST(Quantiser, MasksTheNonzeroCoefficientsInCodingOrder)
{
    std::array<std::uint16_t, 64> table;
    table.fill(1);
    const jpeg::Quantiser quantiser(table);
    for (int k = 0; k < 64; ++k) {
        jpeg::DctBlock block{}, quantised;
        // kNaturalOrder maps zigzag position k to the block's row-major index; with every entry 1
        // the divisor is 8, so -80 quantises to a nonzero -10.
        block[jpeg::kNaturalOrder[std::size_t(k)]] = -80;
        // The returned mask has bit k set for a nonzero coefficient at zigzag k, and a nonzero DC
        // alone (k 0) gives an empty mask.
        EXPECT_EQ(quantiser.quantise(block, quantised), k == 0 ? 0 : std::uint64_t(1) << k) << "zigzag " << k;
    }
}

}  // namespace
