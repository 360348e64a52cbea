#include "TJPEGImage.h"

#include <platform/fs/FileSystem.h>

#include <algorithm>
#include <array>

namespace {

constexpr int kBandRows = 16;

}  // namespace

TJPEGImage::TJPEGImage(TPixelFormat output) : m_output(output) {}

void TJPEGImage::SetPixelFormat(TPixelFormat output)
{
    if (output == m_output)
        return;
    m_output = output;
    m_bitmap.reset();
}

void TJPEGImage::LoadFromFile(const std::string& path)
{
    LoadFromBytes(fs::readWholeFile(path));
}

void TJPEGImage::LoadFromBytes(std::vector<std::uint8_t> bytes)
{
    // A zero-byte file has no header to read; libjpeg's "empty input" comes when it is decoded.
    std::optional<jpeg::Header> header;
    if (!bytes.empty())
        header = jpeg::Decoder(bytes).header();
    m_bytes = std::move(bytes);
    m_header = header;
    m_bitmap.reset();
    m_source.reset();
}

void TJPEGImage::Assign(const TBitmap& bitmap)
{
    m_source = bitmap;
    m_bytes.clear();
    m_bytes.shrink_to_fit();
    m_header.reset();
    m_bitmap.reset();
}

std::vector<std::uint8_t> TJPEGImage::SaveToBytes() const
{
    if (!m_source && !m_bytes.empty())
        return m_bytes;
    // Nothing to save is an empty picture, which libjpeg refuses with its own error.
    const TBitmap source = m_source ? *m_source : TBitmap();
    jpeg::Encoder encoder(source.Width(), source.Height());
    if (source.PixelFormat() == TPixelFormat::pf24bit) {
        std::array<const std::uint8_t*, kBandRows> rows;
        for (int y = 0; y < source.Height(); y += kBandRows) {
            const int count = std::min(kBandRows, source.Height() - y);
            for (int i = 0; i < count; ++i)
                rows[std::size_t(i)] = source.ScanLine(y + i);
            encoder.writeRows(rows.data(), count);
        }
        return encoder.finish();
    }
    // 8-bit pictures are coded in colour, one converted row at a time; the source stays as is.
    const std::vector<TColor>& palette = source.Palette();
    std::vector<std::uint8_t> rgb(std::size_t(source.Width()) * 3);
    for (int y = 0; y < source.Height(); ++y) {
        const std::uint8_t* indexes = source.ScanLine(y);
        for (int x = 0; x < source.Width(); ++x) {
            const TColor colour = indexes[x] < palette.size() ? palette[indexes[x]] : clBlack;
            rgb[std::size_t(x) * 3] = redOf(colour);
            rgb[std::size_t(x) * 3 + 1] = greenOf(colour);
            rgb[std::size_t(x) * 3 + 2] = blueOf(colour);
        }
        const std::uint8_t* row = rgb.data();
        encoder.writeRows(&row, 1);
    }
    return encoder.finish();
}

void TJPEGImage::SaveToFile(const std::string& path) const
{
    // Encoded before the file is touched: a coding fault leaves any existing file as it was.
    const std::vector<std::uint8_t> bytes = SaveToBytes();
    fs::writeWholeFile(path, bytes);
}

int TJPEGImage::Width() const
{
    if (m_header)
        return m_header->width;
    return m_source ? m_source->Width() : 0;
}

int TJPEGImage::Height() const
{
    if (m_header)
        return m_header->height;
    return m_source ? m_source->Height() : 0;
}

bool TJPEGImage::Grayscale() const { return m_header && m_header->grayscale(); }
bool TJPEGImage::ProgressiveEncoding() const { return m_header && m_header->progressive; }
bool TJPEGImage::Empty() const { return m_bytes.empty() && (!m_source || m_source->Empty()); }

const TBitmap& TJPEGImage::Bitmap()
{
    if (m_bitmap)
        return *m_bitmap;
    if (m_source && m_bytes.empty())
        return *m_source;

    // Held before decoding starts: after a fault, later requests get what was decoded so far
    // and no second error.
    m_bitmap.emplace();
    TBitmap& bitmap = *m_bitmap;
    jpeg::Decoder decoder(m_bytes);
    decoder.start(m_output);
    bitmap.SetPixelFormat(decoder.outputFormat());
    if (decoder.outputFormat() == TPixelFormat::pf8bit)
        bitmap.SetPalette(decoder.palette());
    bitmap.SetSize(decoder.width(), decoder.height());

    std::array<std::uint8_t*, kBandRows> rows;
    for (int y = 0; y < decoder.height();) {
        const int count = std::min(kBandRows, decoder.height() - y);
        for (int i = 0; i < count; ++i)
            rows[std::size_t(i)] = bitmap.ScanLine(y + i);
        const int got = decoder.readRows(rows.data(), count);
        if (got == 0)
            break;
        y += got;
    }
    decoder.finish();
    return bitmap;
}
