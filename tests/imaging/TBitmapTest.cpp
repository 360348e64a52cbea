/*
 * Checks realColor, TBitmap and the picture-size arithmetic of imaging's memory helpers.
 * fourByThree builds a 4 x 3 24-bit bitmap where pixel (x, y) is rgb(x * 60 + 1, y * 80 + 2, 3),
 * and allPixels reads every pixel in row-major order, so a snapshot before an operation can be
 * compared with the whole picture after it. The bitmap tests cover reads and writes outside the
 * picture, how written colours are stored, row layout, copies that separate once written,
 * resizing, 8-bit palettes and conversion, and the memory guard that SetSize consults. The memory
 * tests pin checkedProduct and checkedSum to the largest uint64 when they would wrap.
 */
#include <base/Memory.h>
#include <imaging/TBitmap.h>

#include <base/Errors.h>

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(RealColor, PlainValuesKeepTheirLowBytesAndSystemColoursTakeTheClassicDefaults)
{
    struct Case {
        const char* name;
        TColor written;
        TColor real;
    };
    // A value with the top bit set names a system colour by its lowest byte, 0..30 having defaults
    // and anything else reading black; a value without it keeps only its low three bytes.
    const Case cases[] = {
        {"plain colour", 0x00123456, 0x00123456},
        {"top byte without its top bit", 0x7F123456, 0x00123456},
        {"scroll bar (0)", 0x80000000, rgbColor(192, 192, 192)},
        {"desktop (1)", 0x80000001, rgbColor(0, 128, 128)},
        {"window (5)", 0x80000005, clWhite},
        {"window text (8)", 0x80000008, clBlack},
        {"highlight (13)", 0x8000000D, rgbColor(0, 0, 128)},
        {"button face (15)", 0x8000000F, rgbColor(192, 192, 192)},
        {"tooltip background (24)", 0x80000018, rgbColor(255, 255, 225)},
        {"menu bar (30), the last", 0x8000001E, rgbColor(192, 192, 192)},
        {"31 is no system colour", 0x8000001F, clBlack},
        {"the invalid colour (255)", kInvalidColor, clBlack},
        {"only the lowest byte numbers it", 0xFF12340F, rgbColor(192, 192, 192)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The last case shows that with the top bit set only the low byte picks the colour:
        // 0xFF12340F is button face, 15.
        EXPECT_EQ(realColor(c.written), c.real);
    }
}

/// A 4 x 3 24-bit bitmap whose every pixel is different.
TBitmap fourByThree()
{
    // Pixel (3, 2), for example, is rgb(181, 162, 3), and pixel (1, 0) is rgb(61, 2, 3).
    TBitmap bitmap;
    bitmap.SetSize(4, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            bitmap.SetPixel(x, y, rgbColor(std::uint8_t(x * 60 + 1), std::uint8_t(y * 80 + 2), 3));
    return bitmap;
}

std::vector<TColor> allPixels(const TBitmap& bitmap)
{
    // Row-major order, so two snapshots are equal only if every pixel matches at the same place.
    std::vector<TColor> pixels;
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x)
            pixels.push_back(bitmap.Pixel(x, y));
    return pixels;
}

TEST(TBitmap, NewBitmapIsEmpty24Bit)
{
    const TBitmap bitmap;
    EXPECT_EQ(bitmap.Width(), 0);
    EXPECT_EQ(bitmap.Height(), 0);
    EXPECT_TRUE(bitmap.Empty());
    EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::pf24bit);
    // Even (0, 0) lies outside an empty bitmap, so it reads as the invalid colour.
    EXPECT_EQ(bitmap.Pixel(0, 0), kInvalidColor);
}

