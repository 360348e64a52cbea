/*
 * Decodes Windows device-independent bitmaps into QImage. readDibHeader checks the info block (a
 * 12-byte core header or a 40 to 124-byte header, masks and colour table) and works out where the
 * pixel data starts. decodeDibBits then picks run-length or uncompressed decoding. decodeDib adds
 * size limits and a budget charge before decoding, and decodePackedDib splits one block into info
 * and bits at infoSize. Bitmaps of 8 bits or fewer become Indexed8 images with a 256-entry colour
 * table; deeper ones become 32-bit images.
 */
#include "Dib.h"

#include <base/Bytes.h>

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <optional>
#include <vector>

namespace imaging {
namespace {

using base::ByteReader;

// Values of the header's compression field, as the checks below use them.
constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiRle8 = 1;
constexpr std::uint32_t kBiRle4 = 2;
constexpr std::uint32_t kBiBitfields = 3;
constexpr std::uint32_t kBiAlphaBitfields = 6;

// Larger bitmaps are refused rather than decoded: 32 M pixels is a 128 MB image.
constexpr std::int64_t kMaxSide = 65535;
constexpr std::int64_t kMaxPixels = std::int64_t(1) << 25;

// The sixteen VGA colours; DIB_PAL_COLORS tables index the palette, which we do not track.
constexpr std::array<QRgb, 16> kVgaColors = {
    0xff000000, 0xff800000, 0xff008000, 0xff808000, 0xff000080, 0xff800080, 0xff008080, 0xffc0c0c0,
    0xff808080, 0xffff0000, 0xff00ff00, 0xffffff00, 0xff0000ff, 0xffff00ff, 0xff00ffff, 0xffffffff,
};

}  // namespace

// Any header it cannot read or does not support gives nullopt. A core header has unsigned 16-bit
// sides, no compression field, and is always bottom-up.
std::optional<DibHeader> readDibHeader(std::span<const std::uint8_t> info, ColorUsage usage)
{
    ByteReader r(info);
    DibHeader h;
    const std::uint32_t headerSize = r.u32();
    const bool core = headerSize == 12;
    std::uint32_t colorsUsed = 0;
    if (core) {
        h.width = r.u16();
        h.height = r.u16();
        r.u16();  // planes
        h.bitCount = r.u16();
    } else if (headerSize >= 40 && headerSize <= 124) {
        h.width = r.i32();
        const std::int32_t height = r.i32();
        h.topDown = height < 0;
        // A negative height marks top-down rows. Negating in 64 bits keeps INT32_MIN from
        // overflowing; its result, 2^31, is refused below.
        h.height = height < 0 ? -std::int64_t(height) : height;
        r.u16();  // planes
        h.bitCount = r.u16();
        h.compression = r.u32();
        r.skip(12);  // image size, resolution
        colorsUsed = r.u32();
        r.u32();  // important colours
        // Headers of 52 bytes or more hold the masks inline. A 40-byte header with bitfields keeps
        // them just after the header, and they are read below.
        if (headerSize >= 52) {
            h.masks = {r.u32(), r.u32(), r.u32()};
        }
    } else {
        return std::nullopt;
    }
    // r.ok() is false once any field ran past `info`.
    if (!r.ok() || headerSize > info.size())
        return std::nullopt;
    std::size_t offset = headerSize;
    if (headerSize == 40 && (h.compression == kBiBitfields || h.compression == kBiAlphaBitfields)) {
        ByteReader masks(info.subspan(offset));
        h.masks = {masks.u32(), masks.u32(), masks.u32()};
        if (!masks.ok())
            return std::nullopt;
        // The alpha variant stores a fourth mask, which is skipped. offset then points at the
        // colour table.
        offset += h.compression == kBiAlphaBitfields ? 16 : 12;
    }

    if (h.width <= 0 || h.height <= 0 || h.height > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    // Accepted combinations: 1, 4 or 8 bits uncompressed; 8 bits with RLE8; 4 bits with RLE4; 16
    // or 32 bits uncompressed or with bitfields; 24 bits uncompressed only.
    switch (h.bitCount) {
    case 1: case 4: case 8:
        if (h.compression != kBiRgb && !(h.compression == kBiRle8 && h.bitCount == 8) &&
            !(h.compression == kBiRle4 && h.bitCount == 4))
            return std::nullopt;
        break;
    case 16: case 24: case 32:
        if (h.compression != kBiRgb &&
            !((h.compression == kBiBitfields || h.compression == kBiAlphaBitfields) && h.bitCount != 24))
            return std::nullopt;
        break;
    default:
        return std::nullopt;
    }
    // Compressed bitmaps are bottom-up only.
    if (h.topDown && (h.compression == kBiRle4 || h.compression == kBiRle8))
        return std::nullopt;

    // A core header always has a full table. For the other headers, a colorsUsed of 0 at 8 bits or
    // fewer means 2^bitCount entries. For example, 8 bits with colorsUsed 0 gives 256 entries of 4
    // bytes, so 1024 bytes.
    std::uint64_t entries = colorsUsed;
    if (h.bitCount <= 8 && (core || entries == 0))
        entries = 1u << h.bitCount;
    // The cap keeps entries × entrySize small enough for the bounds check below.
    if (entries > 65536)
        return std::nullopt;
    // Entry sizes: 3 bytes for a core header, 2 for palette indexes, 4 otherwise.
    const std::uint64_t entrySize = core ? 3 : usage == ColorUsage::PaletteIndexes ? 2 : 4;
    if (offset + entries * entrySize > info.size())
        return std::nullopt;

    // Fills 256 black entries first, so an index beyond a short table shows black.
    h.colors.fill(qRgb(0, 0, 0), 256);
    if (h.bitCount <= 8) {
        ByteReader table(info.subspan(offset));
        // At most 256 entries are read. Entries past that, and any table of a bitmap deeper than 8
        // bits, only move infoSize.
        for (std::uint64_t i = 0; i < std::min<std::uint64_t>(entries, 256); ++i) {
            if (entrySize == 2) {
                const std::uint16_t index = table.u16();
                // Indexes of 16 and up come out black.
                h.colors[i] = index < kVgaColors.size() ? kVgaColors[index] : qRgb(0, 0, 0);
            } else {
                const std::uint8_t blue = table.u8(), green = table.u8(), red = table.u8();
                if (entrySize == 4)
                    table.u8();
                h.colors[i] = qRgb(red, green, blue);
            }
        }
    }
    // infoSize is the header, masks and colour table together: where the pixel bits start in a
    // packed DIB.
    h.infoSize = offset + std::size_t(entries * entrySize);
    return h;
}

bool DibHeader::runLength() const { return compression == kBiRle4 || compression == kBiRle8; }

// Rows are padded to 4 bytes. For example, width 3 at 24 bits is 72 bits, so (72 + 31) / 32 × 4 =
// 12 bytes.
std::uint64_t DibHeader::rowBytes() const { return (std::uint64_t(width) * bitCount + 31) / 32 * 4; }

// The decoded image's size: one byte per pixel when indexed, four otherwise. This is what
// decodeDib charges to the budget.
std::uint64_t DibHeader::imageBytes() const
{
    return std::uint64_t(width) * std::uint64_t(height) * (bitCount <= 8 ? 1 : 4);
}

namespace {

/// One colour channel of a BI_BITFIELDS pixel, scaled to the nearest 8-bit value of the same
/// share of its full range: 5 bits 31 => 255, 16 => 132; 10 bits 1023 => 255.
class Channel {
public:
    // m_shift counts the mask's trailing zeros and m_bits the length of the lowest run of ones
    // above them. For example, 0x03e0 gives shift 5 and 5 bits.
    explicit Channel(std::uint32_t mask)
        : m_mask(mask), m_shift(mask ? std::countr_zero(mask) : 0), m_bits(mask ? std::countr_one(mask >> m_shift) : 0)
    {}
    int value(std::uint32_t pixel) const
    {
        if (m_bits == 0)
            return 0;
        const std::uint64_t max = (std::uint64_t(1) << m_bits) - 1;
        const std::uint64_t v = ((pixel & m_mask) >> m_shift) & max;  // masks with holes keep their lowest run
        return int((v * 255 + max / 2) / max);
    }

private:
    std::uint32_t m_mask;
    int m_shift;
    int m_bits;
};

// Alpha is honoured only for 32-bit uncompressed bitmaps. A 32-bit bitmap with bitfields goes
// through the masks and comes out opaque.
QImage::Format imageFormat(const DibHeader& h, Alpha alpha)
{
    if (h.bitCount <= 8)
        return QImage::Format_Indexed8;
    if (h.bitCount != 32 || h.compression != kBiRgb)
        return QImage::Format_RGB32;
    switch (alpha) {
    case Alpha::Premultiplied: return QImage::Format_ARGB32_Premultiplied;
    case Alpha::Straight: return QImage::Format_ARGB32;
    case Alpha::Ignored: break;
    }
    return QImage::Format_RGB32;
}

QImage decodeUncompressed(const DibHeader& h, std::span<const std::uint8_t> bits, Alpha alpha, MissingRows missing)
{
    const std::uint64_t stride = h.rowBytes();
    // Only whole rows present in `bits` count. For example, a stride of 12 with 30 bytes holds 2
    // rows. Under Refuse a short buffer gives a null image; otherwise the missing rows are left at
    // zero.
    const std::uint64_t rowsHeld = std::min<std::uint64_t>(bits.size() / stride, std::uint64_t(h.height));
    if (rowsHeld < std::uint64_t(h.height) && missing == MissingRows::Refuse)
        return {};
    const int width = int(h.width), height = int(h.height);
    const QImage::Format format = imageFormat(h, alpha);
    QImage image(width, height, format);
    if (image.isNull())
        return {};
    if (format == QImage::Format_Indexed8)
        image.setColorTable(h.colors);
    // Clearing is needed only when rows are missing, since every held row overwrites all its
    // pixels.
    if (rowsHeld < std::uint64_t(height))
        image.fill(0);

    std::array<std::uint32_t, 3> masks = h.masks;
    // Uncompressed 16-bit pixels are 5-5-5. Uncompressed 32-bit pixels on this path use the low
    // three bytes, and the top byte is ignored.
    if (h.compression == kBiRgb)
        masks = h.bitCount == 16 ? std::array<std::uint32_t, 3>{0x7c00, 0x03e0, 0x001f}
                                 : std::array<std::uint32_t, 3>{0xff0000, 0x00ff00, 0x0000ff};
    const Channel red(masks[0]), green(masks[1]), blue(masks[2]);

    for (int y = 0; y < int(rowsHeld); ++y) {
        const std::uint8_t* src = bits.data() + stride * std::uint64_t(y);
        // Bottom-up bitmaps store the last image row first.
        const int row = h.topDown ? y : height - 1 - y;
        if (format == QImage::Format_Indexed8) {
            std::uint8_t* dst = image.scanLine(row);
            for (int x = 0; x < width; ++x) {
                switch (h.bitCount) {
                // At 1 bit the leftmost pixel is the byte's highest bit; at 4 bits it is the high
                // nibble.
                case 1: dst[x] = (src[x >> 3] >> (7 - (x & 7))) & 1; break;
                case 4: dst[x] = (src[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xf; break;
                default: dst[x] = src[x]; break;
                }
            }
            continue;
        }
        auto* dst = reinterpret_cast<QRgb*>(image.scanLine(row));
        for (int x = 0; x < width; ++x) {
            if (h.bitCount == 24) {
                const std::uint8_t* p = src + 3 * std::size_t(x);
                dst[x] = qRgb(p[2], p[1], p[0]);
                continue;
            }
            std::uint32_t pixel;
            if (h.bitCount == 16) {
                const std::uint8_t* p = src + 2 * std::size_t(x);
                // 16-bit pixels are little-endian.
                pixel = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8;
            } else {
                const std::uint8_t* p = src + 4 * std::size_t(x);
                if (format == QImage::Format_ARGB32_Premultiplied) {
                    // Colour above its alpha is not a premultiplied pixel; clamp it to one.
                    const int a = p[3];
                    dst[x] = qRgba(std::min<int>(p[2], a), std::min<int>(p[1], a), std::min<int>(p[0], a), a);
                    continue;
                }
                if (format == QImage::Format_ARGB32) {
                    dst[x] = qRgba(p[2], p[1], p[0], p[3]);
                    continue;
                }
                pixel = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                        std::uint32_t(p[3]) << 24;
            }
            dst[x] = qRgb(red.value(pixel), green.value(pixel), blue.value(pixel));
        }
    }
    return image;
}

/// Run-length decoding; pixels the runs never reach keep colour 0, and data running out ends the
/// bitmap where it stands.
QImage decodeRunLength(const DibHeader& h, std::span<const std::uint8_t> bits)
{
    const int width = int(h.width), height = int(h.height);
    QImage image(width, height, QImage::Format_Indexed8);
    if (image.isNull())
        return {};
    image.setColorTable(h.colors);
    image.fill(0);
    const bool four = h.compression == kBiRle4;

    std::int64_t x = 0, y = 0;  // y counts rows from the bottom
    // Pixels past the right edge or above the top are counted but not written, so a run that
    // overflows a row does not wrap onto the next one.
    auto put = [&](std::uint8_t index) {
        if (x < width && y < height)
            image.scanLine(height - 1 - int(y))[x] = index;
        ++x;
    };
    ByteReader r(bits);
    // Stops when fewer than two bytes remain or the row count reaches the top.
    while (r.remaining() >= 2 && y < height) {
        const std::uint8_t count = r.u8(), value = r.u8();
        if (count > 0) {
            // An encoded run. For RLE4 it alternates the high and low nibble of `value`: count 5
            // with 0x12 gives 1, 2, 1, 2, 1.
            for (int i = 0; i < count; ++i)
                put(four ? ((i & 1) ? value & 0xf : value >> 4) : value);
        } else if (value == 0) {
            x = 0;
            ++y;
        } else if (value == 1) {
            break;
        } else if (value == 2) {
            x += r.u8();
            y += r.u8();
        } else {
            // RLE4 packs two pixels per byte, rounded up. For example, 5 pixels take 3 bytes plus
            // one pad byte to keep 16-bit alignment.
            const std::size_t bytes = four ? (value + 1) / 2 : value;
            const auto data = r.bytes(bytes);
            // A truncated absolute run ends decoding, and the pixels already placed stay.
            if (data.size() != bytes)
                break;
            for (int i = 0; i < value; ++i)
                put(four ? ((i & 1) ? data[i / 2] & 0xf : data[i / 2] >> 4) : data[i]);
            r.skip(bytes & 1);  // absolute runs end on a 16-bit boundary
        }
    }
    return image;
}

}  // namespace

QImage decodeDibBits(const DibHeader& header, std::span<const std::uint8_t> bits, Alpha alpha, MissingRows missing)
{
    // Run-length data never leads to refusal for being short, unlike uncompressed data under
    // Refuse.
    if (header.runLength())
        return decodeRunLength(header, bits);
    return decodeUncompressed(header, bits, alpha, missing);
}

Dib decodeDib(std::span<const std::uint8_t> info, std::span<const std::uint8_t> bits, ColorUsage usage,
              BitmapBudget& budget, Alpha alpha)
{
    const auto header = readDibHeader(info, usage);
    // Each side must be at most 65535 and the area at most 2^25 pixels before anything is charged
    // to the budget.
    if (!header || header->width > kMaxSide || header->height > kMaxSide ||
        header->width * header->height > kMaxPixels)
        return {};
    // The budget is charged before decoding; if it refuses, an empty Dib is returned.
    if (!budget.take(header->imageBytes()))
        return {};
    // Refuse makes a truncated uncompressed bitmap a null image. The second value is true when the
    // rows were stored bottom-up.
    return {decodeDibBits(*header, bits, alpha, MissingRows::Refuse), !header->topDown};
}

Dib decodePackedDib(std::span<const std::uint8_t> dib, ColorUsage usage, BitmapBudget& budget)
{
    const auto header = readDibHeader(dib, usage);
    if (!header)
        return {};
    // In a packed DIB the pixel bits follow the colour table directly, at infoSize.
    return decodeDib(dib, dib.subspan(header->infoSize), usage, budget);
}

}  // namespace imaging
