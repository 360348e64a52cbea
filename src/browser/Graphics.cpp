#include "Graphics.h"

#include <platform/fs/FileSystem.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <cstdlib>
#include <tuple>

namespace browser {
namespace {

QByteArray readFileBytes(const std::string& path)
{
    const std::vector<std::uint8_t> bytes = fs::readWholeFile(path);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

/// Qt's reader for one format over bytes already read; null when they do not decode.
QImage readImage(QByteArray& bytes, const char* format, int imageNumber = 0)
{
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setDecideFormatFromContent(false);
    if (imageNumber != 0 && !reader.jumpToImage(imageNumber))
        return {};
    return reader.read();
}

std::uint32_t littleEndian(const QByteArray& bytes, qsizetype at, int size)
{
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | std::uint8_t(bytes[at + i]);
    return value;
}

/// The bytes an icon's bitmap image takes by its own header: header, palette, colour rows and
/// mask rows (its height counts both). Qt's reader leaves rows it cannot read as it found them.
std::uint64_t dibBytesNeeded(const QByteArray& bytes, qsizetype offset)
{
    if (offset + 40 > bytes.size())
        return UINT64_MAX;
    const std::uint64_t headerSize = littleEndian(bytes, offset, 4);
    const std::uint64_t width = littleEndian(bytes, offset + 4, 4);
    const std::uint64_t height = littleEndian(bytes, offset + 8, 4) / 2;
    const std::uint64_t bitCount = littleEndian(bytes, offset + 14, 2);
    const std::uint64_t colorsUsed = littleEndian(bytes, offset + 32, 4);
    if (headerSize < 40 || width > 0xFFFF || height > 0xFFFF || bitCount == 0 || bitCount > 32)
        return UINT64_MAX;
    const std::uint64_t colors = bitCount > 8 ? colorsUsed : colorsUsed ? colorsUsed : 1u << bitCount;
    const std::uint64_t colorRow = (width * bitCount + 31) / 32 * 4;
    const std::uint64_t maskRow = (width + 31) / 32 * 4;
    return headerSize + colors * 4 + (colorRow + maskRow) * height;
}

}  // namespace

TPixelFormat defaultJpegPixelFormat()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return !screen || screen->depth() > 8 ? TPixelFormat::pf24bit : TPixelFormat::pf8bit;
}

// --- JPEG

JpegGraphic::JpegGraphic() : m_jpeg(defaultJpegPixelFormat()) {}

void JpegGraphic::LoadFromFile(const std::string& path)
{
    m_jpeg.LoadFromFile(path);
    m_image.reset();
}

int JpegGraphic::Width() const { return m_jpeg.Width(); }
int JpegGraphic::Height() const { return m_jpeg.Height(); }

void JpegGraphic::Draw(QPainter& painter, const QRect& target)
{
    // Bitmap() throws its decoding error only once; the next Draw gets what was decoded.
    if (!m_image)
        m_image = toQImage(m_jpeg.Bitmap());
    drawStretched(painter, target, *m_image, m_scaled);
}

// --- Bitmap

BitmapGraphic::BitmapGraphic(const TBitmap& bitmap) : m_bitmap(bitmap), m_image(toQImage(m_bitmap))
{
}

void BitmapGraphic::LoadFromFile(const std::string& path)
{
    QByteArray bytes = readFileBytes(path);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "bmp");
    reader.setDecideFormatFromContent(false);
    // Qt reports a top-down bitmap's height as stored, negative.
    const QSize size(reader.size().width(), std::abs(reader.size().height()));
    const QImage::Format format = reader.imageFormat();
    if (size.isEmpty() || format == QImage::Format_Invalid)
        throw EInvalidGraphic("Bitmap image is not valid");
    // A header claiming more than Qt's reader would allocate is refused before allocating.
    // The picture is counted as Qt converts it on its way to our 24-bit bitmap, through 32 bits
    // a pixel: a one-bit header must not ask for 32 times what it declares.
    const std::uint64_t bitsPerPixel = std::max<std::uint64_t>(QImage::toPixelFormat(format).bitsPerPixel(), 32);
    const std::uint64_t imageBytes =
        std::uint64_t(size.width()) * std::uint64_t(size.height()) * bitsPerPixel / 8;
    const int limitMegabytes = QImageReader::allocationLimit() > 0 ? QImageReader::allocationLimit() : 256;
    if (imageBytes > std::uint64_t(limitMegabytes) << 20)
        throw EInvalidGraphic("Bitmap image is not valid");

