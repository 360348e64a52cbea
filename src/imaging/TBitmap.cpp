/*
 * Keeps a raster that copies share through a shared_ptr to Pixels (size, format, calloc'd buffer,
 * palette and a nearest-colour cache). Writers either call detach() first or build a new Pixels
 * and swap it in only once it is complete, so other holders keep the old pixels and a failed
 * allocation changes nothing. Size and format changes check the byte count against the picture
 * limit before allocating and turn bad_alloc into EOutOfMemory. Colours written to 8-bit pixels go
 * through nearestIndex, whose cache is cleared whenever the palette changes.
 */
#include "TBitmap.h"

#include <base/Memory.h>
#include "TJPEGImage.h"

#include <base/Errors.h>
#include <base/LargePages.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

int squaredDistance(TColor a, TColor b)
{
    // Differences are taken in int so they cannot wrap; the sum is at most 3 x 255 squared, 195
    // 075.
    const int red = int(redOf(a)) - redOf(b);
    const int green = int(greenOf(a)) - greenOf(b);
    const int blue = int(blueOf(a)) - blueOf(b);
    return red * red + green * green + blue * blue;
}

// What a 24-bit bitmap turned 8-bit gets: a 6 x 6 x 6 colour cube.
std::vector<TColor> colourCube()
{
    // 216 entries with channels 0, 51, ... 255 and red varying fastest, so index = r + 6g + 36b in
    // steps: rgb(204, 51, 102) is 4 + 6 + 72 = 82.
    std::vector<TColor> palette;
    for (int blue = 0; blue < 6; ++blue)
        for (int green = 0; green < 6; ++green)
            for (int red = 0; red < 6; ++red)
                palette.push_back(rgbColor(std::uint8_t(red * 51), std::uint8_t(green * 51), std::uint8_t(blue * 51)));
    return palette;
}

// Every format but pf24bit counts as one byte, a palette index.
std::size_t bytesPerPixel(TPixelFormat format) { return format == TPixelFormat::pf24bit ? 3 : 1; }

// Pixel storage from calloc: a large block comes from the kernel already zeroed, so nothing
// fills it up front and the threads that decode into it fault its pages in parallel.
class PixelBuffer {
public:
    PixelBuffer() = default;
    explicit PixelBuffer(std::size_t size) : m_size(size)
    {
        // A zero size keeps a null pointer rather than asking calloc, whose null result for 0
        // would be taken for a failure.
        if (size == 0)
            return;
        m_bytes.reset(static_cast<std::uint8_t*>(std::calloc(size, 1)));
        if (!m_bytes)
            throw std::bad_alloc();
        base::adviseLargePages(m_bytes.get(), size);
    }
    PixelBuffer(const PixelBuffer& other) : PixelBuffer(other.m_size)
    {
        if (m_size != 0)
            std::memcpy(m_bytes.get(), other.m_bytes.get(), m_size);
    }
    PixelBuffer& operator=(const PixelBuffer& other)
    {
        // Copy first, then swap: if the copy throws, this buffer is unchanged.
        PixelBuffer copy(other);
        std::swap(m_bytes, copy.m_bytes);
        std::swap(m_size, copy.m_size);
        return *this;
    }
    PixelBuffer(PixelBuffer&&) noexcept = default;
    PixelBuffer& operator=(PixelBuffer&&) noexcept = default;

    std::uint8_t* data() { return m_bytes.get(); }
    const std::uint8_t* data() const { return m_bytes.get(); }
    std::size_t size() const { return m_size; }
    std::uint8_t& operator[](std::size_t i) { return m_bytes.get()[i]; }
    std::uint8_t operator[](std::size_t i) const { return m_bytes.get()[i]; }

private:
    struct Free {
        void operator()(std::uint8_t* bytes) const { std::free(bytes); }
    };
    std::unique_ptr<std::uint8_t, Free> m_bytes;
    std::size_t m_size = 0;
};

}  // namespace