TEST(TBitmap, OutsideReadsInvalidAndWritesNothing)
{
    const struct {
        int x, y;
    } outside[] = {{4, 0}, {0, 3}, {-1, 0}, {0, -1}, {4, 3}, {INT_MIN, INT_MAX}};
    for (TPixelFormat format : {TPixelFormat::pf24bit, TPixelFormat::pf8bit}) {
        TBitmap bitmap = fourByThree();
        // The 8-bit conversion happens before the snapshot, so the snapshot holds palette colours.
        bitmap.SetPixelFormat(format);
        const std::vector<TColor> before = allPixels(bitmap);
        for (auto [x, y] : outside) {
            SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
            EXPECT_EQ(bitmap.Pixel(x, y), kInvalidColor);
            bitmap.SetPixel(x, y, clWhite);
            // The whole picture is compared after every write, so a wrapped index that lands on
            // another pixel is caught.
            EXPECT_EQ(allPixels(bitmap), before);
        }
    }
}

TEST(TBitmap, WrittenValuesBecomeRealColours)
{
    struct Case {
        const char* name;
        TColor written;
        TColor read;
    };
    // The stored colour is realColor of the written one: the invalid colour becomes black, a
    // system colour its default, and 0x01FFFFFF loses its top byte and reads white.
    const Case cases[] = {
        {"the invalid colour writes black", kInvalidColor, clBlack},
        {"button face", 0x8000000F, rgbColor(192, 192, 192)},
        {"plain colour", rgbColor(9, 200, 77), rgbColor(9, 200, 77)},
        {"top byte dropped", 0x01FFFFFF, clWhite},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TBitmap bitmap = fourByThree();
        bitmap.SetPixel(0, 0, c.written);
        EXPECT_EQ(bitmap.Pixel(0, 0), c.read);
        // (1, 0) is rgb(1 * 60 + 1, 0 * 80 + 2, 3), so any stray write beside (0, 0) shows here.
        EXPECT_EQ(bitmap.Pixel(1, 0), rgbColor(61, 2, 3)) << "a neighbour changed";
    }
}

TEST(TBitmap, RowsArePackedRgbTriples)
{
    TBitmap bitmap = fourByThree();
    // Four pixels of three bytes give 12, with no padding at the end of the row.
    ASSERT_EQ(bitmap.RowBytes(), 12u);
    const std::uint8_t* row = bitmap.ScanLine(2);
    // Pixel 3 of row 2 starts at byte 9, and its bytes are red 181, green 162 and blue 3, in that
    // order.
    EXPECT_EQ(row[3 * 3], 181);
    EXPECT_EQ(row[3 * 3 + 1], 162);
    EXPECT_EQ(row[3 * 3 + 2], 3);
    bitmap.ScanLine(1)[0] = 0xAB;
    // A write through ScanLine shows up in Pixel, so the row is the picture's storage and not a
    // copy.
    EXPECT_EQ(bitmap.Pixel(0, 1), rgbColor(0xAB, 82, 3));
}

TEST(TBitmap, CopiesAreIndependentOnceWritten)
{
    const TBitmap original = fourByThree();
    const std::vector<TColor> before = allPixels(original);

    // Each copy is changed a different way (by pixel, by row, by size, by format, by palette), and
    // none of these may reach the original.
    TBitmap byPixel = original;
    byPixel.SetPixel(1, 1, clWhite);
    TBitmap byRow = original;
    byRow.ScanLine(2)[0] = 0;
    TBitmap resized = original;
    resized.SetSize(2, 2);
    TBitmap reformatted = original;
    reformatted.SetPixelFormat(TPixelFormat::pf8bit);
    TBitmap repaletted = reformatted;
    repaletted.SetPalette(std::vector<TColor>(256, clWhite));

    EXPECT_EQ(allPixels(original), before);
    EXPECT_EQ(byPixel.Pixel(1, 1), clWhite);
    // Pixel (0, 2) was rgb(1, 162, 3); only its red byte was cleared through the row.
    EXPECT_EQ(byRow.Pixel(0, 2), rgbColor(0, 162, 3));
    EXPECT_EQ(resized.Width(), 2);
    // The 8-bit conversion maps (181, 162, 3) to (204, 153, 0), each channel going to the nearest
    // multiple of 51.
    EXPECT_EQ(reformatted.Pixel(3, 2), rgbColor(204, 153, 0)) << "nearest cube colour";
    // Every entry of the new palette is white, so every index now reads white whatever the
    // conversion chose.
    EXPECT_EQ(repaletted.Pixel(3, 2), clWhite);
}

