// Our layer scan coder against libjpeg's: the whole file.

#include <jpeg/ScanTestPlanes.h>
#include <layers/codec/LayerScanEncoder.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <jerror.h>

namespace {

using namespace scan_test;

TEST(LayerScanEncoder, WritesLibjpegsBytes)
{
    // Odd block counts bring dummy blocks on the right and below; extremes give long codes
    // and many 0xFF bytes to stuff.
    // 600 wide is several of the encoder's chunks of MCUs, the last one short, with a dummy
    // block at its end.
    const std::array<std::pair<int, int>, 10> sizes{{{1, 1}, {8, 8}, {15, 17}, {16, 16}, {17, 33}, {37, 37},
                                                     {100, 20}, {255, 3}, {130, 71}, {600, 40}}};
    for (const auto& [width, height] : sizes) {
        for (Content content : {Content::White, Content::Noise, Content::Extremes, Content::LayerRows,
                                Content::WhiteSpans}) {
            SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height) + ", " + nameOf(content));
            layers::LayerScanEncoder ours(width, height);
            ASSERT_FALSE(ours.usesLibrary());
            jpeg::Encoder library(width, height, jpeg::EncoderInput::Planes420);
            ASSERT_EQ(ours.lumaPlaneWidth(), library.lumaPlaneWidth());
            ASSERT_EQ(ours.chromaPlaneWidth(), library.chromaPlaneWidth());
            const int rows = (height + 15) / 16 * 16;
            const Planes planes = makePlanes(ours.lumaPlaneWidth(), ours.chromaPlaneWidth(), rows, content,
                                             unsigned(width * 1000 + height));
            EXPECT_EQ(encode(ours, planes), encode(library, planes));
        }
    }
}

TEST(LayerScanEncoder, LibraryCoderWritesTheSameFile)
{
    const Planes planes = makePlanes(40, 24, 48, Content::LayerRows, 7);
    layers::LayerScanEncoder ours(37, 45);
    layers::LayerScanEncoder library(37, 45, layers::LayerScanEncoder::Coder::Library);
    EXPECT_TRUE(library.usesLibrary());
    EXPECT_EQ(encode(ours, planes), encode(library, planes));
}

TEST(LayerScanEncoder, FinishingBeforeTheLastRowsIsLibjpegsFault)
{
    layers::LayerScanEncoder ours(16, 40);
    const Planes planes = makePlanes(16, 8, 16, Content::Noise, 3);
    std::array<const std::uint8_t*, 16> y;
    std::array<const std::uint8_t*, 8> u, v;
    for (int i = 0; i < 16; ++i)
        y[std::size_t(i)] = planes.luma[std::size_t(i)].data();
    for (int i = 0; i < 8; ++i) {
        u[std::size_t(i)] = planes.cb[std::size_t(i)].data();
        v[std::size_t(i)] = planes.cr[std::size_t(i)].data();
    }
    ours.writePlanes({y.data(), u.data(), v.data()});
    try {
        ours.finish();
        FAIL() << "no error";
    } catch (const EJPEG& e) {
        EXPECT_EQ(e.code(), JERR_TOO_LITTLE_DATA);
    }
}

}  // namespace
