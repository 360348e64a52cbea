// Merge decodes the rows of one layer; here the rows are chosen otherwise, so that a wrong
// context row shows where the layer pattern happens to hide it.

#include "Oracle.h"

#include <jpeg/PlaneDecode.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

namespace {

/// A choice of rows: which of a picture's rows a caller wants, or gives.
struct Choice {
    // Shown in the scoped trace of each case.
    const char* name;
    // Given row y and the picture height, returns whether that row is wanted.
    std::function<bool(int y, int height)> chosen;
};

// The cases cover the extremes (every row, no row), sparse rows, the two border rows, and rows 15
// and 16, which lie on either side of y = 16.
const Choice kDecodeChoices[] = {
    {"every third row", [](int y, int) { return y % 3 == 1; }},
    {"first and last rows", [](int y, int height) { return y == 0 || y == height - 1; }},
    {"rows on both sides of an iMCU row's edge", [](int y, int) { return y == 15 || y == 16 || y == 31; }},
    {"every row", [](int, int) { return true; }},
    {"no row", [](int, int) { return false; }},
};

struct File {
    const char* name;
    const char* options;
    int width, height;
};

// None of these widths and heights is a multiple of 16, so the last block row and block column are
// partial.
const File kFiles[] = {
    {"4:2:0", "-sample 2x2", 67, 45},
    {"4:2:0, restart markers", "-sample 2x2 -restart 1", 70, 50},
    {"4:2:2", "-sample 2x1", 61, 48},
    {"4:4:4", "-sample 1x1", 33, 71},
};

TEST(PlaneDecode, DecodedRowsAreTheFullDecodesAndNoOtherRowIsTouched)
{
    const oracle::TempDir dir;
    for (const File& file : kFiles) {
        const std::vector<std::uint8_t> bytes = oracle::cjpeg(dir, oracle::photoLike(file.width, file.height, 3), file.options);
        const oracle::Raster full = oracle::djpeg(dir, bytes, "-ppm");
        for (const Choice& choice : kDecodeChoices) {
            SCOPED_TRACE(std::string(file.name) + ", " + choice.name);
            jpeg::Decoder decoder(bytes);
            ASSERT_TRUE(jpeg::decodesByPlanes(decoder.header(), file.width));
            // Any byte still 0x5A after the decode was never written, and rows that were not
            // chosen must keep this value in every byte.
            constexpr std::uint8_t kUntouched = 0x5A;
            oracle::Raster got{file.width, file.height, 3, std::vector<std::uint8_t>(full.pixels.size(), kUntouched)};
            // A null entry marks a row that is not wanted; only non-null rows receive pixels.
            std::vector<std::uint8_t*> rows(std::size_t(file.height), nullptr);
            for (int y = 0; y < file.height; ++y) {
                if (choice.chosen(y, file.height))
                    rows[std::size_t(y)] = got.row(y);
            }
            // The callback always returns false. The call must report PlaneDecode::Own for every
            // file and every choice.
            ASSERT_EQ(jpeg::decodeRowsByPlanes(decoder, rows, [] { return false; }), jpeg::PlaneDecode::Own);
            decoder.finish();
            for (int y = 0; y < file.height; ++y) {
                // A null expected row means every byte of that row must still be kUntouched.
                const std::uint8_t* expected = choice.chosen(y, file.height) ? full.row(y) : nullptr;
                const std::size_t bytesPerRow = std::size_t(file.width) * 3;
                for (std::size_t i = 0; i < bytesPerRow; ++i) {
                    ASSERT_EQ(got.row(y)[i], expected ? expected[i] : kUntouched) << "row " << y << ", byte " << i;
                }
            }
        }
    }
}

}  // namespace