struct TBitmap::Pixels {
    int width = 0;
    int height = 0;
    TPixelFormat format = TPixelFormat::pf24bit;
    PixelBuffer data;
    std::vector<TColor> palette;  // 8-bit only, at most 256 entries

    // Nearest palette entries already found; writing a photograph one pixel at a time meets
    // the same colours again and again.
    static constexpr std::size_t kCacheSize = 1024;
    std::array<TColor, kCacheSize> cachedColour;
    std::array<std::uint8_t, kCacheSize> cachedIndex{};

    Pixels() { forgetNearest(); }

    std::size_t rowBytes() const { return std::size_t(width) * bytesPerPixel(format); }
    // kInvalidColor marks every slot empty; needed whenever the palette changes, or indexes found
    // for the old palette would be returned.
    void forgetNearest() { cachedColour.fill(kInvalidColor); }

    std::uint8_t nearestIndex(TColor colour)
    {
        // Folds higher bits into the slot number to spread colours over the 1024 slots; a colour
        // landing on an occupied slot replaces its entry.
        const std::size_t slot = (colour ^ (colour >> 11) ^ (colour >> 19)) % kCacheSize;
        if (cachedColour[slot] == colour)
            return cachedIndex[slot];
        std::size_t best = 0;
        // Above any real distance, so the first entry is always taken; an empty palette gives
        // index 0, which Pixel shows as clBlack.
        int bestDistance = 1 << 30;
        for (std::size_t i = 0; i < palette.size(); ++i) {
            const int distance = squaredDistance(colour, palette[i]);
            if (distance < bestDistance) {  // the first entry wins a tie
                best = i;
                bestDistance = distance;
            }
        }
        cachedColour[slot] = colour;
        cachedIndex[slot] = std::uint8_t(best);
        return std::uint8_t(best);
    }
};

TBitmap::TBitmap() : m_pixels(std::make_shared<Pixels>()) {}

int TBitmap::Width() const { return m_pixels->width; }
int TBitmap::Height() const { return m_pixels->height; }
TPixelFormat TBitmap::PixelFormat() const { return m_pixels->format; }
std::size_t TBitmap::RowBytes() const { return m_pixels->rowBytes(); }
const std::vector<TColor>& TBitmap::Palette() const { return m_pixels->palette; }

void TBitmap::detach()
{
    // As sole owner it writes in place; otherwise the whole Pixels, buffer, palette and cache, is
    // copied.
    if (m_pixels.use_count() == 1)
        return;
    try {
        m_pixels = std::make_shared<Pixels>(*m_pixels);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    }
}

void TBitmap::SetSize(int width, int height)
{
    // Negative sizes become 0, and the byte count is checked before any allocation.
    width = std::max(width, 0);
    height = std::max(height, 0);
    const TPixelFormat format = m_pixels->format;
    imaging::ensurePictureFits(imaging::checkedProduct({std::uint64_t(width), std::uint64_t(height), std::uint64_t(bytesPerPixel(format))}));

    // Old pixels are dropped while format and palette are kept, and this bitmap changes only after
    // allocation succeeds.
    auto resized = std::make_shared<Pixels>();
    resized->format = format;
    resized->palette = m_pixels->palette;
    try {
        resized->data = PixelBuffer(std::size_t(width) * std::size_t(height) * bytesPerPixel(format));
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    }
    resized->width = width;
    resized->height = height;
    // calloc's zeros are already black for 24-bit; 8-bit gets the index nearest clBlack in the
    // kept palette, 0 for the colour cube.
    if (format == TPixelFormat::pf8bit && resized->data.size() != 0)
        std::memset(resized->data.data(), resized->nearestIndex(clBlack), resized->data.size());
    m_pixels = std::move(resized);
}