    // Qt's reader leaves pixels it does not reach (a file cut short, rows an RLE run skips)
    // as it found the memory; handed a cleared image of the right size and format it fills that
    // one, so those pixels are palette entry 0 or black.
    QImage image(size, format);
    if (image.isNull())
        throw EOutOfMemory();
    image.fill(0);
    if (!reader.read(&image) || image.isNull())
        throw EInvalidGraphic("Bitmap image is not valid");
    m_bitmap = toBitmap(image);
    m_image = toQImage(m_bitmap);
    m_scaled = {};
}

void BitmapGraphic::Draw(QPainter& painter, const QRect& target)
{
    drawStretched(painter, target, m_image, m_scaled);
}

// --- Icon

std::optional<std::vector<IconEntry>> readIconDirectory(const QByteArray& bytes)
{
    constexpr qsizetype kHeaderSize = 6;
    constexpr qsizetype kEntrySize = 16;
    if (bytes.size() < kHeaderSize || littleEndian(bytes, 0, 2) != 0 || littleEndian(bytes, 2, 2) != 1)
        return std::nullopt;
    const qsizetype count = littleEndian(bytes, 4, 2);
    if (count == 0 || bytes.size() < kHeaderSize + count * kEntrySize)
        return std::nullopt;

    std::vector<IconEntry> entries;
    for (qsizetype i = 0; i < count; ++i) {
        const qsizetype at = kHeaderSize + i * kEntrySize;
        IconEntry entry;
        entry.width = std::uint8_t(bytes[at]) == 0 ? 256 : std::uint8_t(bytes[at]);
        entry.height = std::uint8_t(bytes[at + 1]) == 0 ? 256 : std::uint8_t(bytes[at + 1]);
        entry.bitCount = int(littleEndian(bytes, at + 6, 2));
        const qsizetype size = littleEndian(bytes, at + 8, 4);
        const qsizetype offset = littleEndian(bytes, at + 12, 4);
        entry.complete = offset <= bytes.size() && size <= bytes.size() - offset && size >= 16;
        if (!entry.complete) {
            entries.push_back(entry);
            continue;
        }
        if (bytes.mid(offset, 4) == "\x89PNG") {
            if (entry.bitCount == 0)
                entry.bitCount = 32;
        } else {
            // Many writers leave the directory's bit count 0: the image's own header has it.
            const int bitCount = int(littleEndian(bytes, offset + 14, 2));
            if (entry.bitCount == 0)
                entry.bitCount = bitCount;
            entry.complete = size >= qsizetype(dibBytesNeeded(bytes, offset));
        }
        entries.push_back(entry);
    }
    return entries;
}

int pickIconImage(const std::vector<IconEntry>& entries)
{
    constexpr int kStandardSize = 32;
    auto rank = [](const IconEntry& e) {
        const int distance = std::abs(e.width - kStandardSize) + std::abs(e.height - kStandardSize);
        const bool smaller = e.width < kStandardSize || e.height < kStandardSize;
        return std::make_tuple(distance, smaller, -e.bitCount);
    };
    int best = 0;
    for (int i = 1; i < int(entries.size()); ++i) {
        if (rank(entries[size_t(i)]) < rank(entries[size_t(best)]))
            best = i;
    }
    return best;
}

void IconGraphic::LoadFromFile(const std::string& path)
{
    QByteArray bytes = readFileBytes(path);
    const auto entries = readIconDirectory(bytes);
    if (!entries)
        throw EInvalidGraphic("Icon image is not valid");
    const int picked = pickIconImage(*entries);
    if (!(*entries)[size_t(picked)].complete)
        throw EInvalidGraphic("Icon image is not valid");
    QImage image = readImage(bytes, "ico", picked);
    if (image.isNull())
        throw EInvalidGraphic("Icon image is not valid");
    m_image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    m_scaled = {};
}

void IconGraphic::Draw(QPainter& painter, const QRect& target)
{
    drawStretched(painter, target, m_image, m_scaled);
}

// --- Metafiles

void MetafileGraphic::LoadFromFile(const std::string& path)
{
    const std::vector<std::uint8_t> bytes = fs::readWholeFile(path);
    m_metafile = metafile::Metafile::load(bytes, m_kind);
}

int MetafileGraphic::Width() const { return m_metafile ? m_metafile->size().width() : 0; }
int MetafileGraphic::Height() const { return m_metafile ? m_metafile->size().height() : 0; }

void MetafileGraphic::Draw(QPainter& painter, const QRect& target)
{
    if (m_metafile)
        m_metafile->draw(painter, QRectF(target));
}

}  // namespace browser