TEST(TBitmap, SetSizeGivesBlackPixels)
{
    for (TPixelFormat format : {TPixelFormat::pf24bit, TPixelFormat::pf8bit}) {
        TBitmap bitmap = fourByThree();
        bitmap.SetPixelFormat(format);
        // SetSize keeps the pixel format but not the contents; all 5 * 2 = 10 pixels come back
        // black.
        bitmap.SetSize(5, 2);
        EXPECT_EQ(bitmap.PixelFormat(), format);
        EXPECT_EQ(allPixels(bitmap), std::vector<TColor>(10, clBlack));
    }
}

TEST(TBitmap, AbsurdSizesAreOutOfMemoryAndKeepThePicture)
{
    const struct {
        int width, height;
    } sizes[] = {{INT_MAX, INT_MAX}, {65500, 65500}, {1 << 30, 16}};
    TBitmap bitmap = fourByThree();
    const std::vector<TColor> before = allPixels(bitmap);
    for (auto [width, height] : sizes) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        EXPECT_THROW(bitmap.SetSize(width, height), EOutOfMemory);
        EXPECT_EQ(allPixels(bitmap), before);
    }
}

TEST(TBitmap, ACappedMemoryGuardRefusesWhatTheMachineWouldHold)
{
    // The fuzzers cap the guard at a few megabytes; lifting the cap gives the machine's share.
    const std::uint64_t machine = imaging::pictureMemoryLimit();
    imaging::capPictureMemory(std::uint64_t(1) << 20);
    TBitmap bitmap;
    EXPECT_EQ(imaging::pictureMemoryLimit(), std::uint64_t(1) << 20);
    // A 24-bit row of 1024 pixels is 3072 bytes: 342 rows need 1,050,624 bytes, just over the
    // 1,048,576-byte cap, while 341 rows need 1,047,552 and fit.
    EXPECT_THROW(bitmap.SetSize(1024, 342), EOutOfMemory);  // 1,050,624 bytes
    EXPECT_NO_THROW(bitmap.SetSize(1024, 341));
    // A cap of 0 lifts the cap and restores the machine's share, after which the 342-row size is
    // allowed.
    imaging::capPictureMemory(0);
    EXPECT_EQ(imaging::pictureMemoryLimit(), machine);
    EXPECT_NO_THROW(bitmap.SetSize(1024, 342));
}

TEST(TBitmap, EightBitWritesTheNearestPaletteEntry)
{
    TBitmap bitmap;
    bitmap.SetPixelFormat(TPixelFormat::pf8bit);
    // The palette is set before SetSize, so the new pixels already have entries to refer to.
    bitmap.SetPalette({rgbColor(10, 10, 10), rgbColor(30, 30, 30), rgbColor(200, 0, 0), clWhite});
    bitmap.SetSize(2, 1);
    struct Case {
        const char* name;
        TColor written;
        TColor read;
        std::uint8_t index;
    };
    // A tie, such as (20, 20, 20) between 10 and 30, goes to the lower index; the invalid colour
    // is first turned into black, whose nearest entry is the first grey.
    const Case cases[] = {
        {"exact entry", rgbColor(200, 0, 0), rgbColor(200, 0, 0), 2},
        {"nearer the first grey", rgbColor(12, 9, 14), rgbColor(10, 10, 10), 0},
        {"a tie goes to the first entry", rgbColor(20, 20, 20), rgbColor(10, 10, 10), 0},
        {"reddish goes red", rgbColor(150, 40, 40), rgbColor(200, 0, 0), 2},
        {"the invalid colour is black, nearest the first grey", kInvalidColor, rgbColor(10, 10, 10), 0},
        {"window is white", 0x80000005, clWhite, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bitmap.SetPixel(1, 0, c.written);
        EXPECT_EQ(bitmap.Pixel(1, 0), c.read);
        // In 8-bit the row byte is the palette index chosen for the colour.
        EXPECT_EQ(bitmap.ScanLine(0)[1], c.index);
    }
    // A new palette: what was nearest before must be looked up again.
    bitmap.SetPixel(0, 0, rgbColor(150, 40, 40));
    bitmap.SetPalette({clBlack, rgbColor(160, 40, 40)});
    // Written again after the palette change, the same colour must resolve against the two new
    // entries, giving index 1, and not keep its old index 2.
    bitmap.SetPixel(0, 0, rgbColor(150, 40, 40));
    EXPECT_EQ(bitmap.Pixel(0, 0), rgbColor(160, 40, 40));
}

TEST(TBitmap, EightToTwentyFourBitKeepsEveryColour)
{
    TBitmap bitmap;
    bitmap.SetPixelFormat(TPixelFormat::pf8bit);
    std::vector<TColor> greys;
    for (int j = 0; j < 236; ++j) {
        // The same 236 evenly spaced greys the grey JPEG decoder produces.
        const auto grey = std::uint8_t((j * 255 + 117) / 235);
        greys.push_back(rgbColor(grey, grey, grey));
    }
    bitmap.SetPalette(greys);
    bitmap.SetSize(236, 2);
    for (int x = 0; x < 236; ++x)
        bitmap.ScanLine(1)[x] = std::uint8_t(235 - x);
    const std::vector<TColor> before = allPixels(bitmap);

    bitmap.SetPixelFormat(TPixelFormat::pf24bit);
    EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::pf24bit);
    // Converting to 24-bit drops the palette, and each pixel keeps the colour its index stood for.
    EXPECT_TRUE(bitmap.Palette().empty());
    EXPECT_EQ(allPixels(bitmap), before);
}

