/*
 * Checks jpeg::Decoder and jpeg::Encoder against libjpeg's own cjpeg and djpeg tools, run through
 * the oracle helpers. decodeAll starts the decoder, asks which format it chose, and pulls rows in
 * bands of at most seven into a Raster. encodeAll pushes rows in bands of five and takes the
 * finished file. Colour files must decode to djpeg's PPM pixels, and encoding must give cjpeg's
 * quality 90 baseline file byte for byte. Grey files, and colour files asked for 8-bit output,
 * must give a palette and indexes that expand to djpeg's one-pass 236-colour Floyd-Steinberg
 * output.
 */
#include "Oracle.h"

#include <imaging/JpegCodec.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <jerror.h>
#include <jpeglib.h>

namespace {

using oracle::Raster;

// One decoded picture; raster holds three bytes per pixel in 24-bit format or one palette index
// per pixel in 8-bit format.
struct Decoded {
    Raster raster;  // RGB triples, or palette indexes
    TPixelFormat format = TPixelFormat::pf24bit;
    std::vector<TColor> palette;
};

Decoded decodeAll(const std::vector<std::uint8_t>& bytes, TPixelFormat requested = TPixelFormat::pf24bit)
{
    // start must come before outputFormat, palette and the reads; the format it settles on can
    // differ from the one requested, since a grey file gives pf8bit even when pf24bit is asked
    // for.
    jpeg::Decoder decoder(bytes);
    decoder.start(requested);
    Decoded out;
    out.format = decoder.outputFormat();
    out.palette = decoder.palette();
    // One byte per pixel for a palette index, three for RGB, so the raster is width * height *
    // components bytes.
    const int components = out.format == TPixelFormat::pf8bit ? 1 : 3;
    out.raster = Raster{decoder.width(), decoder.height(), components,
                        std::vector<std::uint8_t>(std::size_t(decoder.width()) * decoder.height() * components)};
    // The decoder writes through row pointers, so each pointer aims into out.raster.
    std::vector<std::uint8_t*> rows;
    for (int y = 0; y < decoder.height(); ++y)
        rows.push_back(out.raster.row(y));
    // Odd band sizes so bands end inside libjpeg's row groups.
    int y = 0;
    // readRows returns how many rows it filled, and 0 ends the loop; for a height of 277 that is
    // 39 bands of 7 (273 rows) and then one of 4.
    while (int got = decoder.readRows(rows.data() + y, std::min(7, decoder.height() - y)))
        y += got;
    // A short count here means the decoder stopped delivering rows before the picture's last row.
    EXPECT_EQ(y, decoder.height());
    decoder.finish();
    return out;
}

// The encoder takes rows as they come; with bands of five a 277-row picture goes in as 55 full
// bands and one of two rows.
std::vector<std::uint8_t> encodeAll(const Raster& rgb)
{
    jpeg::Encoder encoder(rgb.width, rgb.height);
    for (int y = 0; y < rgb.height; y += 5) {
        std::vector<const std::uint8_t*> rows;
        for (int i = y; i < std::min(y + 5, rgb.height); ++i)
            rows.push_back(rgb.row(i));
        encoder.writeRows(rows.data(), int(rows.size()));
    }
    return encoder.finish();
}

/// Palette-index rows as the greys (or colours) they stand for.
Raster expand(const Decoded& decoded, int components)
{
    // The pixels start empty and grow by push_back, so the result has width * height * components
    // bytes only when every index is in range; at() throws on an index past the palette.
    Raster out{decoded.raster.width, decoded.raster.height, components, {}};
    for (std::uint8_t index : decoded.raster.pixels) {
        const TColor colour = decoded.palette.at(index);
        // With one component the red channel alone stands for the grey.
        out.pixels.push_back(redOf(colour));
        if (components == 3) {
            out.pixels.push_back(greenOf(colour));
            out.pixels.push_back(blueOf(colour));
        }
    }
    return out;
}

void expectSamePixels(const Raster& ours, const Raster& theirs)
{
    // Sizes are asserted first so the row comparison below never reads past either raster.
    ASSERT_EQ(ours.width, theirs.width);
    ASSERT_EQ(ours.height, theirs.height);
    ASSERT_EQ(ours.components, theirs.components);
    for (int y = 0; y < ours.height; ++y) {
        // Each row compares width * components bytes, and only the first differing row is
        // reported, so one bad picture gives one failure instead of hundreds.
        if (!std::equal(ours.row(y), ours.row(y) + std::size_t(ours.width) * ours.components, theirs.row(y))) {
            ADD_FAILURE() << "first differing row " << y;
            return;
        }
    }
}

TEST(JpegCodec, DecodesLikeDjpeg)
{
    struct Case {
        const char* name;
        int width, height, components;
        const char* cjpegOptions;
    };
    // The cases cover a size that is no multiple of the MCU, a progressive file, no chroma
    // subsampling, restart markers every two MCU rows, and a single pixel.
    const Case cases[] = {
        {"baseline colour, odd size", 333, 277, 3, "-quality 85"},
        {"progressive colour", 333, 277, 3, "-quality 75 -progressive"},
        {"4:4:4 colour", 96, 50, 3, "-sample 1x1"},
        {"restart markers", 200, 120, 3, "-restart 2"},
        {"one pixel", 1, 1, 3, ""},
    };
    oracle::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto jpegBytes = oracle::cjpeg(dir, oracle::photoLike(c.width, c.height, c.components), c.cjpegOptions);
        const Decoded ours = decodeAll(jpegBytes);
        EXPECT_EQ(ours.format, TPixelFormat::pf24bit);
        // djpeg with -ppm gives the reference RGB rows.
        expectSamePixels(ours.raster, oracle::djpeg(dir, jpegBytes, "-ppm"));
    }
}