void TBitmap::SetPixelFormat(TPixelFormat format)
{
    if (format == m_pixels->format)
        return;
    const Pixels& old = *m_pixels;
    imaging::ensurePictureFits(imaging::checkedProduct({std::uint64_t(old.width), std::uint64_t(old.height), std::uint64_t(bytesPerPixel(format))}));

    auto converted = std::make_shared<Pixels>();
    converted->width = old.width;
    converted->height = old.height;
    converted->format = format;
    // Going to 8-bit replaces the palette with the colour cube; the old palette is not used.
    if (format == TPixelFormat::pf8bit)
        converted->palette = colourCube();
    try {
        converted->data = PixelBuffer(converted->rowBytes() * std::size_t(old.height));
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    }
    const std::size_t pixelCount = std::size_t(old.width) * std::size_t(old.height);
    const std::uint8_t* from = old.data.data();
    std::uint8_t* to = converted->data.data();
    if (format == TPixelFormat::pf24bit) {
        for (std::size_t i = 0; i < pixelCount; ++i, to += 3) {
            const std::uint8_t index = from[i];
            const TColor colour = index < old.palette.size() ? old.palette[index] : clBlack;
            to[0] = redOf(colour);
            to[1] = greenOf(colour);
            to[2] = blueOf(colour);
        }
    } else {
        // Squared distance splits by channel, so this picks the nearest cube step on each: (200,
        // 30, 100) becomes index 82.
        for (std::size_t i = 0; i < pixelCount; ++i, from += 3)
            to[i] = converted->nearestIndex(rgbColor(from[0], from[1], from[2]));
    }
    m_pixels = std::move(converted);
}

void TBitmap::SetPalette(std::vector<TColor> palette)
{
    // Indexes are one byte, so entries past 256 could never be reached.
    if (palette.size() > 256)
        palette.resize(256);
    detach();
    // Existing pixel indexes are not remapped; they now show the new palette's colours.
    m_pixels->palette = std::move(palette);
    m_pixels->forgetNearest();
}

void TBitmap::Assign(TJPEGImage& jpeg)
{
    // Bitmap() throws before anything here changes, so a failed decode keeps our pixels.
    *this = jpeg.Bitmap();
}

TColor TBitmap::Pixel(int x, int y) const
{
    const Pixels& p = *m_pixels;
    if (x < 0 || y < 0 || x >= p.width || y >= p.height)
        return kInvalidColor;
    if (p.format == TPixelFormat::pf24bit) {
        const std::uint8_t* pixel = p.data.data() + std::size_t(y) * p.rowBytes() + std::size_t(x) * 3;
        return rgbColor(pixel[0], pixel[1], pixel[2]);
    }
    const std::uint8_t index = p.data[std::size_t(y) * p.rowBytes() + std::size_t(x)];
    return index < p.palette.size() ? p.palette[index] : clBlack;
}

void TBitmap::SetPixel(int x, int y, TColor color)
{
    // Checked before detach, so a write outside the bitmap never unshares it.
    if (x < 0 || y < 0 || x >= m_pixels->width || y >= m_pixels->height)
        return;
    detach();
    Pixels& p = *m_pixels;
    const TColor colour = realColor(color);
    if (p.format == TPixelFormat::pf24bit) {
        std::uint8_t* pixel = p.data.data() + std::size_t(y) * p.rowBytes() + std::size_t(x) * 3;
        pixel[0] = redOf(colour);
        pixel[1] = greenOf(colour);
        pixel[2] = blueOf(colour);
        return;
    }
    p.data[std::size_t(y) * p.rowBytes() + std::size_t(x)] = p.nearestIndex(colour);
}

const std::uint8_t* TBitmap::ScanLine(int y) const
{
    // The const form never unshares, and a height of 0 makes every y throw.
    if (y < 0 || y >= m_pixels->height)
        throw Exception("Scan line index out of range");
    return m_pixels->data.data() + std::size_t(y) * m_pixels->rowBytes();
}

std::uint8_t* TBitmap::ScanLine(int y)
{
    if (y < 0 || y >= m_pixels->height)
        throw Exception("Scan line index out of range");
    // Unshares even when the caller only reads, since the returned row may be written.
    detach();
    return m_pixels->data.data() + std::size_t(y) * m_pixels->rowBytes();
}