TEST(TBitmap, ScanLineOutsideIsAnError)
{
    TBitmap bitmap = fourByThree();
    // Row 3 is one past the last row of a 3-row bitmap; the const overload refuses row -1 in the
    // same way.
    EXPECT_THROW(bitmap.ScanLine(3), Exception);
    EXPECT_THROW(std::as_const(bitmap).ScanLine(-1), Exception);
}

}  // namespace

namespace {

// Sizes from a header's 32-bit fields: a product or sum that would wrap comes out as the
// largest number, which every memory check refuses.
TEST(MemoryTest, SizesFromHeadersNeverWrap)
{
    struct Case {
        const char* name;
        std::uint64_t got;
        std::uint64_t expected;
    };
    constexpr std::uint64_t kMost = UINT64_MAX;
    // A zero factor gives 0 even beside the largest number, and an empty product is 1; (2^31 - 1)
    // * 2^31 * 4 = (2^31 - 1) * 2^33 still fits in 64 bits, but times 8 it passes 2^64 and becomes
    // kMost, as does 2^32 * 2^32.
    const Case cases[] = {
        {"a JPEG's largest picture", imaging::checkedProduct({65500, 65500, 3}), 12870750000u},
        {"nothing", imaging::checkedProduct({}), 1},
        {"a zero side", imaging::checkedProduct({0, kMost, 4}), 0},
        {"a bitmap's largest sides, 4 bytes a pixel", imaging::checkedProduct({0x7FFFFFFF, 0x80000000, 4}),
         0x7FFFFFFFull * 0x80000000ull * 4},
        {"the same, 8 bytes a pixel", imaging::checkedProduct({0x7FFFFFFF, 0x80000000, 8}), kMost},
        {"2^32 squared", imaging::checkedProduct({std::uint64_t(1) << 32, std::uint64_t(1) << 32}), kMost},
        {"a sum that fits", imaging::checkedSum({kMost - 5, 5}), kMost},
        {"a sum one past", imaging::checkedSum({kMost - 5, 3, 3}), kMost},
        {"decoded and kept copies of the largest bitmap",
         imaging::checkedSum({imaging::checkedProduct({0x7FFFFFFF, 0x80000000, 4}),
                              imaging::checkedProduct({0x7FFFFFFF, 0x80000000, 3})}),
         kMost},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got, c.expected);
    }
    // The saturated value is one ensurePictureFits refuses, so a wrapped size can never slip under
    // the limit.
    EXPECT_THROW(imaging::ensurePictureFits(kMost), EOutOfMemory);
}

}  // namespace
