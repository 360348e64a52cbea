/*
 * Builds BMP, ICO, WMF and EMF files byte by byte in memory, writes them under the temporary drive
 * and loads them through TPicture::LoadFromFile with "e:\" paths. Each test then checks the
 * graphic kind, its size, single pixels or the exact error text. put16 and put32 write
 * little-endian fields that bmpFile, iconFile and the metafile builders assemble. A BmpCase
 * describes one bitmap variant, and expectedColor gives the colour each of its pixels must decode
 * to. Failed loads are also checked to leave the previous graphic in place without firing Changed.
 */
#include "PictureTestSupport.h"

#include <browser/Graphics.h>
#include <browser/Picture.h>
#include <imaging/TBitmap.h>

#include <QBuffer>
#include <QImageReader>

#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <functional>

using browser::BitmapGraphic;
using browser::IconGraphic;
using browser::IconEntry;
using browser::JpegGraphic;

namespace {

// --- Little byte writers for hand-made BMP and ICO files.

void put16(QByteArray& bytes, int value)
{
    // Low byte first; a negative value such as a top-down height of -2 comes out in two's
    // complement as FE FF.
    bytes.append(char(value & 0xFF)).append(char((value >> 8) & 0xFF));
}
void put32(QByteArray& bytes, std::uint32_t value)
{
    // Low byte first, so 0x0828 becomes 28 08 00 00.
    for (int i = 0; i < 4; ++i)
        bytes.append(char((value >> (8 * i)) & 0xFF));
}
void padRow(QByteArray& row)
{
    // BMP pixel rows and icon colour rows occupy a multiple of 4 bytes, so a 9-byte 24-bit row
    // grows to 12.
    while (row.size() % 4 != 0)
        row.append('\0');
}

// Every BMP case draws the same 3 x 2 picture (3 columns leave padding at the end of each row):
// palette indexes, top row first. A format with fewer colours takes them modulo its count.
constexpr int kWidth = 3;
constexpr int kHeight = 2;
// The 3 doubles as the index of white, so only formats of at least 4 colours show white.
constexpr int kIndexes[kHeight][kWidth] = {{0, 1, 2}, {3, 0, 1}};
constexpr std::array<QRgb, 4> kColors{qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255),
                                      qRgb(255, 255, 255)};

// Each value is the one written into the header's compression field.
enum Compression { kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3 };
// Each value is the header size written as the header's first field, and the reader tells the
// layouts apart by it.
enum class Header { Core = 12, Info = 40, V5 = 124 };
enum class Order { BottomUp, TopDown };

// One bitmap variant; bmpFile turns it into a whole file and expectedColor gives what each pixel
// must decode to.
struct BmpCase {
    const char* name;
    int bits;
    Compression compression;
    int colors;  // palette entries, or distinct colours the pixels use
    Header header = Header::Info;
    Order order = Order::BottomUp;
    std::array<std::uint32_t, 3> masks{};  // for kBitfields: red, green, blue
};

// With 2 colours, index 3 at (0,1) becomes 3 % 2 = 1, so green is expected.
QRgb expectedColor(const BmpCase& c, int x, int y) { return kColors[size_t(kIndexes[y][x] % c.colors)]; }

// Builds a 16- or 32-bit pixel value from the case's masks, so a decoder that reads the masks back
// gets the original colour.
std::uint32_t packMasked(QRgb color, const std::array<std::uint32_t, 3>& masks)
{
    std::uint32_t value = 0;
    const int channels[3] = {qRed(color), qGreen(color), qBlue(color)};
    for (int i = 0; i < 3; ++i) {
        // Only 0 and 255 occur, so a channel is all of its mask or none of it.
        if (channels[i] == 255)
            value |= masks[size_t(i)];
    }
    return value;
}

// Encodes one row of the picture, left to right, at the case's depth without compression.
QByteArray pixelRow(const BmpCase& c, int y)
{
    QByteArray row;
    auto index = [&](int x) { return kIndexes[y][x] % c.colors; };
    switch (c.bits) {
    case 1:
    case 4:
    case 8: {
        // Indexed pixels are packed from the high bits down: at 4 bits row 0 (0,1,2) gives 0x01,
        // and the leftover 2 is flushed below as 0x20.
        int bitsUsed = 0;
        std::uint8_t current = 0;
        for (int x = 0; x < kWidth; ++x) {
            current = std::uint8_t(current << c.bits | index(x));
            bitsUsed += c.bits;
            if (bitsUsed == 8) {
                row.append(char(current));
                bitsUsed = 0;
                current = 0;
            }
        }
        // Shifts a partial byte so its pixels start at the high bits; the 1-bit row 0,1,0 gives
        // 0x40.
        if (bitsUsed != 0)
            row.append(char(current << (8 - bitsUsed)));
        break;
    }
    // The 16-bit uncompressed case stores no masks in the file, so its k555 masks must match the
    // layout the reader assumes for that depth.
    case 16:
        for (int x = 0; x < kWidth; ++x)
            put16(row, int(packMasked(expectedColor(c, x, y), c.masks)));
        break;
    case 24:
        for (int x = 0; x < kWidth; ++x) {
            const QRgb color = expectedColor(c, x, y);
            // 24-bit pixels are stored blue, green, red.
            row.append(char(qBlue(color))).append(char(qGreen(color))).append(char(qRed(color)));
        }
        break;
    case 32:
        for (int x = 0; x < kWidth; ++x)
            put32(row, packMasked(expectedColor(c, x, y), c.masks));
        break;
    }
    // Padding brings 1-, 4- and 8-bit rows to 4 bytes, 16-bit rows from 6 to 8 and 24-bit rows
    // from 9 to 12.
    padRow(row);
    return row;
}

