// Bitmaps and icons decoded through TPicture, compared pixel for pixel with independent decoders:
// ImageMagick's convert for bitmaps, Pillow for icons.

#include "PictureTestSupport.h"

#include <browser/Graphics.h>
#include <browser/Picture.h>
#include <jpeg/Oracle.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using browser::BitmapGraphic;
using browser::IconGraphic;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Stores the low 16 bits least significant byte first, the order bitmap and icon fields use;
// higher bits are dropped, so 0x12345678 appends 0x78 then 0x56.
void put16(Bytes& bytes, std::uint32_t value)
{
    bytes.push_back(std::uint8_t(value));
    bytes.push_back(std::uint8_t(value >> 8));
}
// Low half first, so 0x0A0B0C0D is written as the bytes 0D 0C 0B 0A.
void put32(Bytes& bytes, std::uint32_t value)
{
    put16(bytes, value & 0xFFFF);
    put16(bytes, value >> 16);
}
// rowStart must be the buffer size at the start of the row, because the buffer also holds earlier
// rows; a 24-bit row of 37 pixels (111 bytes) gets one zero byte.
void padTo4(Bytes& bytes, std::size_t rowStart)
{
    while ((bytes.size() - rowStart) % 4 != 0)
        bytes.push_back(0);
}
// QByteArray's pointer-and-size constructor takes its own copy, so the temporary Bytes may go away
// afterwards.
QByteArray qbytes(const Bytes& bytes) { return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())); }

// --- The picture every variant holds: odd sizes, so rows end in padding.

constexpr int kWidth = 37;
// bmpFile stores rows bottom-up unless the variant is top-down, so stored row 0 is picture row 10.
constexpr int kHeight = 11;

/// A channel value of `bits` bits that walks the whole range over the picture; the top-left
/// pixel is white (every bit set) and the next one black.
std::uint32_t channelValue(int x, int y, int channel, int bits)
{
    // The guard is needed because shifting 1u by 32 is undefined; 5 bits give 31 and 10 bits give
    // 1023.
    const std::uint32_t max = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    // These two fixed pixels let the bitmap test check that a value with every bit set decodes to
    // clWhite.
    if (y == 0 && x < 2)
        return x == 0 ? max : 0;
    // 64-bit arithmetic keeps the product of position and multiplier from overflowing, and the
    // channel term makes red, green and blue differ at the same pixel.
    const std::uint64_t step = std::uint64_t(x + kWidth * y) * 2654435761u + std::uint64_t(channel) * 40503u;
    // Dropping 11 low bits and taking the remainder by max + 1 keeps the result in 0..max; with 32
    // bits the modulus 2^32 still fits in 64 bits.
    return std::uint32_t((step >> 11) % (std::uint64_t(max) + 1));
}

/// Palette indexes in runs of three, so run-length coding has runs to find.
int paletteIndex(int x, int y, int colors) { return (x / 3 + y) % colors; }

// Each channel is wrapped into 0..255: index 0 gives (11, 3, 255) and index 1 gives (48, 94, 202).
// Bitmaps and icons write their palettes from this same function.
QRgb paletteColor(int i) { return qRgb((i * 37 + 11) % 256, (i * 91 + 3) % 256, 255 - (i * 53) % 256); }

using Masks = std::array<std::uint32_t, 3>;  // red, green, blue

// For each channel the mask's popcount sets the width handed to channelValue and its trailing zero
// count sets the shift; with k565, green gets 6 bits placed at bit 5. Each mask is taken to be one
// unbroken run of ones.
std::uint32_t packed(int x, int y, const Masks& masks)
{
    std::uint32_t value = 0;
    for (int c = 0; c < 3; ++c) {
        const std::uint32_t mask = masks[size_t(c)];
        value |= channelValue(x, y, c, std::popcount(mask)) << std::countr_zero(mask);
    }
    return value;
}

constexpr Masks k555{0x7C00, 0x03E0, 0x001F};
constexpr Masks k565{0xF800, 0x07E0, 0x001F};
constexpr Masks k888{0xFF0000, 0x00FF00, 0x0000FF};
constexpr Masks k101010{0x3FF00000, 0x000FFC00, 0x000003FF};
// The same widths as k101010 with red in the low bits, so a decoder that assumes a fixed channel
// order gets this variant wrong.
constexpr Masks k101010Reversed{0x000003FF, 0x000FFC00, 0x3FF00000};

