/*
 * Tests browser's conversions between TBitmap and QImage (toQImage, toBitmap), its
 * nearest-neighbour scaling (scaledNearest) and the format forPainting picks. Each test builds its
 * source, either through patterned or directly as a QImage, and compares the converted result
 * pixel by pixel. The conversion test runs each bitmap out to a QImage and back again and expects
 * the same pixels both ways. The remaining tests check that the QImage keeps its pixels after the
 * bitmap changes and dies, that scaling copies whole pixels without mixing them, and that
 * forPainting agrees with Qt's own convertToFormat.
 */
#include <browser/QtImage.h>

#include <gtest/gtest.h>

namespace {

// Alpha is dropped; qRgb makes the colour opaque, matching how the conversion is compared.
QRgb qtColor(TColor c) { return qRgb(redOf(c), greenOf(c), blueOf(c)); }

/// Odd widths leave QImage's 4-byte row alignment different from our packed rows.
TBitmap patterned(int width, int height, TPixelFormat format)
{
    TBitmap bitmap;
    if (format == TPixelFormat::pf8bit) {
        bitmap.SetPixelFormat(TPixelFormat::pf8bit);
        bitmap.SetPalette({rgbColor(10, 0, 0), rgbColor(0, 20, 0), rgbColor(0, 0, 30), clWhite});
    }
    bitmap.SetSize(width, height);
    // These are the same colours as the palette, so every 8-bit pixel set below has a matching
    // entry.
    const TColor colors[] = {rgbColor(10, 0, 0), rgbColor(0, 20, 0), rgbColor(0, 0, 30), clWhite};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            bitmap.SetPixel(x, y, format == TPixelFormat::pf8bit ? colors[(x + 2 * y) % 4]
                                                                 : rgbColor(x * 30, y * 40, 200 - x));
    return bitmap;
}

}  // namespace

TEST(QtImage, ConvertsEveryPixelWhateverTheRowLength)
{
    struct Case {
        const char* name;
        int width;
        int height;
        TPixelFormat format;
        QImage::Format expected;
    };
    const Case cases[] = {
        {"24-bit, 7 wide", 7, 3, TPixelFormat::pf24bit, QImage::Format_RGB888},
        {"24-bit, 1 x 1", 1, 1, TPixelFormat::pf24bit, QImage::Format_RGB888},
        {"8-bit, 5 wide", 5, 4, TPixelFormat::pf8bit, QImage::Format_Indexed8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TBitmap bitmap = patterned(c.width, c.height, c.format);
        const QImage image = browser::toQImage(bitmap);
        ASSERT_EQ(image.format(), c.expected);
        ASSERT_EQ(image.size(), QSize(c.width, c.height));
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                ASSERT_EQ(image.pixel(x, y), qtColor(bitmap.Pixel(x, y))) << x << "," << y;

        // Converts back to a bitmap; the round trip must give the original pixels.
        const TBitmap back = browser::toBitmap(image);
        ASSERT_EQ(back.Width(), c.width);
        ASSERT_EQ(back.Height(), c.height);
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                ASSERT_EQ(back.Pixel(x, y), bitmap.Pixel(x, y)) << x << "," << y;
    }
    // An empty bitmap yields a null image.
    EXPECT_TRUE(browser::toQImage(TBitmap()).isNull());
}

TEST(QtImage, ImageOutlivesAndIgnoresLaterWritesToTheBitmap)
{
    QImage image;
    {
        TBitmap bitmap = patterned(3, 2, TPixelFormat::pf24bit);
        image = browser::toQImage(bitmap);
        // These writes come after the conversion, one through SetPixel and one into the raw scan
        // line, while the bitmap is still alive.
        bitmap.SetPixel(1, 1, clBlack);
        bitmap.ScanLine(0)[0] = 99;
    }
    // These are the values from before the writes, read after the bitmap has been destroyed.
    EXPECT_EQ(image.pixel(1, 1), qRgb(30, 40, 199));
    EXPECT_EQ(image.pixel(0, 0), qRgb(0, 0, 200));
}

TEST(QtImage, ScaledNearestRepeatsAndDropsWithoutBlending)
{
    // Four columns of distinct colours; a one-bit image takes the widening path.
    QImage source(4, 1, QImage::Format_RGB32);
    const QRgb colors[] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 255, 255)};
    for (int x = 0; x < 4; ++x)
        source.setPixel(x, 0, colors[x]);
    QImage mono(4, 1, QImage::Format_Mono);
    mono.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    for (int x = 0; x < 4; ++x)
        mono.setPixel(x, 0, x % 2);

    // Doubling 4 columns to 8 makes each source column appear twice, so column x comes from x / 2,
    // and the second row repeats the first.
    const QImage wider = browser::scaledNearest(source, QSize(8, 2));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(wider.pixel(x, y), colors[x / 2]) << x << "," << y;

    // Halving the width is expected to keep columns 1 and 3 and to drop the others whole instead
    // of averaging them.
    const QImage narrower = browser::scaledNearest(source, QSize(2, 1));
    EXPECT_EQ(narrower.pixel(0, 0), colors[1]);
    EXPECT_EQ(narrower.pixel(1, 0), colors[3]);

    // The 1-bit source alternates black and white, so the widened result must show pairs of each.
    const QImage monoWider = browser::scaledNearest(mono, QSize(8, 1));
    for (int x = 0; x < 8; ++x)
        EXPECT_EQ(monoWider.pixel(x, 0), (x / 2) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0)) << x;

    // A zero width yields a null image rather than a scaled one.
    EXPECT_TRUE(browser::scaledNearest(source, QSize(0, 5)).isNull());
}

TEST(QtImage, ForPaintingGivesQtsPixelsInTheFormatsPaintedAsTheyAre)
{
    struct Case {
        const char* name;
        QImage image;
        QImage::Format expected;
    };
    QImage indexed = browser::toQImage(patterned(7, 3, TPixelFormat::pf8bit));
    QImage shortTable = indexed.copy();
    // Pixels with index 2 or 3 now point past the end of the table.
    shortTable.setColorTable(indexed.colorTable().mid(0, 2));  // indices 2 and 3 past its end
    QImage withAlpha(5, 2, QImage::Format_ARGB32_Premultiplied);
    withAlpha.fill(qRgba(0, 0, 40, 128));
    QImage gray(6, 3, QImage::Format_Grayscale8);
    for (int y = 0; y < gray.height(); ++y)
        for (int x = 0; x < gray.width(); ++x)
            gray.scanLine(y)[x] = uchar(x * 40 + y);
    const Case cases[] = {
        {"24-bit, 7 wide", browser::toQImage(patterned(7, 3, TPixelFormat::pf24bit)), QImage::Format_RGB32},
        {"8-bit palette", indexed, QImage::Format_RGB32},
        {"8-bit, indices past the table", shortTable, QImage::Format_RGB32},
        {"grey levels, by Qt", gray, QImage::Format_RGB32},
        {"alpha, as it is", withAlpha, QImage::Format_ARGB32_Premultiplied},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage painted = browser::forPainting(c.image);
        EXPECT_EQ(painted.format(), c.expected);
        // The expected result is Qt's own conversion of the same source image to the expected
        // format.
        EXPECT_EQ(painted, c.image.convertToFormat(c.expected));
    }
}