/// RLE rows: the top row in absolute mode, the bottom row in encoded runs, so both paths run.
QByteArray rleRow(const BmpCase& c, int y)
{
    QByteArray row;
    // An RLE8 absolute run is 0, then the count, then the indexes; an encoded run is a count and
    // one index.
    if (c.compression == kRle8) {
        if (y == 0) {
            row.append('\0').append(char(kWidth));
            for (int x = 0; x < kWidth; ++x)
                row.append(char(kIndexes[y][x]));
            row.append('\0');  // absolute runs end on a word boundary
        } else {
            for (int x = 0; x < kWidth; ++x)
                row.append(char(1)).append(char(kIndexes[y][x]));
        }
    } else {
        // In RLE4 absolute mode the three nibbles fill two bytes, an even length, so no padding
        // byte is needed.
        if (y == 0) {
            row.append('\0').append(char(kWidth));
            row.append(char(kIndexes[y][0] << 4 | kIndexes[y][1])).append(char(kIndexes[y][2] << 4));
        } else {
            // An encoded RLE4 run alternates the two nibbles of its byte, so a run of 1 repeats
            // index 0 and a run of 2 gives indexes 1 then 2.
            row.append(char(1)).append(char(kIndexes[y][0] << 4 | kIndexes[y][0]));
            row.append(char(2)).append(char(kIndexes[y][1] << 4 | kIndexes[y][2]));
        }
    }
    row.append('\0').append('\0');  // end of line
    return row;
}

// Assembles file header, info header, palette and pixels; the offsets and sizes in the headers are
// computed from the pieces so they agree.
QByteArray bmpFile(const BmpCase& c)
{
    QByteArray pixels;
    for (int i = 0; i < kHeight; ++i) {
        // Bottom-up files store the last row first; top-down files also write a negative height
        // below.
        const int y = c.order == Order::TopDown ? i : kHeight - 1 - i;
        pixels.append(c.compression == kRle8 || c.compression == kRle4 ? rleRow(c, y) : pixelRow(c, y));
    }
    if (c.compression == kRle8 || c.compression == kRle4)
        pixels.append('\0').append('\1');  // end of bitmap

    // The core header has no count of colours: its palette always holds 2^bits entries.
    QByteArray palette;
    if (c.bits <= 8) {
        // An 8-bit core palette gets 256 three-byte entries, of which all past the 4 used colours
        // are black; other headers get 4-byte entries, as many as colors.
        const int entries = c.header == Header::Core ? 1 << c.bits : c.colors;
        for (int i = 0; i < entries; ++i) {
            const QRgb color = i < c.colors ? kColors[size_t(i)] : 0;
            palette.append(char(qBlue(color))).append(char(qGreen(color))).append(char(qRed(color)));
            if (c.header != Header::Core)
                palette.append('\0');
        }
    }

    QByteArray info;
    // A negative height marks a top-down bitmap; -2 written as a 32-bit value is 0xFFFFFFFE.
    const int height = c.order == Order::TopDown ? -kHeight : kHeight;
    put32(info, std::uint32_t(c.header));
    if (c.header == Header::Core) {
        put16(info, kWidth);
        put16(info, height);
        put16(info, 1);
        put16(info, c.bits);
    } else {
        put32(info, kWidth);
        put32(info, std::uint32_t(height));
        put16(info, 1);
        put16(info, c.bits);
        put32(info, c.compression);
        // The size of the compressed or padded pixel data, which RLE files need.
        put32(info, std::uint32_t(pixels.size()));
        put32(info, 2835);
        put32(info, 2835);
        // The count of used colours matches the palette written above; deeper formats have no
        // palette and write 0.
        put32(info, c.bits <= 8 ? std::uint32_t(c.colors) : 0);
        put32(info, 0);
        // In the version 5 header the masks follow the 40-byte part directly and apply even to
        // uncompressed pixels.
        if (c.header == Header::V5) {
            for (std::uint32_t mask : c.masks)
                put32(info, mask);
            put32(info, 0);            // alpha mask
            put32(info, 0x73524742);   // sRGB
            // 60 bytes are written by this point, so 64 zero bytes bring the header to its full
            // 124.
            info.append(QByteArray(124 - info.size(), '\0'));
        } else if (c.compression == kBitfields) {
            for (std::uint32_t mask : c.masks)
                put32(info, mask);
        }
    }

    QByteArray file("BM");
    // The 14-byte file header is counted; a 24-bit Info case starts its pixels at 14 + 40 + 0 = 54
    // in a 78-byte file.
    const int offset = 14 + int(info.size() + palette.size());
    put32(file, std::uint32_t(offset + pixels.size()));
    put32(file, 0);
    put32(file, std::uint32_t(offset));
    return file + info + palette + pixels;
}