TEST(JpegCodec, EncodesLikeCjpegQuality90Baseline)
{
    oracle::TempDir dir;
    // The sizes include pictures smaller than one MCU and a single row.
    for (auto [width, height] : {std::pair{333, 277}, std::pair{2, 2}, std::pair{17, 1}, std::pair{640, 480}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        const Raster pixels = oracle::photoLike(width, height, 3, unsigned(width));
        // The whole file must match, headers and tables included.
        EXPECT_EQ(encodeAll(pixels), oracle::cjpeg(dir, pixels, "-quality 90 -baseline"));
    }
}

}  // namespace

namespace {

TEST(JpegCodec, GrayscaleDecodesTo236DitheredGreysLikeDjpeg)
{
    oracle::TempDir dir;
    // Both sequential and progressive grey files go through the same palette path.
    for (const char* options : {"-grayscale", "-grayscale -progressive"}) {
        SCOPED_TRACE(options);
        // A grey source fed through -grayscale as well as a colour one.
        const auto jpegBytes = oracle::cjpeg(dir, oracle::photoLike(333, 277, 3), options);
        const Decoded ours = decodeAll(jpegBytes);
        ASSERT_EQ(ours.format, TPixelFormat::pf8bit);
        // A grey file always yields exactly 236 entries, even though it was asked for 24-bit.
        ASSERT_EQ(ours.palette.size(), 236u);
        for (int j = 0; j < 236; ++j) {
            // Entry j is j * 255 / 235 rounded to nearest, since 117 is about half of 235; j = 118
            // gives 30207 / 235 = 128, and j = 235 gives 255.
            const int grey = (j * 255 + 117) / 235;
            ASSERT_EQ(ours.palette[std::size_t(j)], rgbColor(grey, grey, grey)) << "level " << j;
        }
        // djpeg's one-pass quantiser with 236 colours and Floyd-Steinberg dithering is the
        // reference; the palette indexes are turned back into greys before comparing.
        expectSamePixels(expand(ours, 1), oracle::djpeg(dir, jpegBytes, "-colors 236 -onepass -dither fs"));
    }
}

TEST(JpegCodec, ColourFileAskedFor8BitGivesOnePassQuantisedRowsLikeDjpeg)
{
    oracle::TempDir dir;
    const auto jpegBytes = oracle::cjpeg(dir, oracle::photoLike(160, 90, 3), "");
    // An 8-bit request for a colour file turns on quantisation instead of producing 24-bit rows.
    const Decoded ours = decodeAll(jpegBytes, TPixelFormat::pf8bit);
    ASSERT_EQ(ours.format, TPixelFormat::pf8bit);
    // A colour palette may have fewer than 236 entries, unlike the grey one.
    EXPECT_LE(ours.palette.size(), 236u);
    expectSamePixels(expand(ours, 3), oracle::djpeg(dir, jpegBytes, "-colors 236 -onepass -dither fs -ppm"));
}

}  // namespace