// The numbers written into the compression field of the info header.
enum Compression : std::uint32_t { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3 };

/// One stored row of an uncompressed bitmap, padded to 4 bytes.
void appendRow(Bytes& out, int y, int bits, const Masks& masks, int colors)
{
    // Kept so that padTo4 measures only this row.
    const std::size_t start = out.size();
    // Depths up to 8 store palette indexes; deeper ones store the channel values from packed.
    if (bits <= 8) {
        int used = 0;
        std::uint32_t current = 0;
        for (int x = 0; x < kWidth; ++x) {
            // Earlier pixels move up, so the first pixel of a byte ends in its high bits: indexes
            // 3 then 5 at 4 bits make 0x35.
            current = current << bits | std::uint32_t(paletteIndex(x, y, colors));
            used += bits;
            // A byte is written only when exactly 8 bits have gathered, which holds for depths 1,
            // 4 and 8.
            if (used == 8) {
                out.push_back(std::uint8_t(current));
                used = 0;
                current = 0;
            }
        }
        // The leftover pixels move to the high bits and the rest stays zero: 37 pixels at 4 bits
        // leave one index i, written as i << 4.
        if (used != 0)
            out.push_back(std::uint8_t(current << (8 - used)));
    } else {
        for (int x = 0; x < kWidth; ++x) {
            const std::uint32_t value = packed(x, y, masks);
            // 16-bit values take two bytes and 24-bit values three, both low byte first (blue,
            // green, red under k888); any other depth takes four.
            if (bits == 16) {
                put16(out, value);
            } else if (bits == 24) {
                out.push_back(std::uint8_t(value));
                out.push_back(std::uint8_t(value >> 8));
                out.push_back(std::uint8_t(value >> 16));
            } else {
                put32(out, value);
            }
        }
    }
    padTo4(out, start);
}

/// Run-length rows: even rows in absolute mode, odd rows in encoded runs.
void appendRleRow(Bytes& out, int y, bool four, int colors)
{
    // Even rows use absolute mode: a zero byte, then the pixel count, then the literal indexes.
    if (y % 2 == 0) {
        out.push_back(0);
        // The count is in pixels, not bytes: at 4 bits the 37 pixels fill 19 bytes, and the last
        // low nibble is zero.
        out.push_back(kWidth);
        const std::size_t start = out.size();
        for (int x = 0; x < kWidth; x += four ? 2 : 1) {
            const int first = paletteIndex(x, y, colors);
            const int second = x + 1 < kWidth ? paletteIndex(x + 1, y, colors) : 0;
            out.push_back(std::uint8_t(four ? first << 4 | second : first));
        }
        if ((out.size() - start) % 2 != 0)
            out.push_back(0);  // absolute runs end on a 16-bit boundary
    } else {
        // Odd rows are stored as pairs of count and index. paletteIndex changes every third
        // column, so runs are at most 3 long and the last one, at x = 36, is 1 long.
        for (int x = 0; x < kWidth;) {
            int run = 1;
            while (x + run < kWidth && paletteIndex(x + run, y, colors) == paletteIndex(x, y, colors))
                ++run;
            const int index = paletteIndex(x, y, colors);
            out.push_back(std::uint8_t(run));
            // At 4 bits both nibbles hold the same index, so the run repeats one colour instead of
            // alternating two.
            out.push_back(std::uint8_t(four ? index << 4 | index : index));
            x += run;
        }
    }
    // Every row ends with the end-of-line pair, the last one too; bmpFile then adds the
    // end-of-bitmap pair.
    out.push_back(0);
    out.push_back(0);  // end of line
}

// One header size and pixel layout for bmpFile; fields left out mean uncompressed, bottom-up and
// no masks.
struct BmpVariant {
    const char* name;
    int headerSize;  // 12 (OS/2 core), 40, 52 (version 2), 56 (version 3), 108 (version 4), 124 (version 5)
    int bits;
    Compression compression = kRgb;
    Masks masks{};  // for kBitfields
    bool topDown = false;
};

// 11 colours at 4 bits, fewer than 16, so the header's colour count and the shorter palette both
// matter.
int colorsOf(const BmpVariant& v) { return v.bits == 1 ? 2 : v.bits == 4 ? 11 : 200; }

