/*
 * Checks TJPEGImage from both sides: loading reads the header at once and throws EJPEG for a bad
 * one, while pixels are decoded on the first Bitmap call and again after SetPixelFormat or new
 * bytes. Decoded pixels must equal djpeg's, and saved bytes must equal cjpeg's at quality 90
 * baseline. layoutOf, offsetOf and scanStart walk JPEG markers on their own, without the codec, to
 * check the saved file's exact segments and to build truncated or damaged files. Other tests pin
 * error codes, the rule that a decoding error is raised once and the partial picture then kept,
 * the memory guard, copies, and file errors.
 */
#include <jpeg/Oracle.h>
#include "../SamplePhotographs.h"

#include <imaging/TJPEGImage.h>

#include <base/Errors.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <set>
#include <jerror.h>
#include <jpeglib.h>

namespace {

using Bytes = std::vector<std::uint8_t>;
using oracle::Raster;

// --- JPEG marker layout, read independently of the codec -------------------------------------

struct Segment {
    // The byte after FF that names the segment; SOI is stored with an empty payload.
    std::uint8_t marker = 0;
    Bytes payload;  // without the length field
};

/// SOI up to and including SOS, the entropy-coded bytes, and what follows them.
struct Layout {
    // Segments in file order from SOI through SOS, then the entropy-coded bytes, then everything
    // from the first marker after them.
    std::vector<Segment> segments;
    Bytes scan;
    Bytes tail;
};

Layout layoutOf(const Bytes& file)
{
    // Problems are reported with ADD_FAILURE and the layout read so far is returned, so a test
    // goes on and shows what did parse.
    Layout layout;
    if (file.size() < 2 || file[0] != 0xFF || file[1] != 0xD8) {
        ADD_FAILURE() << "no SOI";
        return layout;
    }
    layout.segments.push_back({0xD8, {}});
    std::size_t at = 2;
    // Each segment is FF, the marker, a two-byte big-endian length that counts itself, then length
    // - 2 payload bytes; APP0 with length 16 carries 14 bytes, and the next segment starts 18
    // bytes later.
    while (at + 4 <= file.size()) {
        if (file[at] != 0xFF) {
            ADD_FAILURE() << "no marker at " << at;
            return layout;
        }
        const std::uint8_t marker = file[at + 1];
        const std::size_t length = std::size_t(file[at + 2]) << 8 | file[at + 3];
        const auto begin = file.begin() + std::ptrdiff_t(at + 4);
        layout.segments.push_back({marker, Bytes(begin, begin + std::ptrdiff_t(length - 2))});
        at += 2 + length;
        if (marker == 0xDA)
            break;
    }
    // The scan ends at the first marker; FF 00 is a stuffed data byte.
    std::size_t end = at;
    // Stops at the first FF followed by anything but 00, or one byte before the end, so restart
    // markers and EOI end up in tail.
    while (end + 1 < file.size() && !(file[end] == 0xFF && file[end + 1] != 0x00))
        ++end;
    layout.scan.assign(file.begin() + std::ptrdiff_t(at), file.begin() + std::ptrdiff_t(end));
    layout.tail.assign(file.begin() + std::ptrdiff_t(end), file.end());
    return layout;
}

/// Where the segment with `marker` starts in the file (at its FF).
std::size_t offsetOf(const Bytes& file, std::uint8_t marker)
{
    // Starts just after SOI and hops segment to segment by their lengths; when no segment matches,
    // the result lies past file.size() - 4, which callers test against the size.
    std::size_t at = 2;
    while (at + 4 <= file.size() && file[at + 1] != marker)
        at += 2 + (std::size_t(file[at + 2]) << 8 | file[at + 3]);
    return at;
}

std::size_t scanStart(const Bytes& file)
{
    // The scan's first byte comes after the SOS marker's two bytes and its length field's count.
    const std::size_t sos = offsetOf(file, 0xDA);
    return sos + 2 + (std::size_t(file[sos + 2]) << 8 | file[sos + 3]);
}

// --- pictures --------------------------------------------------------------------------------

TBitmap bitmapOf(const Raster& rgb)
{
    // A 24-bit row is width * 3 packed RGB bytes, the same layout as a raster row, so each row is
    // copied straight in.
    TBitmap bitmap;
    bitmap.SetSize(rgb.width, rgb.height);
    for (int y = 0; y < rgb.height; ++y)
        std::copy(rgb.row(y), rgb.row(y) + bitmap.RowBytes(), bitmap.ScanLine(y));
    return bitmap;
}

/// The bitmap's colours as RGB triples, or as greys (red) for a one-component raster.
Raster rasterOf(const TBitmap& bitmap, int components = 3)
{
    Raster raster{bitmap.Width(), bitmap.Height(), components, {}};
    // Packed 24-bit rows are copied whole; anything else goes pixel by pixel through Pixel, which
    // turns 8-bit indexes into palette colours.
    if (components == 3 && bitmap.PixelFormat() == TPixelFormat::pf24bit) {
        raster.pixels.reserve(bitmap.RowBytes() * std::size_t(bitmap.Height()));
        for (int y = 0; y < bitmap.Height(); ++y)
            raster.pixels.insert(raster.pixels.end(), bitmap.ScanLine(y), bitmap.ScanLine(y) + bitmap.RowBytes());
        return raster;
    }
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x) {
            const TColor colour = bitmap.Pixel(x, y);
            raster.pixels.push_back(redOf(colour));
            if (components == 3) {
                raster.pixels.push_back(greenOf(colour));
                raster.pixels.push_back(blueOf(colour));
            }
        }
    return raster;
}

