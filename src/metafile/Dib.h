#pragma once

#include <cstdint>
#include <span>

#include <QImage>

namespace metafile {

/// What the colour table of a DIB holds: RGB quads, or 16-bit indexes into the current palette.
enum class ColorUsage { Rgb, PaletteIndexes };

/// Whether the fourth byte of 32-bit pixels is premultiplied alpha (AlphaBlend sources) or unused.
enum class Alpha { Ignored, Premultiplied };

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

}  // namespace metafile
