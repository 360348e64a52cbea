/*
 * Checks jpeg::decodeSampled against a nearest-neighbour shrink of djpeg's full decode.
 * sampledFrom computes the reference pixels, and expectSampledEqualsFullDecode compares them at
 * each size in kSizes. The first test requires exact equality for baseline files made by cjpeg and
 * for the sample photographs; progressive files must give no value. The second test requires no
 * value for layouts the path does not take and for damaged, cut or empty data, and uses the
 * untouched file as a control.
 */
#include "Oracle.h"
#include "../SamplePhotographs.h"

#include <jpeg/JpegCodec.h>
#include <jpeg/SampledDecode.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace {

/// The pixels a nearest-neighbour shrink of djpeg's full decode takes: result (x, y) is the
/// source pixel under its centre.
std::vector<std::uint8_t> sampledFrom(const oracle::Raster& full, int width, int height)
{
    std::vector<std::uint8_t> pixels;
    for (int y = 0; y < height; ++y) {
        // Takes the source row under the centre of target row y: (2y + 1) x H / 2h, in 64 bits.
        // For H = 217 and h = 170, y = 0 gives 217 / 340 = 0, and y = 169 gives 339 x 217 / 340 =
        // 216.
        const int row = int((2 * std::int64_t(y) + 1) * full.height / (2 * std::int64_t(height)));
        for (int x = 0; x < width; ++x) {
            // Columns use the same centre rule; a target 1 pixel wide takes column W / 2.
            const int column = int((2 * std::int64_t(x) + 1) * full.width / (2 * std::int64_t(width)));
            const std::uint8_t* pixel = full.row(row) + std::size_t(column) * 3;
            pixels.insert(pixels.end(), pixel, pixel + 3);
        }
    }
    return pixels;
}

using testing_photos::samplePhotographs;

struct Size {
    int width;
    int height;
};
// 170 x 170 enlarges small sources and shrinks large ones. 1 x 1 takes only the centre pixel. The
// other two sizes change the aspect ratio in opposite directions.
constexpr Size kSizes[] = {{170, 170}, {1, 1}, {37, 211}, {400, 50}};

void expectSampledEqualsFullDecode(const oracle::TempDir& dir, const std::vector<std::uint8_t>& bytes)
{
    const oracle::Raster full = oracle::djpeg(dir, bytes, "-ppm");
    for (const Size size : kSizes) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height));
        const auto sampled = jpeg::decodeSampled(bytes, size.width, size.height);
        ASSERT_TRUE(sampled.has_value());
        // The comparison is byte for byte, with no tolerance.
        EXPECT_TRUE(*sampled == sampledFrom(full, size.width, size.height));
    }
}

}  // namespace

// Every plain baseline layout the path takes: its pixels are libjpeg's own, wherever they lie.
TEST(SampledDecodeTest, EqualsTheFullDecodeOfPlainFiles)
{
    oracle::TempDir dir;
    struct Case {
        const char* name;
        int width;
        int height;
        const char* options;
    };
    // The odd sizes leave partial blocks at the right and bottom edges; 5 x 3 is smaller than a
    // single 4:2:0 block group.
    const Case cases[] = {
        {"4:2:0, odd size", 333, 217, "-quality 90"},
        {"4:2:2", 301, 190, "-quality 90 -sample 2x1"},
        {"4:4:4", 250, 171, "-quality 95 -sample 1x1"},
        {"4:2:2 with a restart every MCU", 419, 97, "-quality 92 -sample 2x1 -restart 1b"},
        {"4:2:0, five pixels wide", 5, 3, "-quality 90"},
        {"4:2:0, high quality (large coefficients)", 64, 480, "-quality 100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case is encoded afresh from photoLike with that case's cjpeg options.
        expectSampledEqualsFullDecode(dir, oracle::cjpeg(dir, oracle::photoLike(c.width, c.height, 3), c.options));
    }
    for (const auto& photo : samplePhotographs()) {
        SCOPED_TRACE(photo.filename().string());
        const std::vector<std::uint8_t> bytes = oracle::readBytes(photo);
        const oracle::Raster full = oracle::djpeg(dir, bytes, "-ppm");
        // The progressive one is not taken; the others are.
        const auto sampled = jpeg::decodeSampled(bytes, 170, 170);
        // A value must come back exactly when the header is not progressive.
        ASSERT_EQ(sampled.has_value(), !jpeg::Decoder(bytes).header().progressive);
        if (sampled) {
            EXPECT_TRUE(*sampled == sampledFrom(full, 170, 170));
        }
    }
}

// What the path cannot vouch for is left to the full decode: it says so rather than guess.
TEST(SampledDecodeTest, LeavesEverythingElseToTheFullDecode)
{
    oracle::TempDir dir;
    const std::vector<std::uint8_t> plain = oracle::cjpeg(dir, oracle::photoLike(120, 80, 3), "-quality 90");
    // Keeps only the first fraction of the bytes, so the end marker is always lost; 0.05 leaves
    // little more than the header.
    const auto cut = [&](double fraction) {
        return std::vector<std::uint8_t>(plain.begin(), plain.begin() + std::ptrdiff_t(double(plain.size()) * fraction));
    };
    std::vector<std::uint8_t> scribbled = plain;
    // Overwrites the 40 bytes that start 200 bytes before the end with 0xFE.
    std::fill_n(scribbled.end() - 200, 40, std::uint8_t(0xFE));
    std::vector<std::uint8_t> trailing = plain;
    // Puts a restart marker in front of the last two bytes, in a file that was encoded without
    // restarts.
    trailing.insert(trailing.end() - 2, {0xFF, 0xD0});
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    const Case cases[] = {
        {"progressive", oracle::cjpeg(dir, oracle::photoLike(120, 80, 3), "-progressive")},
        {"grayscale", oracle::cjpeg(dir, oracle::photoLike(120, 80, 1), "")},
        {"4:1:1", oracle::cjpeg(dir, oracle::photoLike(120, 80, 3), "-sample 4x1")},
        {"two samples of chroma across", oracle::cjpeg(dir, oracle::photoLike(3, 20, 3), "")},
        {"cut short", cut(0.6)},
        {"codes the tables do not know", scribbled},
        {"a marker before the end", trailing},
        {"no data at all", {}},
        {"header only", cut(0.05)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(jpeg::decodeSampled(c.bytes, 170, 170).has_value());
    }
    // The unchanged file is taken, so each refusal above comes from what that case changed.
    EXPECT_TRUE(jpeg::decodeSampled(plain, 170, 170).has_value());
}