int jpegCode(const std::function<void()>& action)
{
    // Returns the EJPEG code, or 0 when the action finishes; any other exception passes through to
    // the test.
    try {
        action();
    } catch (const EJPEG& e) {
        return e.code();
    }
    return 0;
}

class TJPEGImageTest : public ::testing::Test {
protected:
    oracle::TempDir dir;

    Bytes photo(int width, int height, const std::string& cjpegOptions = "", int components = 3)
    {
        // components 1 gives cjpeg a grey source instead of a colour one.
        return oracle::cjpeg(dir, oracle::photoLike(width, height, components), cjpegOptions);
    }
};

// --- tests -----------------------------------------------------------------------------------

TEST(EJPEG, TextCarriesTheMessageCode)
{
    // The text is "JPEG error #" followed by the code in decimal.
    EXPECT_STREQ(EJPEG(JERR_NO_SOI).what(), ("JPEG error #" + std::to_string(JERR_NO_SOI)).c_str());
    EXPECT_STREQ(EJPEG(7).what(), "JPEG error #7");
    EXPECT_STREQ(EJPEG(7).className(), "EJPEG");
}

TEST_F(TJPEGImageTest, HeaderFactsAreReadAtLoad)
{
    struct Case {
        const char* options;
        bool grayscale, progressive;
    };
    const Case cases[] = {
        {"", false, false},
        {"-grayscale", true, false},
        {"-progressive", false, true},
        {"-grayscale -progressive", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        TJPEGImage jpeg;
        // Width, height, grayscale and progressive are all known after the load, before any pixels
        // are asked for.
        jpeg.LoadFromBytes(photo(333, 277, c.options));
        EXPECT_EQ(jpeg.Width(), 333);
        EXPECT_EQ(jpeg.Height(), 277);
        EXPECT_EQ(jpeg.Grayscale(), c.grayscale);
        EXPECT_EQ(jpeg.ProgressiveEncoding(), c.progressive);
        EXPECT_FALSE(jpeg.Empty());
    }
}

TEST_F(TJPEGImageTest, ColourFilesDecodeTo24BitLikeDjpeg)
{
    for (const char* options : {"-quality 92", "-progressive", "-sample 2x1"}) {
        SCOPED_TRACE(options);
        const Bytes file = photo(333, 277, options);
        TJPEGImage jpeg;
        jpeg.LoadFromBytes(file);
        const TBitmap& bitmap = jpeg.Bitmap();
        // A colour file gives 24-bit output by default, whatever its sampling or coding.
        EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::pf24bit);
        expectSamePixels(rasterOf(bitmap), oracle::djpeg(dir, file, "-ppm"));
    }
}

