#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include <QImage>

namespace imaging {

/// What the colour table of a DIB holds: RGB quads, or 16-bit indexes into the current palette.
enum class ColorUsage { Rgb, PaletteIndexes };

/// What the fourth byte of 32-bit BI_RGB pixels is: unused, premultiplied alpha (AlphaBlend
/// sources) or plain alpha (icons).
enum class Alpha { Ignored, Premultiplied, Straight };

/// Caps the memory of all bitmaps decoded for one metafile, so a file that names many huge
/// bitmaps cannot make us allocate without bound.
class BitmapBudget {
public:
    explicit BitmapBudget(std::uint64_t bytes) : m_left(bytes) {}
    bool take(std::uint64_t bytes)
    {
        if (bytes > m_left)
            return false;
        m_left -= bytes;
        return true;
    }

private:
    std::uint64_t m_left;
};

/// A DIB's header, bit masks and colour table, read and checked; no pixel is decoded yet.
struct DibHeader {
    std::int64_t width = 0;
    std::int64_t height = 0;  // rows, always positive
    bool topDown = false;
    unsigned bitCount = 0;
    std::uint32_t compression = 0;
    std::array<std::uint32_t, 3> masks{};  // red, green, blue
    QList<QRgb> colors;                    // always 256 entries, so no index can fall outside the table
    std::size_t infoSize = 0;              // header, masks and colour table

    bool runLength() const;
    /// Bytes of one stored row of an uncompressed bitmap.
    std::uint64_t rowBytes() const;
    /// Bytes of the image decodeDibBits makes: one per pixel for palette depths, else four.
    std::uint64_t imageBytes() const;
};

/// Reads the header (BITMAPCOREHEADER, BITMAPINFOHEADER or a later version, 12 or 40 to 124
/// bytes), masks and colour table at the start of `info`. Nullopt for anything it cannot decode:
/// depths other than 1/4/8/16/24/32, compressions other than BI_RGB, BI_RLE4/BI_RLE8 and
/// BI_BITFIELDS, a table past the end. The size is not capped here; each caller has its budget.
std::optional<DibHeader> readDibHeader(std::span<const std::uint8_t> info, ColorUsage usage);

/// What becomes of rows the bits do not hold: a metafile record missing rows is damaged, while a
/// bitmap file cut short shows the rows it has, and palette entry 0 (or black) for the others.
enum class MissingRows { Refuse, Blank };

/// Decodes the rows of a bitmap whose header readDibHeader read, top row first: Format_Indexed8
/// for palette depths, else Format_RGB32 (Format_ARGB32 or _Premultiplied for 32-bit BI_RGB
/// pixels with alpha). Null when rows are missing and refused, or when the image cannot be
/// allocated.
QImage decodeDibBits(const DibHeader& header, std::span<const std::uint8_t> bits, Alpha alpha,
                     MissingRows missing);

/// A decoded bitmap, top row first. `bottomUp` tells how the file stored it: source rectangles of
/// StretchDIBits count rows from the bottom of a bottom-up bitmap.
struct Dib {
    QImage image;
    bool bottomUp = true;
};

/// Decodes a device-independent bitmap: `info` starts with its header (BITMAPCOREHEADER,
/// BITMAPINFOHEADER or a later version) followed by masks and colour table; `bits` holds the rows.
/// Depths 1/4/8/16/24/32, BI_RGB, BI_BITFIELDS, BI_RLE4/BI_RLE8, bottom-up and top-down.
/// Anything it cannot decode (bad header, rows missing, too large) gives a null image.
Dib decodeDib(std::span<const std::uint8_t> info, std::span<const std::uint8_t> bits, ColorUsage usage,
              BitmapBudget& budget, Alpha alpha = Alpha::Ignored);

/// A packed DIB, as Windows metafile records carry it: header, colour table and rows in one run.
Dib decodePackedDib(std::span<const std::uint8_t> dib, ColorUsage usage, BitmapBudget& budget);

}  // namespace imaging