// Red, green and blue masks for 16-bit 5-5-5 and 5-6-5 pixels, for 32-bit pixels in the usual
// blue-green-red byte order, and for 32-bit pixels with red in the lowest byte.
constexpr std::array<std::uint32_t, 3> k555{0x7C00, 0x03E0, 0x001F};
constexpr std::array<std::uint32_t, 3> k565{0xF800, 0x07E0, 0x001F};
constexpr std::array<std::uint32_t, 3> kBgrx{0x00FF0000, 0x0000FF00, 0x000000FF};
constexpr std::array<std::uint32_t, 3> kRgbx{0x000000FF, 0x0000FF00, 0x00FF0000};

// --- Icons.

struct IconImage {
    int size;
    int bits;  // 8 or 32; 0 for a PNG image
    // A solid colour; every pixel of the image carries it, so the test can check any one pixel.
    QRgb color;
};

// Builds one icon image: a PNG, or a bitmap info header with no file header, colour rows and then
// an AND mask.
QByteArray iconImageBytes(const IconImage& image)
{
    if (image.bits == 0)
        return pngBytes(solidImage(image.size, image.size, image.color));
    QByteArray bytes;
    put32(bytes, 40);
    put32(bytes, std::uint32_t(image.size));
    put32(bytes, std::uint32_t(image.size * 2));  // colour rows, then the mask rows
    put16(bytes, 1);
    put16(bytes, image.bits);
    put32(bytes, 0);
    put32(bytes, 0);
    put32(bytes, 0);
    put32(bytes, 0);
    // An 8-bit image declares 256 palette entries, all written below.
    put32(bytes, image.bits == 8 ? 256 : 0);
    put32(bytes, 0);
    if (image.bits == 8) {
        // Only entry 0 holds the colour, and every pixel uses index 0.
        for (int i = 0; i < 256; ++i)
            put32(bytes, i == 0 ? (image.color & 0xFFFFFF) : 0);
    }
    for (int y = 0; y < image.size; ++y) {
        QByteArray row;
        for (int x = 0; x < image.size; ++x) {
            if (image.bits == 8)
                row.append('\0');
            else
                put32(row, image.color | 0xFF000000u);
        }
        padRow(row);
        bytes.append(row);
    }
    // Mask rows hold one bit per pixel padded to 32 bits: 4 bytes for sides 16 and 32, 8 bytes for
    // 48.
    const int maskRow = ((image.size + 31) / 32) * 4;
    bytes.append(QByteArray(maskRow * image.size, '\0'));  // all opaque
    return bytes;
}

// Zero leaves the bit count in the directory at 0, so the reader must take it from the image
// itself.
enum class DirectoryBits { Written, Zero };

// Builds an icon directory of 16-byte entries followed by the images in the same order.
QByteArray iconFile(const std::vector<IconImage>& images, DirectoryBits bits = DirectoryBits::Written)
{
    QByteArray directory;
    put16(directory, 0);
    put16(directory, 1);
    put16(directory, int(images.size()));
    QByteArray data;
    // Images start after the 6-byte header and the entries, at 22 for one image.
    int offset = 6 + 16 * int(images.size());
    for (const IconImage& image : images) {
        const QByteArray bytes = iconImageBytes(image);
        const char side = char(image.size == 256 ? 0 : image.size);  // 0 stands for 256
        directory.append(side).append(side);
        directory.append('\0').append('\0');
        put16(directory, 1);
        // PNG images are recorded as 32 bits in the directory.
        put16(directory, bits == DirectoryBits::Zero ? 0 : image.bits == 0 ? 32 : image.bits);
        put32(directory, std::uint32_t(bytes.size()));
        put32(directory, std::uint32_t(offset));
        offset += int(bytes.size());
        data.append(bytes);
    }
    return directory + data;
}

// The temporary drive fixture: files written here appear under "e:\".
class PictureTest : public TempDriveTest {};

}  // namespace

// Lookup is case-insensitive, both separators work, and the extension comes from the last path
// part only, as the cases show.
TEST_F(PictureTest, ExtensionChoosesThePictureKind)
{
    writeFile("photo.jpg", jpegBytes(solidImage(8, 4, qRgb(10, 20, 30))));
    writeFile("dir.x/a.b/photo.JPEG", jpegBytes(solidImage(8, 4, qRgb(10, 20, 30))));
    writeFile("PIC.BMP", bmpFile({"24", 24, kRgb, 4}));
    writeFile("notes.txt", "hello");
    writeFile("noext", "hello");

    struct Case {
        const char* path;
        const char* error;  // "" when it loads
        const char* kind = "";
    };
    const Case cases[] = {
        {"e:\\photo.jpg", "", "jpeg"},
        {"e:\\PHOTO.JPG", "", "jpeg"},
        {"e:\\dir.x\\a.b\\photo.JPEG", "", "jpeg"},
        {"e:/dir.x/a.b/photo.jpeg", "", "jpeg"},
        {"e:\\pic.bmp", "", "bitmap"},
        {"e:\\notes.txt", "Unknown picture file extension (.txt)"},
        {"e:\\NOTES.TXT", "Unknown picture file extension (.TXT)"},
        {"e:\\noext", "Unknown picture file extension (.)"},
        {"e:\\dir.x\\noext", "Unknown picture file extension (.)"},
        {"a.b\\c", "Unknown picture file extension (.)"},
        {"a.b/c", "Unknown picture file extension (.)"},
        {"x:y", "Unknown picture file extension (.)"},
        {"photo.", "Unknown picture file extension (.)"},
        {"", "Unknown picture file extension (.)"},
        {"e:\\archive.tar.gz", "Unknown picture file extension (.gz)"},
        {"e:\\missing.jpg", "Cannot open file e:\\missing.jpg"},
        {"e:\\missing.bmp", "Cannot open file e:\\missing.bmp"},
    };
    // Each case uses a fresh picture, so a failed load must leave it with no graphic at all.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        TPicture picture;
        EXPECT_EQ(errorOf([&] { picture.LoadFromFile(c.path); }), c.error);
        const std::string kind = c.kind;
        EXPECT_EQ(dynamic_cast<JpegGraphic*>(picture.Graphic()) != nullptr, kind == "jpeg");
        EXPECT_EQ(dynamic_cast<BitmapGraphic*>(picture.Graphic()) != nullptr, kind == "bitmap");
    }
}