// The pixels come first because the info header records their size; the 14-byte file header comes
// last because its offset depends on the header and palette lengths.
Bytes bmpFile(const BmpVariant& v)
{
    const bool runLength = v.compression == kRle8 || v.compression == kRle4;
    // Without bit fields, 16-bit pixels follow the 5-5-5 layout and deeper ones 8-8-8.
    const Masks masks = v.compression == kBitfields ? v.masks : v.bits == 16 ? k555 : k888;
    Bytes pixels;
    for (int i = 0; i < kHeight; ++i) {
        // Top-down files store picture rows in order; the others store row 10 first and row 0
        // last.
        const int y = v.topDown ? i : kHeight - 1 - i;
        if (runLength)
            appendRleRow(pixels, y, v.compression == kRle4, colorsOf(v));
        else
            appendRow(pixels, y, v.bits, masks, colorsOf(v));
    }
    if (runLength) {
        pixels.push_back(0);
        pixels.push_back(1);  // end of bitmap
    }

    Bytes info;
    put32(info, std::uint32_t(v.headerSize));
    // A negative height marks top-down storage; the cast writes its two's complement, so -11
    // becomes 0xFFFFFFF5.
    const int height = v.topDown ? -kHeight : kHeight;
    // The core header has 16-bit fields and no compression field, so core variants are always
    // stored uncompressed.
    if (v.headerSize == 12) {
        put16(info, kWidth);
        put16(info, std::uint32_t(height));
        put16(info, 1);
        put16(info, std::uint32_t(v.bits));
    } else {
        put32(info, kWidth);
        put32(info, std::uint32_t(height));
        put16(info, 1);
        put16(info, std::uint32_t(v.bits));
        put32(info, v.compression);
        put32(info, std::uint32_t(pixels.size()));
        put32(info, 2835);
        put32(info, 2835);
        // The palette's entry count, written only for palette depths.
        put32(info, v.bits <= 8 ? std::uint32_t(colorsOf(v)) : 0);
        put32(info, 0);
        // Later headers hold the masks themselves; the 40-byte one has them after it.
        const bool masksFollow = v.compression == kBitfields;
        // Headers of 52 bytes or more always hold three mask slots, which stay zero unless the
        // variant uses bit fields. A 40-byte header with bit fields gets its masks written right
        // after it.
        if (v.headerSize >= 52 || masksFollow)
            for (std::uint32_t mask : masksFollow ? v.masks : Masks{})
                put32(info, mask);
        if (v.headerSize >= 56)
            put32(info, 0);  // alpha mask
        if (v.headerSize >= 108)
            put32(info, 0x73524742);  // sRGB
        // Zero-fills up to the declared size: a 108-byte header reaches 60 bytes above and gets 48
        // zero bytes. A 40-byte header with bit fields keeps its 12 mask bytes.
        info.resize(std::size_t(v.headerSize) + (v.headerSize == 40 && masksFollow ? 12 : 0), 0);
    }
    if (v.bits <= 8) {
        // Core headers carry no colour count, so they get the full 1 << bits table; the others get
        // exactly colorsOf entries.
        const int entries = v.headerSize == 12 ? 1 << v.bits : colorsOf(v);
        for (int i = 0; i < entries; ++i) {
            const QRgb color = paletteColor(i);
            info.push_back(std::uint8_t(qBlue(color)));
            info.push_back(std::uint8_t(qGreen(color)));
            info.push_back(std::uint8_t(qRed(color)));
            // Core entries are blue, green, red only; the other headers add a zero fourth byte.
            if (v.headerSize != 12)
                info.push_back(0);
        }
    }

    Bytes file{'B', 'M'};
    // The pixel data starts after the 14-byte file header and the info header with its palette;
    // the file size field adds the pixel bytes.
    const std::uint32_t offset = 14 + std::uint32_t(info.size());
    put32(file, offset + std::uint32_t(pixels.size()));
    put32(file, 0);
    put32(file, offset);
    file.insert(file.end(), info.begin(), info.end());
    file.insert(file.end(), pixels.begin(), pixels.end());
    return file;
}

// --- Icons: one image, a bitmap whose height counts its colour rows and then its mask rows.