TEST_F(TJPEGImageTest, GrayscaleFilesDecodeTo8BitGreysLikeDjpeg)
{
    const Bytes file = photo(333, 277, "-grayscale", 1);
    TJPEGImage jpeg;
    jpeg.LoadFromBytes(file);
    const TBitmap& bitmap = jpeg.Bitmap();
    ASSERT_EQ(bitmap.PixelFormat(), TPixelFormat::pf8bit);
    // Grey files give the 236-grey palette, running from black to white.
    ASSERT_EQ(bitmap.Palette().size(), 236u);
    EXPECT_EQ(bitmap.Palette().front(), clBlack);
    EXPECT_EQ(bitmap.Palette().back(), clWhite);
    expectSamePixels(rasterOf(bitmap, 1), oracle::djpeg(dir, file, "-colors 236 -onepass -dither fs"));
}

TEST_F(TJPEGImageTest, EightBitOutputIsAskedOfColourFilesToo)
{
    // The output format is set in the constructor here, before any bytes are loaded.
    TJPEGImage jpeg(TPixelFormat::pf8bit);
    const Bytes file = photo(120, 80);
    jpeg.LoadFromBytes(file);
    const TBitmap& bitmap = jpeg.Bitmap();
    ASSERT_EQ(bitmap.PixelFormat(), TPixelFormat::pf8bit);
    expectSamePixels(rasterOf(bitmap), oracle::djpeg(dir, file, "-colors 236 -onepass -dither fs -ppm"));

    // Changing the format throws the decoded picture away, and the next Bitmap call decodes again
    // in the new format.
    jpeg.SetPixelFormat(TPixelFormat::pf24bit);
    EXPECT_EQ(jpeg.Bitmap().PixelFormat(), TPixelFormat::pf24bit) << "a new output format decodes again";
}