// Graphic() keeps its pointer and Changed does not fire when a later load fails at any stage: bad
// content, unknown extension or missing file.
TEST_F(PictureTest, FailedLoadKeepsThePreviousPicture)
{
    writeFile("good.jpg", jpegBytes(solidImage(12, 6, qRgb(0, 0, 255))));
    writeFile("text.jpg", "this is no JPEG file");
    writeFile("text.bmp", "this is no bitmap");
    writeFile("notes.txt", "hello");

    TPicture picture;
    int changes = 0;
    picture.Changed = [&] { ++changes; };
    picture.LoadFromFile("e:\\good.jpg");
    ASSERT_EQ(changes, 1);
    TGraphic* shown = picture.Graphic();
    ASSERT_NE(shown, nullptr);

    // The empty path fails on its extension before any file is opened.
    for (const char* path : {"e:\\text.jpg", "e:\\text.bmp", "e:\\notes.txt", "e:\\gone.jpg", ""}) {
        SCOPED_TRACE(path);
        EXPECT_NE(errorOf([&] { picture.LoadFromFile(path); }), "");
        EXPECT_EQ(picture.Graphic(), shown);
        EXPECT_EQ(changes, 1);
    }
    EXPECT_EQ(shown->Width(), 12);
    EXPECT_EQ(shown->Height(), 6);
}

// The JPEG header is read during LoadFromFile, so a broken file fails there with libjpeg's error
// code.
TEST_F(PictureTest, JpegReadsItsHeaderAtLoad)
{
    writeFile("text.jpg", "this is no JPEG file");
    writeFile("wide.jpg", jpegBytes(solidImage(40, 10, qRgb(200, 100, 50))));

    TPicture picture;
    // The JERR_NO_SOI code is what libjpeg reports when the data does not begin with a JPEG start
    // marker.
    EXPECT_EQ(errorOf([&] { picture.LoadFromFile("e:\\text.jpg"); }),
              "JPEG error #" + std::to_string(JERR_NO_SOI));
    picture.LoadFromFile("e:\\wide.jpg");
    auto* jpeg = dynamic_cast<JpegGraphic*>(picture.Graphic());
    ASSERT_NE(jpeg, nullptr);
    EXPECT_EQ(jpeg->Width(), 40);
    EXPECT_EQ(jpeg->Height(), 10);
    // The offscreen screen is deeper than 8 bits.
    EXPECT_EQ(jpeg->Image().PixelFormat(), TPixelFormat::pf24bit);
}

// Changing or resizing the source bitmap after Assign must not reach the picture, and Assign fires
// Changed once.
TEST_F(PictureTest, AssignTakesItsOwnCopy)
{
    TBitmap bitmap;
    bitmap.SetSize(4, 3);
    bitmap.SetPixel(1, 1, rgbColor(1, 2, 3));

    TPicture picture;
    int changes = 0;
    picture.Changed = [&] { ++changes; };
    picture.Assign(bitmap);
    bitmap.SetPixel(1, 1, rgbColor(9, 9, 9));
    bitmap.SetSize(1, 1);

    auto* shown = dynamic_cast<BitmapGraphic*>(picture.Graphic());
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(shown->Width(), 4);
    EXPECT_EQ(shown->Height(), 3);
    EXPECT_EQ(shown->Bitmap().Pixel(1, 1), rgbColor(1, 2, 3));
}