constexpr int kIconWidth = 21;
// At 21 pixels, a mask row is 3 bytes, padded to 4.
constexpr int kIconHeight = 21;

// A set bit in the AND mask marks a transparent pixel: here (0,0), (5,0), (3,1) and so on.
bool masked(int x, int y) { return (x + 2 * y) % 5 == 0; }
// Column 0 is fully opaque and column 1 fully transparent; the other columns vary.
std::uint8_t alphaOf(int x, int y) { return x == 0 ? 255 : x == 1 ? 0 : std::uint8_t((x * 29 + y * 53) % 256); }

Bytes iconFile(int bits, Compression compression = kRgb, const Masks& bitfields = {})
{
    Bytes image;
    put32(image, 40);
    put32(image, kIconWidth);
    // The height counts the colour rows and then the mask rows, hence twice 21.
    put32(image, kIconHeight * 2);
    put16(image, 1);
    put16(image, std::uint32_t(bits));
    put32(image, compression);
    put32(image, 0);
    put32(image, 0);
    put32(image, 0);
    // The colour count is 2, 16 or 256 for palette depths; deeper depths write 0.
    put32(image, bits <= 8 ? 1u << bits : 0);
    put32(image, 0);
    if (compression == kBitfields)
        for (std::uint32_t mask : bitfields)
            put32(image, mask);
    // min keeps the shift within range; 8 bits give 256 entries, which the directory byte stores
    // as 0.
    const int colors = 1 << std::min(bits, 8);
    if (bits <= 8) {
        for (int i = 0; i < colors; ++i)
            put32(image, paletteColor(i) & 0xFFFFFF);
    }
    const Masks masks = compression == kBitfields ? bitfields : bits == 16 ? k555 : k888;
    for (int y = kIconHeight - 1; y >= 0; --y) {
        const std::size_t start = image.size();
        if (bits == 32) {
            for (int x = 0; x < kIconWidth; ++x)
                put32(image, packed(x, y, masks) | std::uint32_t(alphaOf(x, y)) << 24);
        } else {
            // Rows of the common picture, cut to the icon's width.
            Bytes row;
            // The row is drawn 37 pixels wide and then cut to the icon's bytes: at 4 bits, (21 * 4
            // + 7) / 8 gives 11 bytes.
            appendRow(row, y, bits, masks, colors);
            row.resize(std::size_t(kIconWidth * bits + 7) / 8);
            image.insert(image.end(), row.begin(), row.end());
        }
        // The row is padded again because cutting it also dropped the padding that appendRow had
        // added.
        padTo4(image, start);
    }
    for (int y = kIconHeight - 1; y >= 0; --y) {
        const std::size_t start = image.size();
        for (int x = 0; x < kIconWidth; x += 8) {
            std::uint8_t byte = 0;
            // The bound stops at the width, so the last byte's unused low bits stay zero.
            for (int bit = 0; bit < 8 && x + bit < kIconWidth; ++bit)
                byte |= std::uint8_t(masked(x + bit, y) ? 0x80 >> bit : 0);
            image.push_back(byte);
        }
        padTo4(image, start);
    }

    // The icon directory: a reserved word, type, image count, then one 16-byte entry.
    Bytes file;
    put16(file, 0);
    put16(file, 1);  // icon
    put16(file, 1);  // one image
    file.push_back(kIconWidth);
    file.push_back(kIconHeight);
    file.push_back(bits <= 8 ? std::uint8_t(colors % 256) : 0);
    file.push_back(0);
    put16(file, 1);
    put16(file, std::uint32_t(bits));
    put32(file, std::uint32_t(image.size()));
    // The image starts at byte 22, after the 6-byte directory header and its single entry.
    put32(file, 22);
    file.insert(file.end(), image.begin(), image.end());
    return file;
}

// --- The oracles.

constexpr char kPillowScript[] = R"(import sys
from PIL import Image
image = Image.open(sys.argv[1]).convert("RGBA")
image.convert("RGB").save(sys.argv[2], "PPM")
image.getchannel("A").save(sys.argv[3], "PPM")
)";

/// ImageMagick's decode of the file, 8 bits per channel, alpha dropped.
oracle::Raster imageMagick(const oracle::TempDir& dir, const std::string& file)
{
    // With -depth 8 each channel is one byte, and the PPM output carries no alpha.
    const std::string output = dir.file("convert.ppm");
    oracle::run("convert '" + file + "' -depth 8 'ppm:" + output + "'");
    return oracle::readPnm(output);
}

