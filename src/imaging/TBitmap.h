#pragma once

#include <base/Color.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class TJPEGImage;

/// A raster of pixels: 24-bit (rows of R, G, B bytes) or 8-bit (rows of palette indexes).
/// Copies share their pixels until one of them is written.
class TBitmap {
public:
    TBitmap();  // empty, 24-bit

    int Width() const;
    int Height() const;
    bool Empty() const { return Width() == 0 || Height() == 0; }

    TPixelFormat PixelFormat() const;
    /// Converts the pixels it holds (8-bit to 24-bit keeps every colour).
    void SetPixelFormat(TPixelFormat format);
    /// Resizes to black pixels; EOutOfMemory beyond what the machine holds.
    void SetSize(int width, int height);

    /// Takes the JPEG image's decoded picture (decoding it first if needed) with its size and
    /// format. On a decoding error it throws and keeps what it held before.
    void Assign(TJPEGImage& jpeg);

    /// The pixel's colour; kInvalidColor outside the bitmap.
    TColor Pixel(int x, int y) const;
    /// Outside the bitmap nothing happens; see realColor() for values with the top bit set;
    /// an 8-bit bitmap gets the nearest palette entry.
    void SetPixel(int x, int y, TColor color);

    /// Bytes per row: 3 * width for 24-bit, width for 8-bit; rows are packed.
    std::size_t RowBytes() const;
    const std::uint8_t* ScanLine(int y) const;
    std::uint8_t* ScanLine(int y);  // unshares the pixels first
    /// The palette of an 8-bit bitmap (empty for 24-bit).
    const std::vector<TColor>& Palette() const;
    void SetPalette(std::vector<TColor> palette);

private:
    struct Pixels;
    std::shared_ptr<Pixels> m_pixels;
    void detach();
};