TEST_F(TJPEGImageTest, SavedBytesAreCjpegQuality90Baseline)
{
    struct Case {
        const char* name;
        int width, height;
    };
    const Case cases[] = {{"odd size", 333, 277}, {"one row", 50, 1}, {"one pixel", 1, 1}, {"2x2", 2, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Raster pixels = oracle::photoLike(c.width, c.height, 3, 7);
        TJPEGImage jpeg;
        jpeg.Assign(bitmapOf(pixels));
        EXPECT_EQ(jpeg.Width(), c.width);
        // Saving encodes the assigned bitmap and must give cjpeg's exact bytes for the same
        // pixels.
        EXPECT_EQ(jpeg.SaveToBytes(), oracle::cjpeg(dir, pixels, "-quality 90 -baseline"));
    }
}

TEST_F(TJPEGImageTest, GrayscalePicturesAreSavedInColour)
{
    TJPEGImage source;
    source.LoadFromBytes(photo(64, 48, "-grayscale", 1));
    TBitmap greys;
    // Assigning the image to a TBitmap decodes it, here to 8-bit greys.
    greys.Assign(source);
    ASSERT_EQ(greys.PixelFormat(), TPixelFormat::pf8bit);

    TJPEGImage layer;
    layer.Assign(greys);
    // The 8-bit bitmap is saved as a three-component colour file, its palette colours standing in
    // for the pixels, while the kept bitmap stays 8-bit.
    const Bytes saved = layer.SaveToBytes();
    EXPECT_EQ(greys.PixelFormat(), TPixelFormat::pf8bit) << "the kept bitmap is not converted";
    EXPECT_EQ(saved, oracle::cjpeg(dir, rasterOf(greys), "-quality 90 -baseline"));

    TJPEGImage reloaded;
    reloaded.LoadFromBytes(saved);
    // The saved file has three components, so it reloads as colour and decodes to 24-bit.
    EXPECT_FALSE(reloaded.Grayscale());
    EXPECT_EQ(reloaded.Bitmap().PixelFormat(), TPixelFormat::pf24bit);
}

TEST_F(TJPEGImageTest, LayerFileHasExactlyTheJfifMarkerTable)
{
    TBitmap white;
    white.SetSize(2, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            white.SetPixel(x, y, clWhite);
    TJPEGImage jpeg;
    jpeg.Assign(white);
    const Bytes file = jpeg.SaveToBytes();

    // SOI, then the APP0 marker with length 16 and the identifier JFIF followed by a zero byte.
    const Bytes start = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00};
    ASSERT_GE(file.size(), start.size());
    EXPECT_TRUE(std::equal(start.begin(), start.end(), file.begin()));

    const Layout layout = layoutOf(file);
    std::vector<int> markers;
    for (const Segment& s : layout.segments)
        markers.push_back(s.marker);
    // Exactly SOI, APP0, two DQT, SOF0, four DHT and SOS, in that order; a DRI, COM or any other
    // segment would fail here.
    ASSERT_EQ(markers, (std::vector<int>{0xD8, 0xE0, 0xDB, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA}));

    // APP0: JFIF 1.01, density unit 0, density 1:1, no thumbnail.
    EXPECT_EQ(layout.segments[1].payload, (Bytes{'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0}));

    // DQT: Annex K tables scaled to 20 % and rounded, 8-bit entries in zigzag order.
    const int luminance[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                               14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                               18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                               49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
    // The chrominance table is 99 everywhere outside its top-left 4 x 4 corner.
    int chrominance[64];
    std::fill(std::begin(chrominance), std::end(chrominance), 99);
    const int chrominanceCorner[4][4] = {{17, 18, 24, 47}, {18, 21, 26, 66}, {24, 26, 56, 99}, {47, 66, 99, 99}};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            chrominance[r * 8 + c] = chrominanceCorner[r][c];
    // Walks each diagonal row + column = sum, downward in rows on even sums and upward on odd
    // ones; sums 0 to 2 give natural indexes 0, 1, 8, 16, 9, 2.
    std::vector<int> zigzag;  // natural index of each zigzag position, walked diagonal by diagonal
    for (int sum = 0; sum < 15; ++sum)
        for (int i = 0; i < 8; ++i) {
            const int row = sum % 2 == 0 ? std::min(sum, 7) - i : std::max(0, sum - 7) + i;
            const int column = sum - row;
            if (row < 0 || row > 7 || column < 0 || column > 7)
                continue;
            zigzag.push_back(row * 8 + column);
        }
    ASSERT_EQ(zigzag.size(), 64u);
    const int* tables[2] = {luminance, chrominance};
    for (int t = 0; t < 2; ++t) {
        SCOPED_TRACE("DQT " + std::to_string(t));
        Bytes expected = {std::uint8_t(t)};
        for (int i = 0; i < 64; ++i)
            expected.push_back(std::uint8_t(std::clamp((tables[t][zigzag[std::size_t(i)]] * 20 + 50) / 100, 1, 255)));
        EXPECT_EQ(layout.segments[std::size_t(2 + t)].payload, expected);
    }

    // SOF0: 8-bit, height 2, width 2, components 1 (2x2, table 0), 2 and 3 (1x1, table 1).
    EXPECT_EQ(layout.segments[4].payload, (Bytes{8, 0, 2, 0, 2, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1}));

    // DHT: the Annex K.3 tables, DC 0, AC 0, DC 1, AC 1.
    struct Table {
        std::uint8_t classAndId;
        std::vector<int> counts;
        std::vector<int> firstValues;
    };
    // counts are the numbers of codes of each length 1..16, and only the first symbol values are
    // checked; the luminance AC counts add to 162, so that payload is 179 bytes.
    const Table huffman[4] = {
        {0x00, {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {0x10, {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D}, {0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12}},
        {0x01, {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {0x11, {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77}, {0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21}},
    };
    for (int t = 0; t < 4; ++t) {
        SCOPED_TRACE("DHT " + std::to_string(t));
        const Bytes& payload = layout.segments[std::size_t(5 + t)].payload;
        ASSERT_GE(payload.size(), 17u);
        EXPECT_EQ(payload[0], huffman[t].classAndId);
        const std::vector<int> counts(payload.begin() + 1, payload.begin() + 17);
        EXPECT_EQ(counts, huffman[t].counts);
        int total = 0;
        for (int count : counts)
            total += count;
        // The payload must hold the 17 header bytes plus exactly one byte per counted code.
        ASSERT_EQ(payload.size(), 17u + std::size_t(total));
        const std::vector<int> values(payload.begin() + 17, payload.begin() + 17 + std::ptrdiff_t(huffman[t].firstValues.size()));
        EXPECT_EQ(values, huffman[t].firstValues);
    }

    // SOS: components 1 (tables 0/0), 2 and 3 (1/1), spectral 0..63, no successive approximation.
    EXPECT_EQ(layout.segments[9].payload, (Bytes{3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0}));
    // No restart markers inside the scan, and EOI closes the file.
    EXPECT_EQ(layout.tail, (Bytes{0xFF, 0xD9}));
}

TEST_F(TJPEGImageTest, BadHeadersFailAtLoadAndKeepTheImage)
{
    const Bytes good = photo(40, 30);
    const Bytes text = {'h', 'e', 'l', 'l', 'o', ',', ' ', 'w', 'o', 'r', 'l', 'd', '\n'};
    const Bytes soiOnly = {0xFF, 0xD8};
    // beforeImage ends just before the first DQT; afterFrameHeader ends right after the SOF0
    // segment.
    const Bytes beforeImage(good.begin(), good.begin() + std::ptrdiff_t(offsetOf(good, 0xDB)));
    const std::size_t sof = offsetOf(good, 0xC0);
    const Bytes afterFrameHeader(good.begin(), good.begin() + std::ptrdiff_t(sof + 2 + (good[sof + 2] << 8 | good[sof + 3])));
    struct Case {
        const char* name;
        const Bytes& bytes;
        int code;
    };
    const Case cases[] = {
        {"a text file", text, JERR_NO_SOI},
        {"ends after SOI", soiOnly, JERR_NO_IMAGE},
        {"ends before any image", beforeImage, JERR_NO_IMAGE},
        {"ends after the frame header, before the first scan", afterFrameHeader, JERR_SOF_NO_SOS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TJPEGImage jpeg;
        // A good load comes first, so each failing load can be shown to leave it in place.
        jpeg.LoadFromBytes(good);
        EXPECT_EQ(jpegCode([&] { jpeg.LoadFromBytes(c.bytes); }), c.code);
        // Both the header facts and the decoded picture must be those of the good file.
        EXPECT_EQ(jpeg.Width(), 40) << "a failed load changes nothing";
        EXPECT_EQ(jpeg.Bitmap().Width(), 40);
    }
}

TEST_F(TJPEGImageTest, DecodingFaultIsRaisedOnceAndWhatWasDecodedStays)
{
    const Bytes good = photo(96, 96);
    TJPEGImage reference;
    reference.LoadFromBytes(good);
    const TBitmap whole = reference.Bitmap();

    // A stray SOI in the middle of the scan: the rows are all delivered, then
    // jpeg_finish_decompress meets the marker.
    Bytes strayMarker = good;
    // The insertion point moves forward past any place where the byte before is FF or the byte at
    // it is 00, so the new FF D8 never splits a stuffed pair or follows an FF.
    std::size_t middle = (scanStart(good) + good.size()) / 2;
    while (strayMarker[middle - 1] == 0xFF || strayMarker[middle] == 0x00)
        ++middle;
    strayMarker.insert(strayMarker.begin() + std::ptrdiff_t(middle), {0xFF, 0xD8});

    TJPEGImage jpeg;
    jpeg.LoadFromBytes(strayMarker);
    // The first Bitmap call throws the duplicate-SOI code.
    EXPECT_EQ(jpegCode([&] { jpeg.Bitmap(); }), JERR_SOI_DUPLICATE);
    // The second call throws nothing and returns what was decoded; the top row, decoded before the
    // fault, matches the good picture.
    const TBitmap& partial = jpeg.Bitmap();  // no second error
    ASSERT_EQ(partial.Width(), 96);
    ASSERT_EQ(partial.Height(), 96);
    for (int x = 0; x < 96; ++x)
        ASSERT_EQ(partial.Pixel(x, 0), whole.Pixel(x, 0)) << "top row, column " << x;

    TBitmap keeps = whole;
    keeps.SetPixel(0, 0, rgbColor(1, 2, 3));
    TJPEGImage failing;
    failing.LoadFromBytes(strayMarker);
    // The first Assign throws and the target bitmap keeps its own pixels, including the marked
    // one.
    EXPECT_THROW(keeps.Assign(failing), EJPEG);
    EXPECT_EQ(keeps.Pixel(0, 0), rgbColor(1, 2, 3)) << "a bitmap keeps its picture when decoding fails";
    // The failing image has raised its error once, so this Assign takes the partial picture
    // without throwing.
    keeps.Assign(failing);
    EXPECT_EQ(keeps.Pixel(0, 0), whole.Pixel(0, 0)) << "the second request takes the partial picture";
}

TEST_F(TJPEGImageTest, ZeroByteFileLoadsAndFailsWhenDecoded)
{
    TJPEGImage jpeg;
    // An empty byte string loads without error; the error waits for the decode.
    jpeg.LoadFromBytes({});
    EXPECT_EQ(jpeg.Width(), 0);
    EXPECT_TRUE(jpeg.Empty());
    EXPECT_EQ(jpegCode([&] { jpeg.Bitmap(); }), JERR_INPUT_EMPTY);
    // After that error the bitmap is empty and asking again throws nothing.
    EXPECT_TRUE(jpeg.Bitmap().Empty());
}

TEST_F(TJPEGImageTest, FileCutShortInsideTheDataDecodesWithoutError)
{
    const Bytes good = photo(96, 96);
    TJPEGImage reference;
    reference.LoadFromBytes(good);
    for (const char* where : {"middle of the scan", "just before EOI"}) {
        SCOPED_TRACE(where);
        // The cut is either halfway into the scan or just before the two EOI bytes.
        const std::size_t cut = where[0] == 'm' ? (scanStart(good) + good.size()) / 2 : good.size() - 2;
        TJPEGImage jpeg;
        jpeg.LoadFromBytes(Bytes(good.begin(), good.begin() + std::ptrdiff_t(cut)));
        const TBitmap& bitmap = jpeg.Bitmap();
        ASSERT_EQ(bitmap.Height(), 96);
        // Pixel (5, 0) comes from the top row, decoded from data before either cut, so it must
        // match the whole file's.
        EXPECT_EQ(bitmap.Pixel(5, 0), reference.Bitmap().Pixel(5, 0));
    }
}

TEST_F(TJPEGImageTest, ArithmeticCodedFiles)
{
    const Bytes file = photo(64, 40, "-arithmetic");
    TJPEGImage jpeg;
    jpeg.LoadFromBytes(file);
#ifdef D_ARITH_CODING_SUPPORTED
    expectSamePixels(rasterOf(jpeg.Bitmap()), oracle::djpeg(dir, file, "-ppm"));
#else
    EXPECT_EQ(jpegCode([&] { jpeg.Bitmap(); }), JERR_ARITH_NOTIMPL);
#endif
}

TEST_F(TJPEGImageTest, HugeHeadersAreOutOfMemoryBeforeDecoding)
{
    for (auto [options, sofMarker] : {std::pair{"", 0xC0}, std::pair{"-progressive", 0xC2}}) {
        SCOPED_TRACE(sofMarker);
        Bytes file = photo(16, 16, options);
        const std::size_t sof = offsetOf(file, std::uint8_t(sofMarker));
        ASSERT_LT(sof, file.size());
        // After FF, marker and two length bytes comes the precision at offset 4, then height at
        // 5..6 and width at 7..8, both set to FF DC.
        for (std::size_t i : {5, 7}) {  // height, then width, after the length and precision
            file[sof + i] = 0xFF;
            file[sof + i + 1] = 0xDC;  // 65500
        }
        TJPEGImage jpeg;
        jpeg.LoadFromBytes(file);
        // The load only reads the header, so the huge size is accepted here.
        EXPECT_EQ(jpeg.Width(), 65500);
        EXPECT_EQ(jpeg.Height(), 65500);
        try {
            // 65500 * 65500 * 3 bytes is about 12.9 GB, which the memory guard refuses before
            // decoding starts.
            jpeg.Bitmap();
            ADD_FAILURE() << "decoded a 65500 x 65500 picture";
        } catch (const EOutOfMemory& e) {
            EXPECT_STREQ(e.what(), "Out of memory");
        }
        // After the refusal the picture is empty and the second call throws nothing.
        EXPECT_TRUE(jpeg.Bitmap().Empty());
    }
}

TEST_F(TJPEGImageTest, BitmapsFilledFromOneImageAreIndependent)
{
    TJPEGImage jpeg;
    jpeg.LoadFromBytes(photo(32, 24));
    TBitmap first, second;
    first.Assign(jpeg);
    second.Assign(jpeg);
    const TColor original = second.Pixel(3, 4);
    // XOR with 0x00FFFFFF flips every RGB bit, so the new colour always differs from the old one.
    first.SetPixel(3, 4, original ^ 0x00FFFFFF);
    first.ScanLine(5)[0] ^= 0xFF;
    EXPECT_EQ(second.Pixel(3, 4), original);
    EXPECT_EQ(jpeg.Bitmap().Pixel(3, 4), original);
    EXPECT_EQ(second.Pixel(0, 5), jpeg.Bitmap().Pixel(0, 5));
    // Only the first bitmap's red byte at (0, 5) was flipped, so it alone differs from the image.
    EXPECT_NE(first.Pixel(0, 5), jpeg.Bitmap().Pixel(0, 5));
}

TEST_F(TJPEGImageTest, AssignKeepsACopyAndNewBytesDropTheDecodedPicture)
{
    const Raster pixels = oracle::photoLike(20, 10, 3, 3);
    TBitmap bitmap = bitmapOf(pixels);
    TJPEGImage jpeg;
    jpeg.LoadFromBytes(photo(40, 30));
    // The decoded picture must not survive Assign; the bitmap is then changed after Assign, yet
    // the save still matches the pixels as they were assigned.
    jpeg.Bitmap();
    jpeg.Assign(bitmap);
    bitmap.SetPixel(0, 0, clWhite);
    EXPECT_EQ(jpeg.SaveToBytes(), oracle::cjpeg(dir, pixels, "-quality 90 -baseline"));
    EXPECT_EQ(jpeg.Width(), 20);

    // Each new load drops the previous picture, so the width follows the latest file.
    jpeg.LoadFromBytes(photo(8, 6));
    EXPECT_EQ(jpeg.Bitmap().Width(), 8);
    jpeg.LoadFromBytes(photo(9, 7));
    EXPECT_EQ(jpeg.Bitmap().Width(), 9);
}

TEST_F(TJPEGImageTest, SavingAnEmptyPictureIsLibjpegsError)
{
    TJPEGImage jpeg;
    // An empty bitmap reaches libjpeg, whose empty-image error comes back as an EJPEG code.
    jpeg.Assign(TBitmap());
    EXPECT_EQ(jpegCode([&] { jpeg.SaveToBytes(); }), JERR_EMPTY_IMAGE);
}

TEST_F(TJPEGImageTest, FilesLoadAndSaveWhole)
{
    const Raster pixels = oracle::photoLike(33, 17, 3, 5);
    const std::string path = dir.file("layer.~~~");
    TJPEGImage saver;
    saver.Assign(bitmapOf(pixels));
    saver.SaveToFile(path);
    const Bytes saved = oracle::readBytes(path);
    EXPECT_EQ(saved, oracle::cjpeg(dir, pixels, "-quality 90 -baseline"));

    TJPEGImage loader;
    loader.LoadFromFile(path);
    EXPECT_EQ(loader.Width(), 33);
    EXPECT_EQ(loader.Height(), 17);
    // Bytes() gives back the loaded file exactly as it was read.
    EXPECT_EQ(Bytes(loader.Bytes().begin(), loader.Bytes().end()), saved);
    expectSamePixels(rasterOf(loader.Bitmap()), oracle::djpeg(dir, saved, "-ppm"));
}

TEST_F(TJPEGImageTest, FileErrorsNameThePathAndSpareExistingFiles)
{
    const std::string missingFolder = dir.file("no-such-folder/a.jpg");
    TJPEGImage jpeg;
    try {
        jpeg.LoadFromFile(dir.file("missing.jpg"));
        ADD_FAILURE() << "loaded a missing file";
    } catch (const EFOpenError& e) {
        // The message is "Cannot open file " followed by the path as given.
        EXPECT_EQ(std::string(e.what()), "Cannot open file " + dir.file("missing.jpg"));
    }

    jpeg.Assign(bitmapOf(oracle::photoLike(8, 8, 3)));
    try {
        jpeg.SaveToFile(missingFolder);
        ADD_FAILURE() << "saved into a missing folder";
    } catch (const EFCreateError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot create file " + missingFolder);
    }

    // A save that fails while encoding leaves an existing file as it was, and nothing beside it.
    const std::string existing = dir.file("existing.jpg");
    const Bytes before = photo(8, 8);
    oracle::writeBytes(existing, before);
    TJPEGImage empty;
    empty.Assign(TBitmap());
    // The encoding fails on the empty picture, and the file already on disk must keep its old
    // bytes.
    EXPECT_THROW(empty.SaveToFile(existing), EJPEG);
    EXPECT_EQ(oracle::readBytes(existing), before);
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.insert(entry.path().filename().string());
    // Only cjpeg's two work files and the existing file remain, so neither failure left a partial
    // or temporary file behind.
    EXPECT_EQ(names, (std::set<std::string>{"cjpeg-in.ppm", "cjpeg-out.jpg", "existing.jpg"}));

    TJPEGImage text;
    oracle::writeBytes(dir.file("x.jpg"), {'n', 'o', 't', ' ', 'a', ' ', 'J', 'P', 'E', 'G'});
    // A file that is not a JPEG fails at load with the no-SOI code.
    EXPECT_EQ(jpegCode([&] { text.LoadFromFile(dir.file("x.jpg")); }), JERR_NO_SOI);
    oracle::writeBytes(dir.file("empty.jpg"), {});
    TJPEGImage zero;
    // A zero-byte file loads, as empty bytes do, and fails only when decoded.
    zero.LoadFromFile(dir.file("empty.jpg"));
    EXPECT_EQ(jpegCode([&] { zero.Bitmap(); }), JERR_INPUT_EMPTY);
}

}  // namespace

namespace {

using testing_photos::samplePhotographs;

TEST_F(TJPEGImageTest, RealPhotographsDecodeLikeDjpegAndSaveLikeCjpeg)
{
    const std::vector<std::filesystem::path> photos = samplePhotographs();
    // The test is skipped when no sample photographs are found, giving the helper's reason.
    if (photos.empty())
        GTEST_SKIP() << testing_photos::noPhotographsReason();
    for (const auto& path : photos) {
        SCOPED_TRACE(path.filename().string());
        TJPEGImage jpeg;
        jpeg.LoadFromFile(path.string());
        const Bytes file(jpeg.Bytes().begin(), jpeg.Bytes().end());
        const Raster decoded = rasterOf(jpeg.Bitmap());
        expectSamePixels(decoded, oracle::djpeg(dir, file, "-ppm"));
        // Only the first photograph is also saved again, and its bytes are compared with cjpeg fed
        // the same decoded pixels.
        if (&path == &photos.front()) {
            TJPEGImage layer;
            layer.Assign(jpeg.Bitmap());
            EXPECT_EQ(layer.SaveToBytes(), oracle::cjpeg(dir, decoded, "-quality 90 -baseline"));
        }
    }
}

}  // namespace