/// Pillow's decode of the icon: its colours (not premultiplied) and its alpha.
std::pair<oracle::Raster, oracle::Raster> pillow(const oracle::TempDir& dir, const std::string& file)
{
    const std::string script = dir.file("pillow.py");
    // The end - 1 leaves out the array's terminating NUL.
    oracle::writeBytes(script, Bytes(std::begin(kPillowScript), std::end(kPillowScript) - 1));
    const std::string colors = dir.file("pillow.ppm"), alpha = dir.file("pillow.pgm");
    // Debian's python3-pil belongs to Debian's interpreter, whatever python3 the PATH finds first.
    oracle::run("/usr/bin/python3 '" + script + "' '" + file + "' '" + colors + "' '" + alpha + "'");
    return {oracle::readPnm(colors), oracle::readPnm(alpha)};
}

// The running maximum of the absolute difference, folded over every channel of every pixel.
int worstDifference(int ours, int theirs, int worst) { return std::max(worst, std::abs(ours - theirs)); }

class PictureOracleTest : public TempDriveTest {
protected:
    // The oracles' scratch directory, shared by every variant in a test; each run overwrites the
    // same output files.
    oracle::TempDir m_oracleDir;
};

}  // namespace

TEST_F(PictureOracleTest, BitmapsDecodeAsImageMagickDecodesThem)
{
    const BmpVariant variants[] = {
        // 16 bits per pixel: 5-bit channels widened to the full range, whatever the header.
        {"16-bit 5-5-5", 40, 16},
        {"16-bit 5-5-5 top-down", 40, 16, kRgb, {}, true},
        {"16-bit 5-5-5 bit fields", 40, 16, kBitfields, k555},
        {"16-bit 5-6-5 bit fields", 40, 16, kBitfields, k565},
        {"16-bit 5-5-5, version 2 header", 52, 16},
        {"16-bit 5-6-5, version 2 header", 52, 16, kBitfields, k565},
        {"16-bit 5-6-5, version 3 header", 56, 16, kBitfields, k565},
        {"16-bit 5-5-5, version 4 header", 108, 16},
        {"16-bit 5-6-5, version 4 header", 108, 16, kBitfields, k565},
        {"16-bit 5-5-5, version 5 header", 124, 16, kBitfields, k555},
        {"16-bit 5-6-5, version 5 header", 124, 16, kBitfields, k565},
        // 32 bits per pixel with 10-bit channels.
        {"32-bit 10-10-10", 40, 32, kBitfields, k101010},
        {"32-bit 10-10-10, red lowest", 40, 32, kBitfields, k101010Reversed},
        {"32-bit 10-10-10, version 5 header", 124, 32, kBitfields, k101010},
        // Version 2 and 3 headers, as some image editors write them.
        {"24-bit, version 2 header", 52, 24},
        {"24-bit, version 3 header", 56, 24},
        {"8-bit, version 2 header", 52, 8},
        {"4-bit, version 3 header", 56, 4},
        {"32-bit bit fields, version 2 header", 52, 32, kBitfields, k888},
        {"32-bit bit fields, version 3 header", 56, 32, kBitfields, k888},
        // What decoded the same before: palettes, run lengths, 24 and 32 bits, core and later headers.
        {"1-bit", 40, 1},
        {"4-bit", 40, 4},
        {"8-bit", 40, 8},
        {"8-bit top-down", 40, 8, kRgb, {}, true},
        {"4-bit run lengths", 40, 4, kRle4},
        {"8-bit run lengths", 40, 8, kRle8},
        {"24-bit", 40, 24},
        {"24-bit top-down", 40, 24, kRgb, {}, true},
        {"32-bit", 40, 32},
        {"32-bit, version 4 header", 108, 32, kBitfields, k888},
        {"32-bit, version 5 header", 124, 32},
        {"24-bit OS/2 core header", 12, 24},
        {"8-bit OS/2 core header", 12, 8},
        {"1-bit OS/2 core header", 12, 1},
    };
    for (const BmpVariant& v : variants) {
        SCOPED_TRACE(v.name);
        // Every variant reuses the same file name, so each one overwrites the last.
        writeFile("variant.bmp", qbytes(bmpFile(v)));
        const oracle::Raster theirs = imageMagick(m_oracleDir, hostPath("variant.bmp").string());
        ASSERT_EQ(theirs.width, kWidth);
        ASSERT_EQ(theirs.height, kHeight);

        TPicture picture;
        // Loading must report no error; the same file is read through the drive path e:.
        ASSERT_EQ(errorOf([&] { picture.LoadFromFile("e:\\variant.bmp"); }), "");
        // The reference form of dynamic_cast throws std::bad_cast when the loaded graphic is not a
        // bitmap, so the test fails instead of reading a wrong type.
        const TBitmap& ours = dynamic_cast<const BitmapGraphic&>(*picture.Graphic()).Bitmap();
        ASSERT_EQ(ours.Width(), kWidth);
        ASSERT_EQ(ours.Height(), kHeight);
        int worst = 0;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const TColor got = ours.Pixel(x, y);
                // The oracle's row holds 3-byte RGB triples, hence the offset 3 * x.
                const std::uint8_t* want = theirs.row(y) + 3 * x;
                worst = worstDifference(redOf(got), want[0], worst);
                worst = worstDifference(greenOf(got), want[1], worst);
                worst = worstDifference(blueOf(got), want[2], worst);
            }
        }
        // The tolerance of 1 allows for rounding when 5-, 6- and 10-bit channels are widened to 8
        // bits.
        EXPECT_LE(worst, 1);
        // Only the deeper depths take their top-left pixel from channelValue's white; palette
        // depths show palette entry 0 there.
        if (v.bits >= 16) {
            EXPECT_EQ(ours.Pixel(0, 0), clWhite) << "every bit set is white";
        }
    }
}

