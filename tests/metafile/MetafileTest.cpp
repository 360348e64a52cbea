/*
 * Tests the metafile player by building Windows and enhanced metafiles byte by byte with the
 * writers, loading them with Metafile::load, drawing them into a white image, and checking colours
 * at chosen pixels, counts of dark or coloured pixels, or the lengths of dash runs. Most tests are
 * tables of named cases run under SCOPED_TRACE, so a failure names its case. Every draw goes
 * through render, which also checks that the painter is handed back without clipping and with an
 * identity transform. Further groups cover size and placement, damaged input that must throw
 * EInvalidMetafile or still show what came before, and real files from the test data directory.
 */
#include "MetafileWriter.h"

#include <metafile/Metafile.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include <QFile>
#include <QGuiApplication>
#include <QPainter>

using namespace metafile;
using namespace metafile::test;

namespace {

// The copy-source raster operation, so that in the bitmap cases each probed pixel must show
// exactly the bitmap's colour, with no mixing with the white below.
constexpr std::uint32_t kSrcCopy = 0xCC0020;

/// The picture drawn into `target` (all of it by default) of a white image; the painter comes
/// back as the picture found it, without clipping or transform.
QImage render(const Metafile& picture, QSize size = {100, 100}, std::optional<QRectF> target = std::nullopt)
{
    // ARGB32 so pixel() returns the drawn colour directly; the white fill is what every probe of
    // an untouched pixel compares with.
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    // The default target is the whole image. With the 100×100 placeable box most WMF cases use,
    // one logical unit then lands on one pixel.
    picture.draw(painter, target.value_or(QRectF(QPointF(0, 0), QSizeF(size))));
    // Checked after every draw: a clip or transform the player left on the painter would clip or
    // shift anything the caller drew afterwards.
    EXPECT_FALSE(painter.hasClipping());
    EXPECT_TRUE(painter.transform().isIdentity());
    painter.end();
    return image;
}

// Alpha is masked off, so comparisons see only red, green and blue.
QRgb rgb(const QImage& image, int x, int y) { return image.pixel(x, y) & 0xffffff; }

/// A COLORREF as the QRgb it draws.
QRgb qrgbOf(std::uint32_t ref) { return qRgb(int(ref & 0xff), int((ref >> 8) & 0xff), int((ref >> 16) & 0xff)) & 0xffffff; }

// A pixel and the COLORREF it must show. COLORREF keeps red in the low byte, so qrgbOf moves it
// into QRgb order; for example 0x0000FF becomes 0xFF0000.
struct Probe {
    int x, y;
    std::uint32_t color;  // COLORREF
};

// Each probe is checked on its own, and a failure reports the position and the colour found, in
// hex.
void expectProbes(const QImage& image, const std::vector<Probe>& probes)
{
    for (const Probe& p : probes)
        EXPECT_EQ(rgb(image, p.x, p.y), qrgbOf(p.color))
            << "at (" << p.x << ", " << p.y << ") got " << std::hex << rgb(image, p.x, p.y);
}

// Counts the pixels of `area` for which `test` holds, edges included, since QRect's right() and
// bottom() are inclusive. `test` gets the full QRgb, alpha included.
int countPixels(const QImage& image, const QRect& area, const std::function<bool(QRgb)>& test)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += test(image.pixel(x, y)) ? 1 : 0;
    return count;
}

// qGray's weighted brightness below the midpoint, so anti-aliased edges count only where they are
// mostly ink.
bool dark(QRgb c) { return qGray(c) < 128; }

// The kind is given rather than detected, which lets the damage tests feed one kind's bytes to the
// other's loader.
Metafile loadWmf(const Bytes& bytes) { return Metafile::load(bytes, Metafile::Kind::Wmf); }
Metafile loadEmf(const Bytes& bytes) { return Metafile::load(bytes, Metafile::Kind::Emf); }

struct ShapeCase {
    const char* name;
    Bytes file;
    std::vector<Probe> probes;
};

// --- Windows metafiles: shapes, objects and mapping ---

Bytes wmf(const std::function<void(WmfWriter&)>& build, std::optional<QRect> placeable = QRect(0, 0, 100, 100))
{
    // The default placeable box of 0,0–100,100 makes logical units pixels in the default render.
    // nullopt asks for a file without one, which the size tests use to reach the window extent and
    // the drawn bounds.
    WmfWriter w;
    build(w);
    return w.bytes(placeable);
}