// Each variant is decoded and compared pixel by pixel with expectedColor, which uses the same
// modulo rule that built the pixels.
TEST_F(PictureTest, BitmapVariantsDecode)
{
    const BmpCase cases[] = {
        {"1-bit", 1, kRgb, 2},
        {"4-bit", 4, kRgb, 4},
        {"8-bit", 8, kRgb, 4},
        {"8-bit top-down", 8, kRgb, 4, Header::Info, Order::TopDown},
        {"4-bit RLE", 4, kRle4, 4},
        {"8-bit RLE", 8, kRle8, 4},
        {"16-bit 5-5-5", 16, kRgb, 4, Header::Info, Order::BottomUp, k555},
        {"16-bit 5-6-5 bit fields", 16, kBitfields, 4, Header::Info, Order::BottomUp, k565},
        {"24-bit", 24, kRgb, 4},
        {"24-bit top-down", 24, kRgb, 4, Header::Info, Order::TopDown},
        {"32-bit", 32, kRgb, 4, Header::Info, Order::BottomUp, kBgrx},
        {"32-bit bit fields, red lowest", 32, kBitfields, 4, Header::Info, Order::BottomUp, kRgbx},
        {"32-bit version 5 header", 32, kBitfields, 4, Header::V5, Order::BottomUp, kBgrx},
        {"24-bit OS/2 core header", 24, kRgb, 4, Header::Core},
        {"8-bit OS/2 core header", 8, kRgb, 4, Header::Core},
    };
    // The same file name is rewritten for every case, so each load reads the current case's bytes.
    for (const BmpCase& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile("variant.bmp", bmpFile(c));
        TPicture picture;
        ASSERT_EQ(errorOf([&] { picture.LoadFromFile("e:\\variant.bmp"); }), "");
        auto* bitmap = dynamic_cast<BitmapGraphic*>(picture.Graphic());
        ASSERT_NE(bitmap, nullptr);
        ASSERT_EQ(bitmap->Width(), kWidth);
        ASSERT_EQ(bitmap->Height(), kHeight);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const QRgb want = expectedColor(c, x, y);
                const TColor got = bitmap->Bitmap().Pixel(x, y);
                EXPECT_EQ(got, rgbColor(qRed(want), qGreen(want), qBlue(want))) << "pixel " << x << "," << y;
            }
        }
    }
}