TEST_F(PictureOracleTest, IconsDecodeAsPillowDecodesThem)
{
    struct Case {
        const char* name;
        Bytes file;
    };
    const Case cases[] = {
        {"24-bit with a mask", iconFile(24)},
        {"16-bit 5-5-5 with a mask", iconFile(16)},
        {"16-bit 5-6-5 bit fields with a mask", iconFile(16, kBitfields, k565)},
        {"32-bit with alpha, the mask unused", iconFile(32)},
        {"8-bit with a mask", iconFile(8)},
        {"4-bit with a mask", iconFile(4)},
        {"1-bit with a mask", iconFile(1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile("variant.ico", qbytes(c.file));
        const auto [colors, alpha] = pillow(m_oracleDir, hostPath("variant.ico").string());
        ASSERT_EQ(colors.width, kIconWidth);
        ASSERT_EQ(colors.height, kIconHeight);

        TPicture picture;
        ASSERT_EQ(errorOf([&] { picture.LoadFromFile("e:\\variant.ico"); }), "");
        const QImage& ours = dynamic_cast<const IconGraphic&>(*picture.Graphic()).Image();
        ASSERT_EQ(ours.size(), QSize(kIconWidth, kIconHeight));
        // The colours are compared premultiplied, so this format must hold.
        ASSERT_EQ(ours.format(), QImage::Format_ARGB32_Premultiplied);
        int worst = 0, transparent = 0;
        for (int y = 0; y < kIconHeight; ++y) {
            for (int x = 0; x < kIconWidth; ++x) {
                // Compared as shown: each colour weighed by its alpha.
                const QRgb got = reinterpret_cast<const QRgb*>(ours.constScanLine(y))[x];
                const int a = alpha.row(y)[x];
                const std::uint8_t* want = colors.row(y) + 3 * x;
                worst = worstDifference(qAlpha(got), a, worst);
                // Pillow's colour is weighted by its alpha with rounding: 200 at alpha 128 gives
                // (25600 + 127) / 255 = 100.
                worst = worstDifference(qRed(got), (want[0] * a + 127) / 255, worst);
                worst = worstDifference(qGreen(got), (want[1] * a + 127) / 255, worst);
                worst = worstDifference(qBlue(got), (want[2] * a + 127) / 255, worst);
                transparent += qAlpha(got) == 0;
            }
        }
        EXPECT_LE(worst, 1);
        EXPECT_GT(transparent, 0) << "masked pixels, or pixels of alpha 0, show the background";
    }
}