TEST(WmfPlayback, DrawsShapesWithTheSelectedObjects)
{
    // Each file creates its objects and selects them by index before drawing. A probe on a shape's
    // edge expects black, the outline drawn when no pen is selected.
    const std::vector<ShapeCase> cases = {
        {"filled rectangle", wmf([](WmfWriter& w) { w.solidBrush(kRed).select(0).rectangle(20, 20, 80, 80); }),
         {{50, 50, kRed}, {20, 50, kBlack}, {10, 10, kWhite}, {90, 90, kWhite}}},
        {"ellipse", wmf([](WmfWriter& w) { w.solidBrush(kRed).select(0).record(0x0418, {90, 90, 10, 10}); }),
         {{50, 50, kRed}, {15, 15, kWhite}, {85, 85, kWhite}}},
        {"round rectangle", wmf([](WmfWriter& w) { w.solidBrush(kRed).select(0).record(0x061C, {40, 40, 90, 90, 10, 10}); }),
         {{50, 50, kRed}, {50, 13, kRed}, {12, 12, kWhite}}},
        {"triangle", wmf([](WmfWriter& w) { w.solidBrush(kRed).select(0).record(0x0324, {3, 10, 10, 90, 10, 90, 90}); }),
         {{80, 20, kRed}, {20, 80, kWhite}}},
        {"pie from three to twelve o'clock",
         wmf([](WmfWriter& w) { w.solidBrush(kRed).select(0).record(0x081A, {0, 50, 50, 100, 100, 100, 0, 0}); }),
         {{70, 30, kRed}, {30, 30, kWhite}, {70, 70, kWhite}, {30, 70, kWhite}}},
        {"chord from three to twelve o'clock",
         wmf([](WmfWriter& w) { w.solidBrush(kRed).select(0).record(0x0830, {0, 50, 50, 100, 100, 100, 0, 0}); }),
         {{88, 20, kRed}, {55, 40, kWhite}, {30, 70, kWhite}}},
        {"arc with a wide pen",
         wmf([](WmfWriter& w) { w.pen(0, 6, kBlue).select(0).record(0x0817, {0, 50, 50, 100, 100, 100, 0, 0}); }),
         {{85, 15, kBlue}, {15, 85, kWhite}, {50, 50, kWhite}}},
        {"move and line",
         wmf([](WmfWriter& w) { w.pen(0, 6, kBlue).select(0).record(0x0214, {50, 10}).record(0x0213, {50, 90}); }),
         {{50, 50, kBlue}, {50, 40, kWhite}}},
        {"polyline", wmf([](WmfWriter& w) { w.pen(0, 6, kGreen).select(0).record(0x0325, {3, 10, 10, 50, 50, 90, 10}); }),
         {{30, 30, kGreen}, {50, 10, kWhite}}},
        {"polypolygon leaves the hole of an alternate fill",
         wmf([](WmfWriter& w) {
             // The count 2, the point counts 4 and 4, then an outer square 10–90 and an inner
             // square 30–70. Under the default fill mode the inner square is left as a hole, so
             // 50,50 stays white.
             w.solidBrush(kRed).select(0).record(
                 0x0538, {2, 4, 4, 10, 10, 90, 10, 90, 90, 10, 90, 30, 30, 70, 30, 70, 70, 30, 70});
         }),
         {{20, 20, kRed}, {50, 50, kWhite}}},
        {"winding fill fills the overlap",
         wmf([](WmfWriter& w) {
             // The first record sets the fill mode to 2, which the case's name ties to winding.
             // The squares 10–60 and 40–90 overlap at 40–60, and that overlap is filled, so 50,50
             // is red while 80,20 lies in neither square.
             w.record(0x0106, {2}).solidBrush(kRed).select(0).record(
                 0x0538, {2, 4, 4, 10, 10, 60, 10, 60, 60, 10, 60, 40, 40, 90, 40, 90, 90, 40, 90});
         }),
         {{50, 50, kRed}, {20, 20, kRed}, {80, 20, kWhite}}},
        {"null brush leaves the inside", wmf([](WmfWriter& w) { w.nullBrush().select(0).rectangle(20, 20, 80, 80); }),
         {{50, 50, kWhite}, {20, 50, kBlack}}},
        {"set pixel", wmf([](WmfWriter& w) { w.record(0x041F, words({0xff, 0}) + words({30, 40})); }),
         {{40, 30, kRed}, {42, 30, kWhite}}},
        {"restore brings back the saved brush",
         wmf([](WmfWriter& w) {
             // Red goes to slot 0 and blue to slot 1. Red is selected and the state saved, then
             // blue is selected, then a restore of -1 steps back one level, and the rectangle
             // shows red.
             w.solidBrush(kRed).solidBrush(kBlue).select(0).record(0x001E, {}).select(1).record(0x0127, {-1});
             w.rectangle(20, 20, 80, 80);
         }),
         {{50, 50, kRed}}},
        {"nested restores walk back one level each",
         wmf([](WmfWriter& w) {
             // Saves are made with red and then blue current. Green is selected, and two restores
             // of -1 each step back one level, ending at red.
             w.solidBrush(kRed).solidBrush(kBlue).solidBrush(kGreen).select(0).record(0x001E, {}).select(1);
             w.record(0x001E, {}).select(2).record(0x0127, {-1}).record(0x0127, {-1}).rectangle(20, 20, 80, 80);
         }),
         {{50, 50, kRed}}},
        {"restore to a saved state by its number",
         wmf([](WmfWriter& w) {
             // Same saves as above, but a positive argument, 1, names the first saved state, the
             // one that held red, skipping the later save of blue.
             w.solidBrush(kRed).solidBrush(kBlue).solidBrush(kGreen).select(0).record(0x001E, {}).select(1);
             w.record(0x001E, {}).select(2).record(0x0127, {1}).rectangle(20, 20, 80, 80);
         }),
         {{50, 50, kRed}}},
        {"a deleted slot is the next one filled",
         wmf([](WmfWriter& w) {
             // Deleting slot 0 frees it, so the green brush created next takes slot 0 rather than
             // slot 2, and select(0) picks green.
             w.solidBrush(kRed).solidBrush(kBlue).record(0x01F0, {0}).solidBrush(kGreen).select(0);
             w.rectangle(20, 20, 80, 80);
         }),
         {{50, 50, kGreen}}},
        {"a deleted object cannot be selected",
         wmf([](WmfWriter& w) { w.solidBrush(kRed).solidBrush(kBlue).select(1).record(0x01F0, {0}).select(0).rectangle(20, 20, 80, 80); }),
         {{50, 50, kBlue}}},
        {"a selected brush outlives its deletion",
         wmf([](WmfWriter& w) { w.solidBrush(kRed).select(0).record(0x01F0, {0}).rectangle(20, 20, 80, 80); }),
         {{50, 50, kRed}}},
        {"window origin and extent map onto the target",
         wmf([](WmfWriter& w) {
             // Window origin 100,100 and extent 200,200 with no placeable box: the 150–250
             // rectangle is the middle half of the window, so it lands at 25–75 of the 100-pixel
             // target.
             w.record(0x020B, {100, 100}).record(0x020C, {200, 200});
             w.solidBrush(kRed).select(0).rectangle(150, 150, 250, 250);
         }, std::nullopt),
         {{50, 50, kRed}, {10, 10, kWhite}, {90, 90, kWhite}}},
        {"a negative window extent turns the picture over",
         wmf([](WmfWriter& w) {
             // One extent is -100, which flips the picture vertically. The rectangle over the top
             // half of logical space shows in the bottom half, so y 75 is red and y 25 white.
             w.record(0x020B, {100, 0}).record(0x020C, {-100, 100});
             w.solidBrush(kRed).select(0).rectangle(0, 0, 100, 50);
         }, std::nullopt),
         {{50, 75, kRed}, {50, 25, kWhite}}},
        {"clip rectangle",
         wmf([](WmfWriter& w) { w.record(0x0416, {100, 50, 0, 0}).solidBrush(kRed).select(0).rectangle(10, 10, 90, 90); }),
         {{30, 50, kRed}, {70, 50, kWhite}}},
        {"pattern blit with the brush",
         wmf([](WmfWriter& w) { w.solidBrush(kBlue).select(0).record(0x061D, words({0x0021, 0x00F0}) + words({40, 40, 10, 10})); }),
         {{30, 30, kBlue}, {60, 60, kWhite}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every shape case renders at the default 100×100 size, with the whole image as target.
        expectProbes(render(loadWmf(c.file)), c.probes);
    }
}

TEST(WmfPlayback, HatchedBrushShowsHatchAndBackground)
{
    struct Case {
        const char* name;
        // The background mode the file sets: 2 is named opaque and 1 transparent.
        int bkMode;
        bool backgroundShows;
    };
    for (const Case& c : {Case{"opaque", 2, true}, Case{"transparent", 1, false}}) {
        SCOPED_TRACE(c.name);
        const Metafile picture = loadWmf(wmf([&](WmfWriter& w) {
            // The background colour is set to blue first, so any background showing between the
            // hatch lines can be told from the image's white.
            w.record(0x0201, dwords({kBlue})).record(0x0102, {c.bkMode});
            w.hatchBrush(kRed, 4).select(0).rectangle(10, 10, 90, 90);
        }));
        const QImage image = render(picture);
        const QRect inside(20, 20, 60, 60);
        // The hatch lines themselves must show: more than 100 red pixels within the 60×60 inside.
        EXPECT_GT(countPixels(image, inside, [](QRgb p) { return (p & 0xffffff) == 0xff0000; }), 100);
        const int blue = countPixels(image, inside, [](QRgb p) { return (p & 0xffffff) == 0x0000ff; });
        const int white = countPixels(image, inside, [](QRgb p) { return (p & 0xffffff) == 0xffffff; });
        // More than 1000 of the 3600 inside pixels is far beyond anti-aliasing noise. So the gaps
        // must be mostly blue when opaque, and mostly white when transparent.
        EXPECT_EQ(blue > 1000, c.backgroundShows);
        EXPECT_EQ(white > 1000, !c.backgroundShows);
    }
}

Bytes fontRecord(int height, const char* face, int charset = 0)
{
    // Height, then zero words with weight 400 at the fifth word and the charset in the high byte
    // of the seventh, then the face name one byte per character, terminated by a NUL.
    Bytes b = words({height, 0, 0, 0, 400, 0, charset << 8, 0, 0});
    for (const char* p = face; *p; ++p)
        b.push_back(std::uint8_t(*p));
    b.push_back(0);
    return b;
}

TEST(WmfPlayback, DrawsTextWhereItsAlignmentPutsIt)
{
    struct Case {
        const char* name;
        std::function<void(WmfWriter&)> records;
        // Over 100 dark pixels must fall inside it, and no dark pixel may fall outside it, so text
        // drawn in the wrong place fails either way.
        QRect inked;  // where dark pixels must be, and the only place
    };
    const std::vector<Case> cases = {
        {"text out from the top left",
         [](WmfWriter& w) { w.record(0x0521, words({2}) + Bytes{'H', 'H'} + words({20, 10})); }, QRect(10, 20, 60, 45)},
        {"extended text centred on its baseline",
         [](WmfWriter& w) {
             // 24 | 6 joins the baseline and centre alignment flags that the case is named after.
             w.record(0x012E, {24 | 6});
             // The reference point comes y first (60 down, 50 across), then two characters and no
             // options, then advances of 30 each. Centred, the text spans about 20–80 across and
             // stands on y 60.
             w.record(0x0A32, words({60, 50, 2, 0}) + Bytes{'H', 'H'} + words({30, 30}));
         },
         QRect(20, 20, 60, 41)},
        {"right aligned at the bottom",
         [](WmfWriter& w) {
             // Right (2) and bottom (8) alignment put the text above and left of 95,95. The inked
             // box therefore runs from 25,45 to 95,95 inclusive.
             w.record(0x012E, {8 | 2});
             w.record(0x0521, words({2}) + Bytes{'H', 'H'} + words({95, 95}));
         },
         QRect(25, 45, 71, 51)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage image = render(loadWmf(wmf([&](WmfWriter& w) {
            // A 40-unit font is created in slot 0 and selected before each case's own records.
            w.record(0x02FB, fontRecord(-40, "DejaVu Sans")).select(0);
            c.records(w);
        })));
        EXPECT_GT(countPixels(image, c.inked, dark), 100);
        // Counting the whole image's dark pixels against those in `inked` catches ink anywhere
        // outside the box.
        EXPECT_EQ(countPixels(image, image.rect(), dark), countPixels(image, c.inked, dark));
    }
}

TEST(WmfPlayback, ExtendedTextFillsItsOpaqueRectangle)
{
    const QImage image = render(loadWmf(wmf([](WmfWriter& w) {
        // The first record sets the background colour, as in the hatch test, here green; the
        // second sets the text colour, red.
        w.record(0x0201, dwords({kGreen})).record(0x0209, dwords({kRed}));
        w.record(0x02FB, fontRecord(-30, "DejaVu Sans")).select(0);
        // One character at 10,10 with option 2 and a rectangle 0,0–100,60, then the character and
        // a pad byte to a whole word.
        w.record(0x0A32, words({10, 10, 1, 2, 0, 0, 100, 60}) + Bytes{'H', 0});
    })));
    // Inside the rectangle but clear of the letter, the background green shows. Below the
    // rectangle, at 50,80, the image stays white.
    EXPECT_EQ(rgb(image, 95, 55), qrgbOf(kGreen));
    EXPECT_EQ(rgb(image, 50, 80), qrgbOf(kWhite));
    // The red letter must cover more than 20 pixels near the reference point.
    EXPECT_GT(countPixels(image, QRect(10, 10, 30, 35), [](QRgb p) { return qRed(p) > 200 && qGreen(p) < 100; }), 20);
}

TEST(WmfPlayback, TextOfADoubleByteCharsetIsDecoded)
{
    // "中" in Big5 is A4 A4; with the font's character set it draws one ideograph, not two marks.
    const QImage image = render(loadWmf(wmf([](WmfWriter& w) {
        w.record(0x02FB, fontRecord(-60, "AR PL UMing TW", 136)).select(0);
        w.record(0x0521, words({2}) + Bytes{0xA4, 0xA4} + words({20, 20}));
    })));
    // The ideograph's middle stroke runs from near the top of the em to near its bottom; two
    // Latin-1 signs would leave both ends blank.
    EXPECT_GT(countPixels(image, QRect(40, 20, 20, 12), dark), 0);
    // With a 60-unit font drawn at 20,20, the ideograph's lower end must reach rows 68–79 in the
    // middle columns.
    EXPECT_GT(countPixels(image, QRect(40, 68, 20, 12), dark), 0);
    // The strip right of x 82 must stay blank, which bounds the width of what was drawn.
    EXPECT_EQ(countPixels(image, QRect(82, 0, 18, 100), dark), 0);
}

// --- Bitmaps: every depth through every bitmap record ---

struct DibImage {
    const char* name;
    int width, height;
    // Everything the bitmap records copy before the pixel data.
    Bytes info;  // header, masks and colour table
    Bytes bits;
    // One COLORREF per pixel, top row first whatever the bitmap's own row order, so one expected
    // table serves both bottom-up and top-down bitmaps.
    std::vector<std::uint32_t> pixels;  // top row first, COLORREF
};

Bytes infoHeader(int width, int height, int bitCount, std::uint32_t compression, std::uint32_t colorsUsed = 0)
{
    // A 40-byte info header: its size, the width, the height (negative for top-down rows), one
    // plane, the bits per pixel and the compression. It ends with image size and resolutions left
    // zero, colours used, and important colours zero.
    return dwords({40, width, height}) + words({1, bitCount}) + dwords({compression, 0, 0, 0, colorsUsed, 0});
}

Bytes quads(std::initializer_list<std::uint32_t> refs)
{
    // Palette entries in blue, green, red, reserved order, taken from COLORREFs with red in the
    // low byte; 0x0000FF gives the bytes 00 00 FF 00.
    Bytes b;
    for (std::uint32_t ref : refs)
        b = b + Bytes{std::uint8_t(ref >> 16), std::uint8_t(ref >> 8), std::uint8_t(ref), 0};
    return b;
}

std::vector<DibImage> dibImages()
{
    // Index 0 is red, 1 green, 2 blue and 3 white, so the expected square reads red, green on top
    // and blue, white below.
    const Bytes palette = quads({kRed, kGreen, kBlue, kWhite});
    const std::vector<std::uint32_t> square = {kRed, kGreen, kBlue, kWhite};
    // Uncompressed rows are stored bottom row first and padded to four bytes. In the 4-bit case
    // 0x23 is the bottom row, indices 2 and 3 (blue, white), and 0x01 is the top row (red, green).
    // In the 1-bit case 0x40 gives indices 0 and 1, red and blue.
    return {
        {"1-bit", 2, 2, infoHeader(2, 2, 1, 0) + quads({kRed, kBlue}),
         Bytes{0x40, 0, 0, 0, 0x40, 0, 0, 0}, {kRed, kBlue, kRed, kBlue}},
        {"4-bit", 2, 2, infoHeader(2, 2, 4, 0, 4) + palette, Bytes{0x23, 0, 0, 0, 0x01, 0, 0, 0}, square},
        {"8-bit", 2, 2, infoHeader(2, 2, 8, 0, 4) + palette, Bytes{2, 3, 0, 0, 0, 1, 0, 0}, square},
        {"8-bit core header", 2, 2,
         dwords({12}) + words({2, 2, 1, 8}) + Bytes{0, 0, 0xff, 0, 0xff, 0, 0xff, 0, 0, 0xff, 0xff, 0xff} + Bytes(756, 0),
         Bytes{2, 3, 0, 0, 0, 1, 0, 0}, square},
        {"16-bit 5-5-5", 2, 2, infoHeader(2, 2, 16, 0), words({0x001f, 0x7fff, 0x7c00, 0x03e0}), square},
        {"16-bit bit fields 5-6-5", 2, 2, infoHeader(2, 2, 16, 3) + dwords({0xf800, 0x07e0, 0x001f}),
         words({0x001f, 0xffff, 0xf800, 0x07e0}), square},
        {"24-bit", 2, 2, infoHeader(2, 2, 24, 0),
         Bytes{0xff, 0, 0, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0xff, 0, 0xff, 0, 0, 0}, square},
        {"24-bit top-down", 2, 2, infoHeader(2, -2, 24, 0),
         Bytes{0, 0, 0xff, 0, 0xff, 0, 0, 0, 0xff, 0, 0, 0xff, 0xff, 0xff, 0, 0}, square},
        {"32-bit", 2, 2, infoHeader(2, 2, 32, 0), quads({kBlue, kWhite, kRed, kGreen}), square},
        {"32-bit bit fields", 2, 2, infoHeader(2, 2, 32, 3) + dwords({0xff000000, 0x00ff0000, 0x0000ff00}),
         dwords({0x0000ff00, 0xffffff00, 0xff000000, 0x00ff0000}), square},
        {"RLE8 runs", 2, 2, infoHeader(2, 2, 8, 1, 4) + palette, Bytes{1, 2, 1, 3, 0, 0, 1, 0, 1, 1, 0, 1}, square},
        {"RLE8 absolute run and padding", 3, 2, infoHeader(3, 2, 8, 1, 4) + palette,
         Bytes{0, 3, 2, 3, 0, 0, 0, 0, 3, 1, 0, 1}, {kGreen, kGreen, kGreen, kBlue, kWhite, kRed}},
        {"RLE8 delta", 2, 2, infoHeader(2, 2, 8, 1, 4) + palette, Bytes{0, 2, 1, 1, 1, 1, 0, 1},
         {kRed, kGreen, kRed, kRed}},
        {"RLE4 runs", 2, 2, infoHeader(2, 2, 4, 2, 4) + palette, Bytes{2, 0x23, 0, 0, 2, 0x01, 0, 1}, square},
        {"RLE4 odd absolute run", 5, 1, infoHeader(5, 1, 4, 2, 4) + palette, Bytes{0, 5, 0x01, 0x23, 0x00, 0, 0, 1},
         {kRed, kGreen, kBlue, kWhite, kRed}},
    };
}

struct BitmapRecord {
    const char* name;
    // Builds a complete file that draws the given bitmap over the whole 100×100 target.
    std::function<Bytes(const DibImage&)> file;
};

std::vector<BitmapRecord> bitmapRecords()
{
    return {
        {"WMF STRETCHDIB", [](const DibImage& d) {
             return wmf([&](WmfWriter& w) {
                 // The raster operation, then the words in the record's reversed order: colour
                 // usage 0, source height and width, source y and x, destination height and width
                 // 100, destination y and x 0. The bitmap info and bits follow.
                 w.record(0x0F43, dwords({kSrcCopy}) + words({0, d.height, d.width, 0, 0, 100, 100, 0, 0}) + d.info + d.bits);
             });
         }},
        {"WMF DIBSTRETCHBLT", [](const DibImage& d) {
             return wmf([&](WmfWriter& w) {
                 // As the stretch record above, but with no colour-usage word.
                 w.record(0x0B41, dwords({kSrcCopy}) + words({d.height, d.width, 0, 0, 100, 100, 0, 0}) + d.info + d.bits);
             });
         }},
        {"WMF DIBBITBLT", [](const DibImage& d) {
             return wmf([&](WmfWriter& w) {
                 // This record has no destination size, so the placeable box is the bitmap's own
                 // size, and the render scales that box up to the 100×100 target.
                 w.record(0x0940, dwords({kSrcCopy}) + words({0, 0, d.height, d.width, 0, 0}) + d.info + d.bits);
             }, QRect(0, 0, d.width, d.height));
         }},
        {"EMF STRETCHDIBITS", [](const DibImage& d) {
             EmfWriter w;
             // The info sits at byte 80 of the record: 8 bytes of record type and size plus 18
             // parameter dwords (72). The bits follow the info.
             const std::int64_t infoAt = 80, bitsAt = infoAt + std::int64_t(d.info.size());
             // Bounds 0–99, destination 0,0, source 0,0 with the bitmap's size, the info and bits
             // offsets with their sizes, usage 0, the raster operation, and a destination size of
             // 100×100.
             w.record(81, dwords({0, 0, 99, 99, 0, 0, 0, 0, d.width, d.height, infoAt, std::int64_t(d.info.size()), bitsAt,
                                  std::int64_t(d.bits.size()), 0, kSrcCopy, 100, 100}) +
                              d.info + d.bits);
             return w.bytes();
         }},
        {"EMF BITBLT", [](const DibImage& d) {
             EmfWriter w;
             // The frame is made proportional to the bitmap, since this record draws at the
             // bitmap's own size and the render must stretch that to the target.
             w.frame = QRect(0, 0, d.width * 100, d.height * 100);
             // The info starts at 8 + 44 (eleven dwords) + 24 (six floats) + 24 (six dwords) =
             // 100.
             const std::int64_t infoAt = 100, bitsAt = infoAt + std::int64_t(d.info.size());
             Bytes params = dwords({0, 0, 0, 0, 0, 0, d.width, d.height, kSrcCopy, 0, 0});
             // The identity source transform.
             for (float f : {1.f, 0.f, 0.f, 1.f, 0.f, 0.f})
                 putFloat(params, f);
             params = params + dwords({0, 0, infoAt, std::int64_t(d.info.size()), bitsAt, std::int64_t(d.bits.size())});
             w.record(76, params + d.info + d.bits);
             return w.bytes();
         }},
    };
}

TEST(DibPlayback, EveryDepthLandsWhereExpectedThroughEveryBitmapRecord)
{
    for (const auto& record : bitmapRecords()) {
        for (const auto& dib : dibImages()) {
            SCOPED_TRACE(std::string(record.name) + ", " + dib.name);
            // The record's name gives the kind: the WMF ones begin with W.
            const Metafile picture = Metafile::load(record.file(dib), record.name[0] == 'W' ? Metafile::Kind::Wmf
                                                                                           : Metafile::Kind::Emf);
            const QImage image = render(picture);
            // Each bitmap pixel covers a cell of 100 / width by 100 / height pixels. Probing a
            // cell's centre keeps clear of resampled edges: 25,25 and 75,75 for a 2×2 bitmap, and
            // 16,25 for the first pixel of a 3×2 one.
            const double cellWidth = 100.0 / dib.width, cellHeight = 100.0 / dib.height;
            for (int y = 0; y < dib.height; ++y)
                for (int x = 0; x < dib.width; ++x) {
                    const int px = int((x + 0.5) * cellWidth), py = int((y + 0.5) * cellHeight);
                    EXPECT_EQ(rgb(image, px, py), qrgbOf(dib.pixels[std::size_t(y * dib.width + x)]))
                        << "pixel " << x << "," << y;
                }
        }
    }
}

TEST(DibPlayback, SourceRowsOfStretchDibCountFromTheBottomOfABottomUpBitmap)
{
    const auto images = dibImages();
    struct Case {
        const char* dib;
        std::uint32_t left, right;  // the row that ySrc = 0, height 1 selects
    };
    for (const Case& c : {Case{"24-bit", kBlue, kWhite}, Case{"24-bit top-down", kRed, kGreen}}) {
        SCOPED_TRACE(c.dib);
        const DibImage& d = *std::find_if(images.begin(), images.end(), [&](const DibImage& i) { return std::string(i.name) == c.dib; });
        const QImage image = render(loadWmf(wmf([&](WmfWriter& w) {
            // A source 2 wide and 1 high at source row 0, stretched over the whole target.
            w.record(0x0F43, dwords({kSrcCopy}) + words({0, 1, 2, 0, 0, 100, 100, 0, 0}) + d.info + d.bits);
        })));
        // The bottom-up bitmap gives its bottom row, blue and white. The top-down bitmap gives its
        // top row, red and green.
        expectProbes(image, {{25, 25, c.left}, {75, 75, c.right}});
    }
}

TEST(DibPlayback, RasterOperationsCombineBitmapBrushAndBackground)
{
    // A black and a white pixel blitted over a red square, with a blue brush selected.
    const Bytes dib = infoHeader(2, 1, 24, 0) + Bytes{0, 0, 0, 0xff, 0xff, 0xff, 0, 0};
    struct Case {
        const char* name;
        std::uint32_t rop;
        std::uint32_t left, right;
    };
    // Black and white over red: AND gives black, red; OR gives red, white; XOR turns white over
    // red into COLORREF 0xffff00 (green plus blue); NOT source swaps black and white. The
    // pattern-only operation shows the blue brush in both halves.
    for (const Case& c : {Case{"SRCCOPY", 0xCC0020, kBlack, kWhite}, Case{"SRCAND", 0x8800C6, kBlack, kRed},
                          Case{"SRCPAINT", 0xEE0086, kRed, kWhite}, Case{"SRCINVERT", 0x660046, kRed, 0xffff00},
                          Case{"NOTSRCCOPY", 0x330008, kWhite, kBlack}, Case{"PATCOPY ignores the bitmap", 0xF00021, kBlue, kBlue},
                          Case{"BLACKNESS", 0x000042, kBlack, kBlack}, Case{"WHITENESS", 0xFF0062, kWhite, kWhite}}) {
        SCOPED_TRACE(c.name);
        const QImage image = render(loadWmf(wmf([&](WmfWriter& w) {
            // The red rectangle covers the whole target and is the destination the operations
            // combine with.
            w.solidBrush(kRed).select(0).rectangle(0, 0, 100, 100);
            // A blue brush is then selected, so operations that use the pattern can be told apart
            // from the bitmap and the red.
            w.solidBrush(kBlue).select(1);
            // The same stretch layout as before, with only the raster operation changing from case
            // to case.
            w.record(0x0F43, dwords({c.rop}) + words({0, 1, 2, 0, 0, 100, 100, 0, 0}) + dib);
        })));
        expectProbes(image, {{25, 50, c.left}, {75, 50, c.right}});
    }
}

// --- Enhanced metafiles ---

Bytes emf(const std::function<void(EmfWriter&)>& build)
{
    EmfWriter w;
    build(w);
    return w.bytes();
}

// Packs floats for the transform and text records, whose parameters are floats.
Bytes floats(std::initializer_list<float> values)
{
    Bytes b;
    for (float f : values)
        putFloat(b, f);
    return b;
}

TEST(EmfPlayback, DrawsShapesPathsAndTransforms)
{
    // A red solid brush is created at index 1 and selected.
    auto redBrush = [](EmfWriter& w) { w.solidBrush(1, kRed).select(1); };
    // Index 2, style 0, a width point of 8,0 and colour blue, then selected.
    auto bluePen = [](EmfWriter& w) { w.record(38, {2, 0, 8, 0, kBlue}).select(2); };
    // EMF cases use the same 0–100 logical space as the WMF ones. Records with 16-bit points pack
    // them as words after a bounds rectangle, left zero here, and a point count.
    const std::vector<ShapeCase> cases = {
        {"filled rectangle", emf([&](EmfWriter& w) { redBrush(w); w.rectangle(20, 20, 80, 80); }),
         {{50, 50, kRed}, {20, 50, kBlack}, {10, 10, kWhite}}},
        {"ellipse", emf([&](EmfWriter& w) { redBrush(w); w.record(42, {10, 10, 90, 90}); }),
         {{50, 50, kRed}, {15, 15, kWhite}}},
        {"round rectangle", emf([&](EmfWriter& w) { redBrush(w); w.record(44, {10, 10, 90, 90, 40, 40}); }),
         {{50, 50, kRed}, {12, 12, kWhite}}},
        {"pie", emf([&](EmfWriter& w) { redBrush(w); w.record(47, {0, 0, 100, 100, 100, 50, 50, 0}); }),
         {{70, 30, kRed}, {30, 70, kWhite}}},
        {"16-bit polygon", emf([&](EmfWriter& w) { redBrush(w); w.record(86, dwords({0, 0, 0, 0, 3}) + words({10, 10, 90, 10, 90, 90})); }),
         {{80, 20, kRed}, {20, 80, kWhite}}},
        {"32-bit polygon", emf([&](EmfWriter& w) { redBrush(w); w.record(3, {0, 0, 0, 0, 3, 10, 10, 90, 10, 90, 90}); }),
         {{80, 20, kRed}, {20, 80, kWhite}}},
        {"16-bit polyline with a wide pen",
         emf([&](EmfWriter& w) { bluePen(w); w.record(87, dwords({0, 0, 0, 0, 2}) + words({10, 50, 90, 50})); }),
         {{50, 50, kBlue}, {50, 40, kWhite}}},
        {"16-bit Bezier",
         emf([&](EmfWriter& w) { bluePen(w); w.record(85, dwords({0, 0, 0, 0, 4}) + words({10, 90, 10, 10, 90, 10, 90, 90})); }),
         {{50, 30, kBlue}, {50, 60, kWhite}, {50, 12, kWhite}}},
        {"16-bit polyline to and Bezier to from the current position",
         emf([&](EmfWriter& w) {
             bluePen(w);
             // Move to 10,10; the polyline-to of one point then draws along the top to 90,10.
             w.record(27, {10, 10});
             w.record(89, dwords({0, 0, 0, 0, 1}) + words({90, 10}));
             // The Bézier-to takes two control points and an end point from the current position,
             // running down the right side to 90,90. The centre stays white.
             w.record(88, dwords({0, 0, 0, 0, 3}) + words({90, 50, 90, 50, 90, 90}));
         }),
         {{50, 10, kBlue}, {90, 70, kBlue}, {50, 50, kWhite}}},
        {"16-bit polypolygon with a hole",
         emf([&](EmfWriter& w) {
             redBrush(w);
             // Two polygons with eight points in all, four each: an outer square and an inner
             // hole.
             w.record(91, dwords({0, 0, 0, 0, 2, 8, 4, 4}) +
                              words({10, 10, 90, 10, 90, 90, 10, 90, 30, 30, 70, 30, 70, 70, 30, 70}));
         }),
         {{20, 20, kRed}, {50, 50, kWhite}}},
        {"32-bit polypolyline",
         emf([&](EmfWriter& w) { bluePen(w); w.record(7, {0, 0, 0, 0, 2, 4, 2, 2, 10, 20, 90, 20, 10, 80, 90, 80}); }),
         {{50, 20, kBlue}, {50, 80, kBlue}, {50, 50, kWhite}}},
        {"stock black brush and null pen",
         emf([](EmfWriter& w) { w.select(0x80000004).select(0x80000008).rectangle(20, 20, 80, 80); }),
         {{50, 50, kBlack}, {10, 10, kWhite}}},
        {"stock null brush", emf([](EmfWriter& w) { w.select(0x80000005).rectangle(20, 20, 80, 80); }),
         {{50, 50, kWhite}, {20, 50, kBlack}}},
        {"filled path",
         emf([&](EmfWriter& w) {
             redBrush(w);
             // The null pen is selected and a path begun; a triangle 10,10–90,10–90,90 is traced.
             w.select(0x80000008).record(59, {}).record(27, {10, 10}).record(54, {90, 10}).record(54, {90, 90});
             // The figure is closed, the path ended and then filled, so the red lies only above
             // the diagonal.
             w.record(61, {}).record(60, {}).record(62, {0, 0, 100, 100});
         }),
         {{80, 20, kRed}, {20, 80, kWhite}}},
        {"stroked path draws nothing inside",
         emf([&](EmfWriter& w) {
             redBrush(w);
             bluePen(w);
             // The rectangle drawn inside the path only adds to it. Stroking then draws its
             // outline in blue, and the red brush never fills it.
             w.record(59, {}).rectangle(20, 20, 80, 80).record(60, {}).record(64, {0, 0, 100, 100});
         }),
         {{20, 50, kBlue}, {50, 50, kWhite}}},
        {"nothing is drawn while a path is open",
         emf([&](EmfWriter& w) { redBrush(w); w.record(59, {}).rectangle(20, 20, 80, 80).record(68, {}); }),
         {{50, 50, kWhite}, {20, 50, kWhite}}},
        {"world transform moves a shape",
         emf([&](EmfWriter& w) { redBrush(w); w.record(35, floats({1, 0, 0, 1, 50, 0})).rectangle(0, 0, 40, 40); }),
         {{70, 20, kRed}, {20, 20, kWhite}}},
        {"modified world transform scales a shape",
         emf([&](EmfWriter& w) {
             redBrush(w);
             // Scaling by 2 with mode 2 combines with the current transform, so the 10–20
             // rectangle lands at 20–40. 30,30 is red, while 15,15 and 45,45 are white.
             w.record(36, floats({2, 0, 0, 2, 0, 0}) + dwords({2})).rectangle(10, 10, 20, 20);
         }),
         {{30, 30, kRed}, {15, 15, kWhite}, {45, 45, kWhite}}},
        {"anisotropic window and viewport",
         emf([&](EmfWriter& w) {
             redBrush(w);
             // Mode 8 is the anisotropic mapping the case names. A window extent of 10 onto a
             // viewport extent of 100 scales by ten, so 2–8 becomes 20–80.
             w.record(17, {8}).record(9, {10, 10}).record(11, {100, 100}).rectangle(2, 2, 8, 8);
         }),
         {{50, 50, kRed}, {10, 10, kWhite}}},
        {"high metric units grow upwards",
         emf([&](EmfWriter& w) { redBrush(w); w.record(17, {3}).rectangle(1000, -1000, 3000, -3000); }),
         {{20, 20, kRed}, {50, 50, kWhite}}},
        {"restore brings back the saved brush",
         emf([](EmfWriter& w) {
             // Same saved-brush walk as the WMF case, with the EMF save and a restore of -1.
             w.solidBrush(1, kRed).solidBrush(2, kBlue).select(1).record(33, {}).select(2).record(34, {-1});
             w.rectangle(20, 20, 80, 80);
         }),
         {{50, 50, kRed}}},
        {"set pixel", emf([](EmfWriter& w) { w.record(15, {40, 60, kRed}); }), {{40, 60, kRed}, {42, 60, kWhite}}},
        {"bit block transfer without a source fills with the brush",
         emf([&](EmfWriter& w) {
             // Destination 10,10, size 30×30, the brush-copy raster operation and the identity
             // transform.
             Bytes params = dwords({0, 0, 0, 0, 10, 10, 30, 30, 0xF00021, 0, 0}) + floats({1, 0, 0, 1, 0, 0});
             // The source offsets and sizes are all zero, so no bitmap is read and the blue brush
             // fills 10–40.
             w.solidBrush(1, kBlue).select(1).record(76, params + dwords({0, 0, 0, 0, 0, 0}));
         }),
         {{25, 25, kBlue}, {50, 50, kWhite}}},
        {"intersected clip rectangle",
         emf([&](EmfWriter& w) { redBrush(w); w.record(30, {0, 0, 50, 100}).rectangle(10, 10, 90, 90); }),
         {{30, 50, kRed}, {70, 50, kWhite}}},
        {"excluded clip rectangle",
         emf([&](EmfWriter& w) { redBrush(w); w.record(29, {40, 40, 60, 60}).rectangle(10, 10, 90, 90); }),
         {{50, 50, kWhite}, {20, 20, kRed}}},
        {"clip region reset after restore",
         emf([&](EmfWriter& w) {
             redBrush(w);
             // The clip is saved, narrowed to 0,0–10,10 and restored. If the restore left that
             // clip, 50,50 would stay white.
             w.record(33, {}).record(30, {0, 0, 10, 10}).record(34, {-1}).rectangle(10, 10, 90, 90);
         }),
         {{50, 50, kRed}}},
        {"geometric extended pen",
         emf([](EmfWriter& w) {
             // An extended pen at index 3 with the geometric flag, width 8 and colour green, solid
             // style and no user dashes.
             w.record(95, {3, 0, 0, 0, 0, 0x10000, 8, 0, kGreen, 0, 0}).select(3);
             // A vertical line at x 50; at width 8 it spans about 46–54, so x 40 stays white.
             w.record(87, dwords({0, 0, 0, 0, 2}) + words({50, 10, 50, 90}));
         }),
         {{50, 50, kGreen}, {40, 50, kWhite}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each EMF case is rendered at the default size, with the whole image as target.
        expectProbes(render(loadEmf(c.file)), c.probes);
    }
}

/// Lengths of the alternating inked and blank runs along row band `rows`, from column `from`
/// to `to`, starting with an inked one (0 when the line starts blank).
std::vector<int> runsAlong(const QImage& image, int from, int to, std::pair<int, int> rows, QRgb ink)
{
    // It starts with an inked run of length 0, so runs[0] is always the inked one even when column
    // `from` is blank.
    std::vector<int> runs{0};
    bool inked = true;
    for (int x = from; x < to; ++x) {
        bool here = false;
        // A column counts as inked if any row of the band holds exactly `ink`, which tolerates the
        // line being a pixel or two off its nominal row.
        for (int y = rows.first; y <= rows.second; ++y)
            here = here || (image.pixel(x, y) & 0xffffff) == ink;
        // A change of state opens a new run. For example inked, inked, blank gives {2, 1}, and
        // blank, inked gives {0, 1, 1}.
        if (here != inked) {
            runs.push_back(0);
            inked = here;
        }
        ++runs.back();
    }
    return runs;
}

/// The runs match `pattern` (on, off, on, ... in pixels, repeated) within a pixel each; the last
/// run is cut by the end of the line. An empty pattern is a solid line.
void expectDashes(const std::vector<int>& runs, const std::vector<int>& pattern, int lineLength)
{
    if (pattern.empty()) {
        ASSERT_EQ(runs.size(), 1u) << "a solid line, got " << runs.size() << " runs";
        EXPECT_NEAR(runs[0], lineLength, 1);
        return;
    }
    int period = 0;
    for (int length : pattern)
        period += length;
    // With the pattern {12, 4} over 92 pixels, the period is 16, so 5 whole periods give 10 runs
    // to check.
    const int whole = int(pattern.size()) * (lineLength / period);  // runs before the last period
    ASSERT_GE(int(runs.size()), whole) << "too few dashes";
    // i + 1 < size skips the last run, which the end of the line may cut short.
    for (int i = 0; i + 1 < int(runs.size()) && i < whole; ++i)
        EXPECT_NEAR(runs[size_t(i)], pattern[size_t(i) % pattern.size()], 1) << "run " << i;
}

TEST(EmfPlayback, PensDrawTheirDashStyles)
{
    // A red pen along y = 50 from x = 4 to 96, in a target where one logical unit is one pixel;
    // the background mode is transparent, so the gaps stay white.
    constexpr int kFrom = 4, kTo = 96;
    // The geometric-pen flag and the flat end-cap flag; flat ends keep a dash from growing by the
    // pen width at each end.
    constexpr std::uint32_t kGeometric = 0x10000, kFlatEnds = 0x200;
    auto extPen = [](std::uint32_t style, std::uint32_t width, const std::vector<std::uint32_t>& lengths = {}) {
        // Pen index 1 and four zero bitmap offsets and sizes, then style, width, brush style 0,
        // colour red, hatch 0 and the count of user dash lengths that follow.
        Bytes params = dwords({1, 0, 0, 0, 0, style, width, 0, kRed, 0, std::int64_t(lengths.size())});
        for (std::uint32_t length : lengths)
            params = params + dwords({length});
        return params;
    };
    struct Case {
        const char* name;
        std::uint32_t record;  // EMR_EXTCREATEPEN or EMR_CREATEPEN
        Bytes pen;
        std::vector<int> pattern;  // pixels on, off, ...; empty for solid
    };
    const std::uint32_t geometric = kGeometric | kFlatEnds;
    // Worked patterns: a geometric dash is three widths on and one off, 12,4 at width 4 and 3,1 at
    // width 1. A user style of odd count repeats with its dashes and gaps swapped, so {6,3,4}
    // reads as six runs.
    const std::vector<Case> cases = {
        // A geometric pen's dashes are measured in its width, 4 pixels here.
        {"geometric dash", 95, extPen(geometric | 1, 4), {12, 4}},
        {"geometric dot", 95, extPen(geometric | 2, 4), {4, 4}},
        {"geometric dash dot", 95, extPen(geometric | 3, 4), {12, 4, 4, 4}},
        {"geometric dash dot dot", 95, extPen(geometric | 4, 4), {12, 4, 4, 4, 4, 4}},
        {"geometric user style, logical units", 95, extPen(geometric | 7, 4, {8, 4, 3, 5}), {8, 4, 3, 5}},
        {"user style of odd count swaps dashes and gaps", 95, extPen(geometric | 7, 4, {6, 3, 4}), {6, 3, 4, 6, 3, 4}},
        {"geometric solid", 95, extPen(geometric | 0, 4), {}},
        {"geometric dash at one pixel", 95, extPen(geometric | 1, 1), {3, 1}},
        // Cosmetic pens are one pixel wide and keep the platform's patterns.
        {"cosmetic dash", 95, extPen(1, 1), {4, 2}},
        {"cosmetic dot", 95, extPen(2, 1), {1, 2}},
        {"cosmetic user style, device pixels", 95, extPen(7, 1, {5, 3}), {5, 3}},
        {"one-pixel pen of CreatePen", 38, dwords({1, 1, 1, 0, kRed}), {4, 2}},
        {"wide pen of CreatePen draws solid", 38, dwords({1, 1, 4, 0, kRed}), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage image = render(loadEmf(emf([&](EmfWriter& w) {
            // The background mode is set first. The pen, of either record kind, is created at
            // index 1 and selected, then a two-point 16-bit polyline is drawn along y 50.
            w.record(18, {1}).record(c.record, c.pen).select(1);
            w.record(87, dwords({0, 0, 0, 0, 2}) + words({kFrom, 50, kTo, 50}));
        })));
        // The band 47–52 around y 50 catches a 4-pixel pen however it rounds.
        expectDashes(runsAlong(image, kFrom, kTo, {47, 52}, qrgbOf(kRed)), c.pattern, kTo - kFrom);
    }
}

TEST(WmfPlayback, WidePensDrawSolidWhateverTheirStyle)
{
    for (int style : {1, 2, 3, 4}) {
        SCOPED_TRACE(style);
        const QImage image = render(loadWmf(wmf([&](WmfWriter& w) {
            // Transparent background, then a pen of style 1–4 and width 4. The polyline's count 2
            // is followed by points 4,50 and 96,50.
            w.record(0x0102, {1}).pen(style, 4, kRed).select(0);
            w.record(0x0325, {2, 4, 50, 96, 50});
        })));
        // Solid across the 92 pixels whatever the style.
        expectDashes(runsAlong(image, 4, 96, {47, 52}, qrgbOf(kRed)), {}, 92);
        const QImage thin = render(loadWmf(wmf([&](WmfWriter& w) {
            // Width 0 is a one-pixel pen, which keeps its style.
            w.record(0x0102, {1}).pen(style, 0, kRed).select(0);
            w.record(0x0325, {2, 4, 50, 96, 50});
        })));
        // More than ten runs shows the thin pen's dashes survive.
        EXPECT_GT(runsAlong(thin, 4, 96, {47, 52}, qrgbOf(kRed)).size(), 10u) << "a one-pixel pen stays styled";
    }
}

TEST(EmfPlayback, AlphaBlendHonoursPixelAndConstantAlpha)
{
    // Over a blue square: an opaque red pixel beside a fully transparent one.
    const Bytes info = infoHeader(2, 1, 32, 0);
    // Rows of blue, green, red, alpha: the left pixel is opaque red, the right one all zero with
    // alpha 0.
    const Bytes bits = Bytes{0, 0, 0xff, 0xff, 0, 0, 0, 0};
    struct Case {
        const char* name;
        std::uint32_t blend;  // operation, flags, constant alpha, alpha format
        std::function<bool(QRgb)> left, right;
    };
    // 0x01ff0000 is alpha format 1 with constant 255, so per-pixel alpha decides. 0x00800000 is a
    // constant of 0x80 with no alpha format, which blends the whole source at half: red over blue
    // gives about 128 red and 127 blue, and the black right pixel halves the blue.
    const std::vector<Case> cases = {
        {"pixel alpha", 0x01ff0000, [](QRgb p) { return (p & 0xffffff) == 0xff0000; },
         [](QRgb p) { return (p & 0xffffff) == 0x0000ff; }},
        {"half the whole source, alpha bytes ignored", 0x00800000,
         [](QRgb p) { return std::abs(qRed(p) - 128) < 8 && qGreen(p) == 0 && std::abs(qBlue(p) - 127) < 8; },
         [](QRgb p) { return qRed(p) == 0 && qGreen(p) == 0 && std::abs(qBlue(p) - 128) < 8; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage image = render(loadEmf(emf([&](EmfWriter& w) {
            // Blue covers 0–101 with the null pen, so no outline crosses the probes.
            w.solidBrush(1, kBlue).select(1).select(0x80000008).rectangle(0, 0, 101, 101);
            // Destination 0,0 at 100×100, then the blend dword and the identity source transform.
            Bytes params = dwords({0, 0, 0, 0, 0, 0, 100, 100, c.blend, 0, 0}) + floats({1, 0, 0, 1, 0, 0});
            // The info sits at 108: 8 bytes of record header plus 100 of parameters (44 + 24 +
            // 32). The source is 2×1.
            params = params + dwords({0, 0, 108, std::int64_t(info.size()), 108 + std::int64_t(info.size()),
                                      std::int64_t(bits.size()), 2, 1});
            w.record(114, params + info + bits);
        })));
        EXPECT_TRUE(c.left(image.pixel(25, 50))) << std::hex << image.pixel(25, 50);
        // Each side is checked with a predicate rather than an exact colour, since blending
        // rounds.
        EXPECT_TRUE(c.right(image.pixel(75, 50))) << std::hex << image.pixel(75, 50);
    }
}

Bytes emfText(const std::u16string& text, std::uint32_t options = 0, QRect rect = {}, std::vector<int> dx = {})
{
    // 8 bytes of record header, 20 of bounds and graphics mode, 8 of scale floats and 40 of text
    // fields put the string at 76.
    const std::int64_t stringAt = 76;
    // UTF-16 padded to four bytes: "HH" takes 4 bytes, while three characters take 6, padded to 8.
    const std::int64_t padded = std::int64_t((text.size() * 2 + 3) / 4 * 4);
    // The text fields are the reference point 10,20, the character count, the string offset, the
    // options and the rectangle as left, top, right, bottom. The last is the advances offset, or 0
    // when there are none.
    Bytes params = dwords({0, 0, 0, 0, 1}) + floats({1, 1}) +
                   dwords({10, 20, std::int64_t(text.size()), stringAt, options, rect.left(), rect.top(),
                           rect.left() + rect.width(), rect.top() + rect.height(), dx.empty() ? 0 : stringAt + padded});
    for (char16_t c : text)
        put16(params, c);
    // These parameters exclude the 8-byte header, so the string ends at byte 68 + padded of them,
    // and the advances follow there.
    params.resize(std::size_t(68 + padded), 0);
    for (int d : dx)
        put32(params, std::uint32_t(d));
    return params;
}

Bytes emfFont(std::uint32_t index, int height, const std::u16string& face)
{
    // Index, then height, with width, escapement and orientation zero and weight 400. Eight style
    // and quality bytes follow, the fourth set to 1.
    Bytes b = dwords({index, height, 0, 0, 0, 400}) + Bytes{0, 0, 0, 1, 0, 0, 0, 0};
    for (char16_t c : face)
        put16(b, c);
    // Four bytes of index plus a 92-byte logical font; the face is zero-padded, or cut, to fit.
    b.resize(4 + 92, 0);
    return b;
}

TEST(EmfPlayback, DrawsWideCharacterText)
{
    struct Case {
        const char* name;
        Bytes text;
        QRect inked;
    };
    // Advances of 60 and 10 put the second H 60 units right of the first, so the ink widens to x
    // 99.
    const std::vector<Case> cases = {
        {"plain", emfText(u"HH"), QRect(10, 20, 60, 45)},
        {"spaced by its advances", emfText(u"HH", 0, {}, {60, 10}), QRect(10, 20, 90, 45)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage image = render(loadEmf(emf([&](EmfWriter& w) {
            w.record(82, emfFont(1, -40, u"DejaVu Sans")).select(1).record(84, c.text);
        })));
        EXPECT_GT(countPixels(image, c.inked, dark), 100);
        EXPECT_EQ(countPixels(image, image.rect(), dark), countPixels(image, c.inked, dark));
    }
    // The advances put the second letter far to the right of where the font would.
    const QImage spaced = render(loadEmf(emf([&](EmfWriter& w) {
        w.record(82, emfFont(1, -40, u"DejaVu Sans")).select(1).record(84, cases[1].text);
    })));
    // The right strip proves the second letter moved to about x 70.
    EXPECT_GT(countPixels(spaced, QRect(70, 20, 25, 45), dark), 50);
}

// --- Sizes and placement ---

TEST(MetafileSize, ComesFromTheHeaderOrWhatIsDrawn)
{
    struct Case {
        const char* name;
        Bytes file;
        Metafile::Kind kind;
        QSize size;
    };
    // The frames are in hundredths of a millimetre: 2540×1270 is one inch by half an inch, 96×48
    // at 96 dpi.
    EmfWriter inch;
    inch.frame = QRect(0, 0, 2540, 1270);
    EmfWriter offset;
    // 5080×2540 is two inches by one, 192×96, whatever the frame's origin.
    offset.frame = QRect(5000, 5000, 5080, 2540);
    // A 1440×720 box at 1440 units per inch is 96×48. The window-extent record stores y first, so
    // it gives 200 wide and 100 high. Drawn bounds 10,20–60,50 give 50×30, and nothing drawn gives
    // an empty size.
    const std::vector<Case> cases = {
        {"placeable box at its resolution", WmfWriter().rectangle(0, 0, 10, 10).bytes(QRect(0, 0, 1440, 720), 1440),
         Metafile::Kind::Wmf, QSize(96, 48)},
        {"window extent", wmf([](WmfWriter& w) { w.record(0x020C, {100, 200}).rectangle(0, 0, 10, 10); }, std::nullopt),
         Metafile::Kind::Wmf, QSize(200, 100)},
        {"bounds of the drawing", wmf([](WmfWriter& w) { w.rectangle(10, 20, 60, 50); }, std::nullopt),
         Metafile::Kind::Wmf, QSize(50, 30)},
        {"nothing drawn", wmf([](WmfWriter&) {}, std::nullopt), Metafile::Kind::Wmf, QSize()},
        {"enhanced frame at 96 dpi", inch.bytes(), Metafile::Kind::Emf, QSize(96, 48)},
        {"enhanced frame away from the origin", offset.bytes(), Metafile::Kind::Emf, QSize(192, 96)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the reported size is checked here, nothing is drawn.
        EXPECT_EQ(Metafile::load(c.file, c.kind).size(), c.size);
    }
}

TEST(MetafilePlacement, FillsTheTargetAndNothingOutsideIt)
{
    struct Case {
        const char* name;
        Bytes file;
        Metafile::Kind kind;
    };
    EmfWriter offset;
    offset.frame = QRect(5000, 5000, 10000, 10000);
    // The rectangle reaches well beyond the frame on every side.
    offset.solidBrush(1, kRed).select(1).record(43, {-100, -100, 300, 300});
    // Each file draws red far past its own box, so red outside 50–150 would show the player failed
    // to clip to the target.
    const std::vector<Case> cases = {
        {"placeable", wmf([](WmfWriter& w) { w.solidBrush(kRed).select(0).rectangle(-100, -100, 300, 300); }),
         Metafile::Kind::Wmf},
        {"drawn bounds", wmf([](WmfWriter& w) { w.solidBrush(kRed).select(0).rectangle(0, 0, 10, 10); }, std::nullopt),
         Metafile::Kind::Wmf},
        {"enhanced frame away from the origin", offset.bytes(), Metafile::Kind::Emf},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage image = render(Metafile::load(c.file, c.kind), {200, 200}, QRectF(50, 50, 100, 100));
        // Pixels just inside the target (52 and 147) must be red, and just outside (48 and 152)
        // white.
        expectProbes(image, {{100, 100, kRed}, {52, 52, kRed}, {147, 147, kRed}, {48, 100, kWhite}, {100, 152, kWhite}});
    }
}

// --- Damaged files ---

TEST(MetafileDamage, GivesAClearErrorOrDrawsWhatCameBefore)
{
    struct Case {
        const char* name;
        Bytes file;
        Metafile::Kind kind;
        const char* error;  // nullptr: loads, and the red square drawn first shows
    };
    const auto wmfRed = [](const std::function<void(WmfWriter&)>& more) {
        return wmf([&](WmfWriter& w) {
            w.solidBrush(kRed).select(0).rectangle(20, 20, 80, 80);
            more(w);
        });
    };
    const auto emfRed = [](const std::function<void(EmfWriter&)>& more) {
        return emf([&](EmfWriter& w) {
            w.solidBrush(1, kRed).select(1).rectangle(20, 20, 80, 80);
            more(w);
        });
    };
    const Bytes plain = wmfRed([](WmfWriter&) {});
    Bytes truncatedWmf = wmfRed([](WmfWriter& w) { w.record(0x0324, {3, 0, 0, 10, 0, 10, 10}); });
    // Twelve bytes are cut from the end, so the last records no longer fit in the file.
    truncatedWmf.resize(truncatedWmf.size() - 12);
    Bytes truncatedEmf = emfRed([](EmfWriter& w) { w.record(3, {0, 0, 0, 0, 3, 0, 0, 10, 0, 10, 10}); });
    // Thirty bytes cut from the end leave the 32-bit polygon short.
    truncatedEmf.resize(truncatedEmf.size() - 30);
    Bytes noSignature = emf([](EmfWriter&) {});
    // Byte 40 follows the header's type, size, bounds and frame, and is where its signature
    // starts.
    noSignature[40] = 0;
    Bytes headerPastEnd = emf([](EmfWriter&) {});
    // Bytes 4 and 5 raise the header record's size far beyond the file.
    headerPastEnd[4] = 0xff;
    headerPastEnd[5] = 0xff;
    EmfWriter hugeFrame;
    hugeFrame.frame = QRect(0, 0, 0x7fffffff, 100);
    // A header claiming 0x7fffffff square with no bits behind it.
    const Bytes hugeDib = infoHeader(0x7fffffff, 0x7fffffff, 24, 0);
    // A 1000×1000 24-bit bitmap needs 3000 bytes a row, but only 6 follow.
    const Bytes rowsMissing = infoHeader(1000, 1000, 24, 0) + Bytes(6, 0);
    // A 256-entry palette and then only the RLE end-of-bitmap escape, for a 20000×20000 picture.
    const Bytes bigRle = infoHeader(20000, 20000, 8, 1) + Bytes(1024, 0) + Bytes{0, 1};
    const auto stretchDib = [](const Bytes& dib) {
        // The bitmap is captured by value, and each case stretches a 1×1 source to the full
        // target.
        return [dib](WmfWriter& w) { w.record(0x0F43, dwords({kSrcCopy}) + words({0, 1, 1, 0, 0, 100, 100, 0, 0}) + dib); };
    };

    // The cases with a message must throw exactly that. The rest must load and show the red square
    // drawn before the damage. In the zero-length cases the blue full-target rectangle after the
    // bad record must not show, since 5,5 must stay white.
    const std::vector<Case> cases = {
        {"empty file", {}, Metafile::Kind::Wmf, "Metafile is not valid"},
        {"text file", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!', '!', '!', '!', '!', '!', '!', '!'},
         Metafile::Kind::Wmf, "Metafile is not valid"},
        {"header cut short", Bytes(plain.begin(), plain.begin() + 30), Metafile::Kind::Wmf, "Metafile is not valid"},
        {"enhanced file read as a Windows metafile", emfRed([](EmfWriter&) {}), Metafile::Kind::Wmf, "Metafile is not valid"},
        {"absurd placeable box", WmfWriter().bytes(QRect(0, 0, 30000, 30000), 1), Metafile::Kind::Wmf,
         "Metafile is too large"},
        {"truncated record", truncatedWmf, Metafile::Kind::Wmf, nullptr},
        {"record length past the end", wmfRed([](WmfWriter& w) { w.raw(dwords({0x7fffffff}) + words({0x041B})); }),
         Metafile::Kind::Wmf, nullptr},
        {"zero-length record ends the list",
         wmfRed([](WmfWriter& w) { w.raw(dwords({0}) + words({0x041B})).solidBrush(kBlue).select(1).rectangle(0, 0, 100, 100); }),
         Metafile::Kind::Wmf, nullptr},
        {"object index out of the table", wmfRed([](WmfWriter& w) { w.select(500).record(0x01F0, {40000}); }),
         Metafile::Kind::Wmf, nullptr},
        {"restore without a save", wmfRed([](WmfWriter& w) { w.record(0x0127, {-30000}).record(0x0127, {5}); }),
         Metafile::Kind::Wmf, nullptr},
        {"many saves never restored", wmfRed([](WmfWriter& w) { for (int i = 0; i < 3000; ++i) w.record(0x001E, {}); }),
         Metafile::Kind::Wmf, nullptr},
        {"polygon count beyond the record", wmfRed([](WmfWriter& w) { w.record(0x0324, {30000, 0, 0, 100, 100}); }),
         Metafile::Kind::Wmf, nullptr},
        {"polypolygon counts beyond the record", wmfRed([](WmfWriter& w) { w.record(0x0538, {3, 30000, 30000, 30000, 0, 0}); }),
         Metafile::Kind::Wmf, nullptr},
        {"text longer than the record", wmfRed([](WmfWriter& w) { w.record(0x0521, {30000, 0x4141}); }),
         Metafile::Kind::Wmf, nullptr},
        {"bitmap of absurd size", wmfRed(stretchDib(hugeDib)), Metafile::Kind::Wmf, nullptr},
        {"bitmap rows missing", wmfRed(stretchDib(rowsMissing)), Metafile::Kind::Wmf, nullptr},
        {"run-length bitmap of a few bytes", wmfRed(stretchDib(bigRle)), Metafile::Kind::Wmf, nullptr},
        {"zero window extent", wmfRed([](WmfWriter& w) { w.record(0x020C, {0, 0}).record(0x0410, {0, 0, 0, 0}); }),
         Metafile::Kind::Wmf, nullptr},

        {"missing signature", noSignature, Metafile::Kind::Emf, "Metafile is not valid"},
        {"header longer than the file", headerPastEnd, Metafile::Kind::Emf, "Metafile is not valid"},
        {"Windows metafile read as enhanced", wmfRed([](WmfWriter&) {}), Metafile::Kind::Emf, "Metafile is not valid"},
        {"absurd frame", hugeFrame.bytes(), Metafile::Kind::Emf, "Metafile is too large"},
        {"enhanced truncated record", truncatedEmf, Metafile::Kind::Emf, nullptr},
        {"enhanced zero-length record",
         emfRed([](EmfWriter& w) { w.raw(dwords({43, 0})).solidBrush(2, kBlue).select(2).rectangle(0, 0, 100, 100); }),
         Metafile::Kind::Emf, nullptr},
        {"enhanced record length past the end", emfRed([](EmfWriter& w) { w.raw(dwords({43, 0x7ffffff0, 0, 0})); }),
         Metafile::Kind::Emf, nullptr},
        {"enhanced object index out of the table", emfRed([](EmfWriter& w) { w.select(123456).select(0x80001234).record(40, {99}); }),
         Metafile::Kind::Emf, nullptr},
        {"point count beyond the record", emfRed([](EmfWriter& w) { w.record(86, {0, 0, 0, 0, 0x7fffffff, 0}); }),
         Metafile::Kind::Emf, nullptr},
        {"polygon counts that do not add up",
         emfRed([](EmfWriter& w) { w.record(8, {0, 0, 0, 0, 0x40000000, 3, 0x7fffffff, 0x7fffffff, 1}); }),
         Metafile::Kind::Emf, nullptr},
        {"text offsets outside the record",
         emfRed([](EmfWriter& w) { w.record(84, dwords({0, 0, 0, 0, 1, 0, 0, 10, 10, 0x7fffffff, 0xfffffff0, 0, 0, 0, 0, 0, 0xfffffff0})); }),
         Metafile::Kind::Emf, nullptr},
        {"bitmap offsets outside the record",
         emfRed([](EmfWriter& w) {
             // Info and bits offsets near 0xfffffff0 from the record start.
             w.record(81, {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0xfffffff0, 40, 0xfffffff0, 4, 0, kSrcCopy, 100, 100});
         }),
         Metafile::Kind::Emf, nullptr},
        {"transform that is not a number",
         emfRed([](EmfWriter& w) {
             const float nan = std::numeric_limits<float>::quiet_NaN();
             // A NaN matrix, then a product near float overflow.
             w.record(35, floats({nan, 0, 0, 1, 0, 0})).record(36, floats({1e38f, 0, 0, 1e38f, 0, 0}) + dwords({2}));
             // An all-zero matrix with mode 4, then a rectangle. The square drawn first must still
             // show.
             w.record(36, floats({0, 0, 0, 0, 0, 0}) + dwords({4})).rectangle(20, 20, 80, 80);
         }),
         Metafile::Kind::Emf, nullptr},
        {"clip region count beyond the record",
         emfRed([](EmfWriter& w) { w.record(75, {48, 1, 32, 1, 0x7fffffff, 0, 0, 0, 0, 0}); }), Metafile::Kind::Emf, nullptr},
        {"path closed without being opened",
         emfRed([](EmfWriter& w) { w.record(60, {}).record(61, {}).record(62, {0, 0, 0, 0}).record(67, {5}); }),
         Metafile::Kind::Emf, nullptr},
        {"font with no face and an absurd height",
         emfRed([](EmfWriter& w) { w.record(82, {1, int(0x80000000)}).select(1).record(84, emfText(u"HH")); }),
         Metafile::Kind::Emf, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A case with a message must throw EInvalidMetafile with exactly that text; loading
        // without a throw is a failure.
        if (c.error) {
            try {
                Metafile::load(c.file, c.kind);
                ADD_FAILURE() << "loaded";
            } catch (const EInvalidMetafile& e) {
                EXPECT_STREQ(e.what(), c.error);
            }
            continue;
        }
        const QImage image = render(Metafile::load(c.file, c.kind));
        // 50,50 is inside the red square drawn before the damage, and 5,5 is outside it.
        EXPECT_EQ(rgb(image, 50, 50), qrgbOf(kRed));
        EXPECT_EQ(rgb(image, 5, 5), qrgbOf(kWhite));
    }
}

TEST(MetafileDamage, HostileGeometryDrawsAndGivesThePainterBack)
{
    struct Case {
        const char* name;
        Bytes file;
        Metafile::Kind kind;
    };
    const std::vector<Case> cases = {
        {"huge coordinates and a huge dotted pen",
         wmf([](WmfWriter& w) {
             // Coordinates at the 16-bit limits with a dotted pen 32767 wide; the next record sets
             // a 1×1 window extent.
             w.pen(2, 32767, kBlue).select(0).record(0x0325, {3, -32768, -32768, 32767, 32767, -32768, 32767});
             w.record(0x020C, {1, 1}).record(0x0418, {32767, 32767, -32768, -32768});
             w.record(0x0817, {32767, -32768, -32768, 32767, 32767, 32767, -32768, -32768});
         }), Metafile::Kind::Wmf},
        {"hairline dotted over a vast range",
         wmf([](WmfWriter& w) {
             w.pen(2, 0, kBlue).select(0).record(0x020C, {1, 1});
             // Two hundred dotted hairlines spanning the whole 16-bit range.
             for (int i = 0; i < 200; ++i)
                 w.record(0x0325, {2, -32768, -32768 + i, 32767, 32767 - i});
         }), Metafile::Kind::Wmf},
        {"geometric dotted pens over a vast range",
         emf([](EmfWriter& w) {
             w.record(95, {1, 0, 0, 0, 0, 0x10000 | 2, 1, 0, kBlue, 0, 0}).select(1);
             // A user style of two entries, 1 and 1, at width 1.
             w.record(95, {2, 0, 0, 0, 0, 0x10000 | 7, 1, 0, kBlue, 0, 2, 1, 1}).select(2);
             // A scale of 100 makes each dot-pattern line far longer still.
             w.record(35, floats({100, 0, 0, 100, 0, 0}));
             for (int i = 0; i < 100; ++i)
                 w.select(1 + i % 2).record(87, dwords({0, 0, 0, 0, 2}) + words({-32768, -32768 + i, 32767, 32767 - i}));
         }), Metafile::Kind::Emf},
        {"huge world scale, text and arcs",
         emf([](EmfWriter& w) {
             // A scale of a million and a font with no face and a height of -2,000,000,000.
             w.record(35, floats({1e6f, 0, 0, 1e6f, 0, 0})).record(82, emfFont(1, -2000000000, u"")).select(1);
             w.record(84, emfText(u"HHHHHHHHHHHHHHHH"));
             // An arc of maximal radius with a sweep of 1e30.
             w.record(41, dwords({50, 50, 0x7fffffff}) + floats({0, 1e30f}));
             w.record(45, {-0x7fffffff, -0x7fffffff, 0x7fffffff, 0x7fffffff, 0, 0, 1, 1});
         }), Metafile::Kind::Emf},
        {"many clip rectangles and saves",
         emf([](EmfWriter& w) {
             // Three thousand nested saves, each narrowing the clip and excluding a corner, none
             // of them restored.
             for (int i = 0; i < 3000; ++i)
                 w.record(33, {}).record(30, {i % 50, 0, 100, 100}).record(29, {0, 0, 1, 1});
             w.rectangle(0, 0, 100, 100);
         }), Metafile::Kind::Emf},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only that loading and drawing finish; render itself checks the painter comes back.
        render(Metafile::load(c.file, c.kind));
    }
}

// --- Metafiles written by real programs (see data/README.md) ---

QByteArray readData(const char* name)
{
    // METAFILE_TEST_DATA is a string literal for the data directory, joined to the file name.
    QFile file(QStringLiteral(METAFILE_TEST_DATA "/") + QLatin1String(name));
    // A missing file fails the test, and the empty contents it returns are then rejected by the
    // loader.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

TEST(RealMetafiles, LoadAtTheirSizeAndDrawIntoThePreview)
{
    struct Case {
        const char* file;
        Metafile::Kind kind;
        QSize size;
        QRect area;  // of the 170-pixel preview, where `color` must show
        std::function<bool(QRgb)> color;
    };
    // Loose colour tests, since real files are anti-aliased and resampled into the preview.
    auto pink = [](QRgb p) { return qRed(p) > 200 && qGreen(p) < 190 && qBlue(p) > 150; };
    auto olive = [](QRgb p) { return qGreen(p) > qBlue(p) + 20 && qRed(p) < 140 && qGreen(p) > 60; };
    const std::vector<Case> cases = {
        {"watch.emf", Metafile::Kind::Emf, QSize(422, 838), QRect(60, 60, 50, 50), dark},
        {"flowchart.emf", Metafile::Kind::Emf, QSize(903, 748), QRect(0, 0, 170, 20), dark},
        {"greenpig.emf", Metafile::Kind::Emf, QSize(946, 639), QRect(0, 40, 170, 110), olive},
        {"bitmaps.emf", Metafile::Kind::Emf, QSize(200, 102), QRect(0, 0, 85, 170), pink},
        {"watch.wmf", Metafile::Kind::Wmf, QSize(416, 831), QRect(60, 60, 50, 50), dark},
        {"flowchart.wmf", Metafile::Kind::Wmf, QSize(896, 741), QRect(0, 0, 170, 20), dark},
        {"bitmaps.wmf", Metafile::Kind::Wmf, QSize(200, 100), QRect(0, 0, 85, 170), pink},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const QByteArray bytes = readData(c.file);
        const Metafile picture =
            Metafile::load({reinterpret_cast<const std::uint8_t*>(bytes.data()), std::size_t(bytes.size())}, c.kind);
        // The size a real file reports, from its own header.
        EXPECT_EQ(picture.size(), c.size);
        const QImage image = render(picture, {170, 170});
        const int inked = countPixels(image, image.rect(), [](QRgb p) { return (p & 0xffffff) != 0xffffff; });
        // Between 1/50 (578) and 9/10 (26010) of the 28900 pixels: something was drawn, but not a
        // flood.
        EXPECT_GT(inked, 170 * 170 / 50);
        EXPECT_LT(inked, 170 * 170 * 9 / 10);
        EXPECT_GT(countPixels(image, c.area, c.color), 20);
    }
}

TEST(RealMetafiles, DashedLinesOfFig2devShowTheirStyles)
{
    // dashes.emf: four horizontal lines of fig2dev's geometric pens with flat ends, from the top:
    // dash, dot, dash-dot, dash-dot-dot. Read across each, the dashes are long (L, three pen
    // widths) or short (S, one), and every gap is short.
    const QByteArray bytes = readData("dashes.emf");
    const Metafile picture =
        Metafile::load({reinterpret_cast<const std::uint8_t*>(bytes.data()), std::size_t(bytes.size())}, Metafile::Kind::Emf);
    // Rendered at the picture's own size.
    const QImage image = render(picture, picture.size());

    std::vector<int> middles;  // of each band of inked rows
    // y runs one past the last row, so a band touching the bottom edge is still closed.
    for (int y = 0, top = -1; y <= image.height(); ++y) {
        const bool inked = y < image.height() &&
                           countPixels(image, QRect(0, y, image.width(), 1), [](QRgb p) { return dark(p); }) > 0;
        if (inked && top < 0)
            top = y;
        if (!inked && top >= 0) {
            // y is the first blank row, so the band is top to y - 1; rows 10–13 give 11.
            middles.push_back((top + y - 1) / 2);
            top = -1;
        }
    }
    ASSERT_EQ(middles.size(), 4u);
    const char* const styles[] = {"L", "S", "LS", "LSS"};
    for (int line = 0; line < 4; ++line) {
        SCOPED_TRACE(styles[line]);
        // Runs are taken along the single middle row of each band.
        const std::vector<int> runs = runsAlong(image, 0, image.width(), {middles[size_t(line)], middles[size_t(line)]}, qrgbOf(kBlack));
        // runs: none inked, the left margin, then dash, gap, ...; the last dash may be cut short
        // before the right margin.
        ASSERT_GT(runs.size(), 12u);
        // The shortest run, leaving out the first two and the last two, is the unit S; any run
        // longer than twice it is L.
        const int shortest = *std::min_element(runs.begin() + 2, runs.end() - 2);
        std::string dashes;
        for (size_t i = 2; i + 2 < runs.size(); ++i) {
            // From index 2 on, even runs are dashes and odd runs are gaps, and every gap must be
            // short.
            const bool isLong = runs[i] > 2 * shortest;
            if (i % 2 == 1)
                EXPECT_FALSE(isLong) << "gap " << i << " of " << runs[i] << " pixels";
            else
                dashes += isLong ? 'L' : 'S';
        }
        std::string expected;
        // The style is repeated to the length read, so LS over five dashes gives LSLSL.
        while (expected.size() < dashes.size())
            expected += styles[line];
        EXPECT_EQ(dashes, expected.substr(0, dashes.size()));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // The offscreen platform lets the tests run without a display. It must be set before the
    // QGuiApplication reads it.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // A QGuiApplication is needed for fonts and text rendering in QPainter.
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