// A fresh picture is used for each case, so Graphic() must stay null after the error.
TEST_F(PictureTest, BrokenBitmapsAndIconsGiveAClearError)
{
    const QByteArray bmp = bmpFile({"24", 24, kRgb, 4});
    QByteArray badDepth = bmp;
    // Byte 28 is the low byte of the bit count: 14 bytes of file header, then size, width, height
    // and planes.
    badDepth[28] = 7;
    QByteArray offsetPastEnd = bmp;
    // Bytes 10 to 13 hold the offset of the pixel rows.
    offsetPastEnd.replace(10, 4, QByteArray("\x00\x00\x01\x00", 4));  // rows at 65536
    const QByteArray icon = iconFile({{32, 32, qRgb(0, 0, 255)}});
    QByteArray iconPastEnd = icon;
    // Bytes 18 to 21 are the first directory entry's image offset, after the 6-byte header and
    // width, height, colours, reserved, planes, bits and size.
    iconPastEnd.replace(18, 4, QByteArray("\x00\x00\x01\x00", 4));  // image offset 65536
    // The directory agrees with the file, but the image holds half the rows its header needs.
    QByteArray iconShort = icon.left(22 + 40 + 32 * 32 * 2);
    // The directory's size field at 14 is set to 0x828 = 2088 = 40 + 2048, the header plus half of
    // the 4096 bytes of 32-bit colour rows.
    iconShort.replace(14, 4, QByteArray("\x28\x08\x00\x00", 4));

    struct Case {
        const char* name;
        const char* file;
        QByteArray bytes;
        const char* error;
    };
    const Case cases[] = {
        {"empty bitmap", "x.bmp", {}, "Bitmap image is not valid"},
        {"text as bitmap", "x.bmp", "just some text, no bitmap at all", "Bitmap image is not valid"},
        {"bitmap header cut short", "x.bmp", bmp.left(20), "Bitmap image is not valid"},
        {"bitmap of 7 bits per pixel", "x.bmp", badDepth, "Bitmap image is not valid"},
        {"bitmap rows past the end", "x.bmp", offsetPastEnd, "Bitmap image is not valid"},
        {"a JPEG named .bmp", "x.bmp", jpegBytes(solidImage(4, 4, 0)), "Bitmap image is not valid"},
        {"empty icon", "x.ico", {}, "Icon image is not valid"},
        {"text as icon", "x.ico", "just some text, no icon at all", "Icon image is not valid"},
        {"icon directory cut short", "x.ico", icon.left(10), "Icon image is not valid"},
        {"icon image past the end", "x.ico", iconPastEnd, "Icon image is not valid"},
        {"icon file cut short", "x.ico", icon.left(icon.size() - 10), "Icon image is not valid"},
        {"icon image shorter than its header", "x.ico", iconShort, "Icon image is not valid"},
        {"a bitmap named .ico", "x.ico", bmp, "Icon image is not valid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(c.file, c.bytes);
        TPicture picture;
        EXPECT_EQ(errorOf([&] { picture.LoadFromFile(std::string("e:\\") + c.file); }), c.error);
        EXPECT_EQ(picture.Graphic(), nullptr);
    }
}

// Loads good.bmp first so each case also shows that an oversized file leaves the earlier graphic
// in place.
TEST_F(PictureTest, PicturesTooLargeToHoldAreOutOfMemoryBeforeAllocating)
{
    // A 1-bit bitmap of 16384 x 16384 in 126 bytes: 32 MB at its own depth, but the preview
    // would hold it at 24 bits and decode it through 32.
    auto header = [](std::uint32_t width, std::uint32_t height, int bits) {
        QByteArray info;
        for (std::uint32_t v : {40u, width, height})
            put32(info, v);
        put16(info, 1);
        put16(info, bits);
        for (std::uint32_t v : {0u, 0u, 0u, 0u, 0u, 0u})
            put32(info, v);
        QByteArray palette;
        if (bits == 1) {
            put32(palette, 0);
            put32(palette, 0xFFFFFF);
        }
        QByteArray bytes("BM");
        put32(bytes, 0);
        put32(bytes, 0);
        put32(bytes, std::uint32_t(14 + info.size() + palette.size()));
        return bytes + info + palette;
    };
    // 14 + 40 + 8 bytes of headers and palette plus 64 bytes of pixels; at full size a row is 2048
    // bytes and the whole is 32 MB.
    const QByteArray oneBit = header(16384, 16384, 1) + QByteArray(64, '\x55');
    ASSERT_EQ(oneBit.size(), 126);
    // An icon whose PNG image claims 40000 x 40000 pixels.
    QImage small(1, 1, QImage::Format_ARGB32);
    small.fill(Qt::red);
    QByteArray png = pngBytes(small);
    // Bytes 16 to 23 are the PNG header chunk's width and height, big-endian, after the 8-byte
    // signature, its length and its type.
    png.replace(16, 8, QByteArray("\x00\x00\x9c\x40\x00\x00\x9c\x40", 8));
    // The header chunk's CRC-32 covers its type and data.
    std::uint32_t crc = 0xFFFFFFFF;
    // Bytes 12 to 28 are the chunk type and its 13 data bytes; the loop is the reflected form of
    // CRC-32.
    for (qsizetype i = 12; i < 29; ++i) {
        crc ^= std::uint8_t(png[i]);
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
    }
    crc ^= 0xFFFFFFFF;
    // The CRC is stored big-endian right after the chunk data, at 29 to 32.
    for (int i = 0; i < 4; ++i)
        png[29 + i] = char(crc >> (24 - 8 * i));
    QByteArray icon;
    put16(icon, 0);
    put16(icon, 1);
    put16(icon, 1);
    // Width and height 0, which stand for 256, no colour count and a reserved zero; the PNG starts
    // at 22, right after the one-entry directory.
    icon.append(char(0)).append(char(0)).append(char(0)).append(char(0));
    put16(icon, 1);
    put16(icon, 32);
    put32(icon, std::uint32_t(png.size()));
    put32(icon, 22);
    icon.append(png);

    struct Case {
        const char* name;
        const char* file;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"1-bit bitmap of 16384 x 16384", "huge.bmp", oneBit},
        {"24-bit bitmap of 65535 x 65535", "huge.bmp", header(65535, 65535, 24)},
        {"top-down 24-bit bitmap of 2147483647 x 2147483647", "huge.bmp", header(0x7FFFFFFF, 0x80000001, 24)},
        {"icon of a 40000 x 40000 PNG image", "huge.ico", icon},
    };
    writeFile("good.bmp", bmpFile({"24", 24, kRgb, 4}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(c.file, c.bytes);
        TPicture picture;
        picture.LoadFromFile("e:\\good.bmp");
        TGraphic* shown = picture.Graphic();
        EXPECT_EQ(errorOf([&] { picture.LoadFromFile(std::string("e:\\") + c.file); }), "Out of memory");
        EXPECT_EQ(picture.Graphic(), shown);
    }
}

TEST_F(PictureTest, BitmapIsRefusedWhenItsColourCopyWouldPassTheReaderLimit)
{
    // 8192 x 8192 at one bit is 8 MB, within the limit; the 24-bit bitmap the preview keeps
    // takes 24 times that. Found by the bitmap fuzzer.
    QByteArray mono = bmpFile({"1-bit", 1, kRgb, 2});
    // Width and height at 18 and 22 become 0x2000 = 8192, while the file still holds the rows of a
    // 3 x 2 bitmap.
    mono.replace(18, 8, QByteArray("\x00\x20\x00\x00\x00\x20\x00\x00", 8));
    writeFile("mono.bmp", mono);
    const int savedLimit = QImageReader::allocationLimit();
    // The limit is in megabytes: 16 admits the 8 MB one-bit image but not the 192 MB 24-bit copy.
    QImageReader::setAllocationLimit(16);
    TPicture picture;
    const std::string error = errorOf([&] { picture.LoadFromFile("e:\\mono.bmp"); });
    // Restored before any check, so later tests run with the old limit.
    QImageReader::setAllocationLimit(savedLimit);
    EXPECT_EQ(error, "Out of memory");
}

// Pixels no row or run of the file sets must come out as palette entry 0, dark, not as whatever
// memory held.
TEST_F(PictureTest, BitmapPixelsTheFileDoesNotReachArePaletteEntryZero)
{
    // 40 x 40, palette {dark, red}: every pixel the file holds is red.
    constexpr int kSide = 40;
    auto file = [](Compression compression, const QByteArray& pixels) {
        QByteArray info;
        for (std::uint32_t v : {40u, std::uint32_t(kSide), std::uint32_t(kSide)})
            put32(info, v);
        put16(info, 1);
        put16(info, 8);
        for (std::uint32_t v : {std::uint32_t(compression), 0u, 0u, 0u, 2u, 0u})
            put32(info, v);
        QByteArray palette;
        // Palette entries are blue, green, red and a zero byte, written as one little-endian
        // 32-bit value.
        put32(palette, 0x0A141E);  // red 10, green 20, blue 30
        put32(palette, 0xC80000);
        QByteArray bytes("BM");
        put32(bytes, std::uint32_t(14 + 40 + 8 + pixels.size()));
        put32(bytes, 0);
        put32(bytes, 14 + 40 + 8);
        return bytes + info + palette + pixels;
    };
    // Cut short after the bottom ten rows.
    const QByteArray cut = file(kRgb, QByteArray(kSide * 10, '\1'));
    // Each of the bottom ten rows: a run of 20 red pixels, then the end of the line; then a delta
    // jump of 5 columns and 5 rows, 4 red pixels, and the end of the bitmap.
    QByteArray rle;
    // Rows fill from the bottom, so these ten lines set y = 30 to 39, columns 0 to 19.
    for (int y = 0; y < 10; ++y)
        rle.append(char(20)).append('\1').append('\0').append('\0');
    // After ten lines the cursor is at the start of bottom-up row 10; the delta moves it 5 right
    // and 5 up to row 15, which is y = 39 - 15 = 24.
    rle.append('\0').append('\2').append(char(5)).append(char(5));
    // Four red pixels at x 5 to 8, then the end of the bitmap; rows 16 to 39 counted from the
    // bottom get no data.
    rle.append(char(4)).append('\1').append('\0').append('\1');

    struct Case {
        const char* name;
        QByteArray bytes;
        std::function<bool(int x, int y)> red;
    };
    const Case cases[] = {
        {"cut short", cut, [](int, int y) { return y >= 30; }},
        {"RLE lines ended early and a jump",
         file(kRle8, rle),
         [](int x, int y) { return (y >= 30 && x < 20) || (y == 24 && x >= 5 && x < 9); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile("partial.bmp", c.bytes);
        // Leave freed memory of the picture's size dirty, as a long-running program has it.
        for (int i = 0; i < 16; ++i) {
            // Filling freed blocks with 0xAB makes unset pixels show a wrong colour instead of
            // passing by a chance zero.
            void* scratch = std::malloc(kSide * kSide);
            std::memset(scratch, 0xAB, kSide * kSide);
            std::free(scratch);
        }
        TPicture picture;
        ASSERT_EQ(errorOf([&] { picture.LoadFromFile("e:\\partial.bmp"); }), "");
        const TBitmap& bitmap = dynamic_cast<BitmapGraphic&>(*picture.Graphic()).Bitmap();
        int wrong = 0;
        for (int y = 0; y < kSide; ++y) {
            for (int x = 0; x < kSide; ++x) {
                const TColor want = c.red(x, y) ? rgbColor(200, 0, 0) : rgbColor(10, 20, 30);
                // Only the first three wrong pixels are reported, to keep a failing case readable.
                if (bitmap.Pixel(x, y) != want && ++wrong <= 3)
                    ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << bitmap.Pixel(x, y);
            }
        }
    }
}

// Per the expected picks, 32 x 32 wins over all other sizes, ties go to the most colours and then
// to the first found, and two sizes equally far from 32 go to the larger.
TEST(PickIconImage, PrefersTheStandardSizeThenMostColours)
{
    struct Case {
        const char* name;
        std::vector<IconEntry> entries;
        int picked;
    };
    const Case cases[] = {
        {"one image", {{16, 16, 4}}, 0},
        {"32 x 32 among others", {{16, 16, 32}, {32, 32, 8}, {32, 32, 32}, {48, 48, 32}}, 2},
        {"most colours first found", {{32, 32, 32}, {32, 32, 32}}, 0},
        {"nearest size", {{256, 256, 32}, {16, 16, 32}, {48, 48, 8}}, 2},
        {"larger before smaller as far off", {{16, 16, 32}, {48, 48, 32}}, 1},
        {"size before colours", {{48, 48, 32}, {32, 32, 4}}, 1},
    };
    // The returned value is the index of the chosen entry in the list.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(browser::pickIconImage(c.entries), c.picked);
    }
}

// The file is written as icon.ico and loaded as ICON.ICO, so lookup ignores case here too.
TEST_F(PictureTest, IconShowsTheImageForTheStandardSize)
{
    struct Case {
        const char* name;
        std::vector<IconImage> images;
        int size;
        QRgb color;
        DirectoryBits bits = DirectoryBits::Written;
    };
    const Case cases[] = {
        {"single 16 x 16", {{16, 32, qRgb(255, 0, 0)}}, 16, qRgb(255, 0, 0)},
        {"32 x 32, most colours",
         {{16, 32, qRgb(255, 0, 0)}, {32, 8, qRgb(0, 255, 0)}, {32, 32, qRgb(0, 0, 255)},
          {48, 32, qRgb(255, 255, 0)}},
         32, qRgb(0, 0, 255)},
        {"PNG image", {{16, 32, qRgb(255, 0, 0)}, {32, 0, qRgb(0, 128, 255)}, {256, 0, qRgb(9, 9, 9)}},
         32, qRgb(0, 128, 255)},
        {"8-bit only", {{32, 8, qRgb(0, 255, 0)}}, 32, qRgb(0, 255, 0)},
        {"bit counts only in the bitmap headers", {{32, 8, qRgb(0, 255, 0)}, {32, 32, qRgb(0, 0, 255)}},
         32, qRgb(0, 0, 255), DirectoryBits::Zero},
        {"bit counts only in the images, PNG", {{32, 8, qRgb(0, 255, 0)}, {32, 0, qRgb(255, 0, 0)}},
         32, qRgb(255, 0, 0), DirectoryBits::Zero},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile("icon.ico", iconFile(c.images, c.bits));
        TPicture picture;
        ASSERT_EQ(errorOf([&] { picture.LoadFromFile("e:\\ICON.ICO"); }), "");
        auto* icon = dynamic_cast<IconGraphic*>(picture.Graphic());
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(icon->Width(), c.size);
        EXPECT_EQ(icon->Height(), c.size);
        // Image() pixels carry alpha, so the expected colour gets 0xFF in its top byte.
        EXPECT_EQ(icon->Image().pixel(c.size / 2, c.size / 2), c.color | 0xFF000000u);
    }
}

namespace {

/// A placeable Windows metafile of one inch by half an inch that draws nothing.
QByteArray placeableWmf()
{
    // The checksum below is the XOR of the ten 16-bit words written before it.
    QByteArray placeable;
    put32(placeable, 0x9AC6CDD7);
    put16(placeable, 0);
    // 1440 by 720 units at 1440 per inch is one inch by half an inch, which the test expects as
    // about 96 by 48 pixels.
    for (int v : {0, 0, 1440, 720})  // bounding box in units of 1/1440 inch
        put16(placeable, v);
    put16(placeable, 1440);
    put32(placeable, 0);
    std::uint16_t checksum = 0;
    for (int i = 0; i < 20; i += 2)
        checksum ^= std::uint16_t(std::uint8_t(placeable[i]) | std::uint8_t(placeable[i + 1]) << 8);
    put16(placeable, checksum);

    // A metafile header of 9 words followed by one 3-word end record, so the file is 12 words
    // long.
    QByteArray wmf;
    put16(wmf, 1);       // in memory
    put16(wmf, 9);       // header words
    put16(wmf, 0x0300);
    put32(wmf, 9 + 3);   // file words
    put16(wmf, 0);
    put32(wmf, 3);       // largest record
    put16(wmf, 0);
    put32(wmf, 3);       // end of file record
    put16(wmf, 0);
    return placeable + wmf;
}

/// An enhanced metafile of one inch by half an inch that draws nothing.
QByteArray emptyEmf()
{
    // The header record is 88 bytes and the end record 20, which gives the 108-byte length and the
    // two records written in the header.
    QByteArray emf;
    put32(emf, 1);   // header record
    put32(emf, 88);
    // 2540 by 1270 hundredths of a millimetre is one inch by half an inch.
    for (int v : {0, 0, 95, 47})        // bounds, device pixels
        put32(emf, std::uint32_t(v));
    for (int v : {0, 0, 2540, 1270})    // frame, 0.01 mm
        put32(emf, std::uint32_t(v));
    put32(emf, 0x464D4520);
    put32(emf, 0x10000);
    put32(emf, 88 + 20);
    put32(emf, 2);
    put16(emf, 1);
    put16(emf, 0);
    put32(emf, 0);
    put32(emf, 0);
    put32(emf, 0);
    put32(emf, 1920);  // reference device in pixels
    put32(emf, 1080);
    put32(emf, 508);   // and in millimetres (96 pixels per inch)
    put32(emf, 286);
    // The end record: type 14, 20 bytes, no palette entries, a palette offset of 16 and its own
    // size of 20 repeated as the last field.
    put32(emf, 14);  // end of file record
    put32(emf, 20);
    put32(emf, 0);
    put32(emf, 16);
    put32(emf, 20);
    return emf;
}

}  // namespace

// Both metafile kinds must load to about 96 by 48 pixels, and the .EMF file written in upper case
// is found through a lower-case path.
TEST_F(PictureTest, MetafilesLoadThroughThePlayer)
{
    writeFile("picture.wmf", placeableWmf());
    writeFile("picture.EMF", emptyEmf());
    writeFile("text.wmf", "no metafile here");
    writeFile("text.emf", "no metafile here either");

    for (const char* path : {"e:\\picture.wmf", "e:\\picture.emf"}) {
        SCOPED_TRACE(path);
        TPicture picture;
        ASSERT_EQ(errorOf([&] { picture.LoadFromFile(path); }), "");
        ASSERT_NE(dynamic_cast<browser::MetafileGraphic*>(picture.Graphic()), nullptr);
        EXPECT_NEAR(picture.Graphic()->Width(), 96, 1);
        EXPECT_NEAR(picture.Graphic()->Height(), 48, 1);
    }
    for (const char* path : {"e:\\text.wmf", "e:\\text.emf"}) {
        SCOPED_TRACE(path);
        TPicture picture;
        const std::string error = errorOf([&] { picture.LoadFromFile(path); });
        EXPECT_NE(error, "");
        // Text inside a metafile fails in the player, not at the extension check, and leaves no
        // graphic behind.
        EXPECT_EQ(error.find("Unknown picture file extension"), std::string::npos);
        EXPECT_EQ(picture.Graphic(), nullptr);
    }
}
