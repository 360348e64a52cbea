#include "Graphics.h"

#include <base/Memory.h>
#include <dib/Dib.h>
#include <jpeg/SampledDecode.h>
#include <platform/fs/FileSystem.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <cstdlib>
#include <span>
#include <tuple>

namespace browser {
namespace {

QByteArray readFileBytes(const std::string& path)
{
    const std::vector<std::uint8_t> bytes = fs::readWholeFile(path);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

/// Refuses, before anything is allocated, a picture whose decoding takes more than Qt's image
/// readers allow themselves (256 MB unless the program says otherwise) or than the machine holds.
void ensureDecodedFits(std::uint64_t bytes)
{
    const int readerLimit = QImageReader::allocationLimit();  // megabytes; 0 for none
    if (readerLimit > 0 && bytes > std::uint64_t(readerLimit) << 20)
        throw EOutOfMemory();
    imaging::ensurePictureFits(bytes);
}

/// Qt's reader for one format over bytes already read; null when they do not decode. A picture
/// too large to hold is EOutOfMemory, whether its header says so or the allocation fails.
QImage readImage(QByteArray bytes, const char* format)
{
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    reader.setDecideFormatFromContent(false);
    const QSize size = reader.size();
    if (size.isValid())
        ensureDecodedFits(imaging::checkedProduct({std::uint64_t(size.width()), std::uint64_t(size.height()), 4}));
    QImage image = reader.read();
    // The readers return a null image both for bad data and for memory they could not get.
    if (image.isNull() && size.isValid() && !size.isEmpty() && QImage(size, QImage::Format_ARGB32).isNull())
        throw EOutOfMemory();
    return image;
}

std::span<const std::uint8_t> byteSpan(const QByteArray& bytes)
{
    return {reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size())};
}

std::uint32_t littleEndian(const QByteArray& bytes, qsizetype at, int size)
{
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = value << 8 | std::uint8_t(bytes[at + i]);
    return value;
}

/// The bytes an icon's bitmap image takes by its own header: header, palette, colour rows and
/// mask rows (its height counts both). A shorter image is refused rather than shown in part.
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
    return imaging::checkedSum({headerSize, imaging::checkedProduct({colors, 4}),
                                imaging::checkedProduct({colorRow + maskRow, height})});
}

}  // namespace

TPixelFormat defaultJpegPixelFormat()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return !screen || screen->depth() > 8 ? TPixelFormat::pf24bit : TPixelFormat::pf8bit;
}

// --- JPEG

JpegGraphic::JpegGraphic(std::shared_ptr<PrefetchCache> cache)
    : m_cache(std::move(cache)), m_jpeg(defaultJpegPixelFormat())
{
}

JpegGraphic::~JpegGraphic()
{
    if (!m_cache || !m_decodedClean || !m_image)
        return;
    // Stepping back to this photograph then finds it decoded.
    DecodedPhoto photo;
    photo.path = m_path;
    photo.format = m_jpeg.PixelFormat();
    const std::span<const std::uint8_t> bytes = m_jpeg.Bytes();
    photo.bytes.assign(bytes.begin(), bytes.end());
    photo.bitmap = m_prefetched ? *m_prefetched : m_jpeg.Bitmap();
    m_cache->giveBack(std::move(photo));
}

void JpegGraphic::LoadFromFile(const std::string& path)
{
    m_jpeg.LoadFromFile(path);
    m_image.reset();
    m_prefetched.reset();
    m_decodedClean = false;
    m_drawn = false;
    m_sampled = QImage();
    m_path = path;
    m_claim = m_cache ? m_cache->claim(path, m_jpeg.PixelFormat()) : nullptr;
}

QImage JpegGraphic::FullSize()
{
    if (!m_image && m_drawn)
        m_image = toQImage(m_jpeg.Bitmap());
    return m_image ? *m_image : QImage();
}

int JpegGraphic::Width() const { return m_jpeg.Width(); }
int JpegGraphic::Height() const { return m_jpeg.Height(); }

void JpegGraphic::Draw(QPainter& painter, const QRect& target)
{
    // Bitmap() throws its decoding error only once; the next Draw gets what was decoded.
    // A prefetched picture does the same with the error its decode met.
    if (!m_image && m_claim) {
        const std::shared_ptr<PrefetchCache::Claim> claim = std::move(m_claim);
        if (const DecodedPhoto* photo = claim->wait(m_jpeg.Bytes())) {
            m_drawn = true;
            m_prefetched = photo->bitmap;
            m_image = toQImage(*m_prefetched);
            if (photo->error)
                std::rethrow_exception(photo->error);
            m_decodedClean = true;
        }
    }
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QSize deviceSize = (QSizeF(target.size()) * ratio).toSize();
    // Worth it only for a target well below the picture's size (the stretched preview's is).
    const bool small = !deviceSize.isEmpty() && qint64(deviceSize.width()) * deviceSize.height() * 4 <=
                                                    qint64(Width()) * qint64(Height());
    if (!m_image && !m_drawn && m_jpeg.PixelFormat() == TPixelFormat::pf24bit && small) {
        m_drawn = true;
        if (const auto pixels = jpeg::decodeSampled(m_jpeg.Bytes(), deviceSize.width(), deviceSize.height())) {
            m_sampled = QImage(pixels->data(), deviceSize.width(), deviceSize.height(), deviceSize.width() * 3,
                               QImage::Format_RGB888).copy();
            if (m_sampled.isNull())
                throw EOutOfMemory();
            m_sampled.setDevicePixelRatio(ratio);
        } else {
            m_drawn = false;
        }
    }
    if (!m_image && !m_sampled.isNull() && m_sampled.size() == deviceSize) {
        drawStretched(painter, target, m_sampled, m_scaled);
        return;
    }
    if (!m_image) {
        const bool first = !m_drawn || !m_sampled.isNull();
        m_drawn = true;
        m_image = toQImage(m_jpeg.Bitmap());
        m_decodedClean = first;
    }
    drawStretched(painter, target, *m_image, m_scaled);
}

// --- Bitmap

BitmapGraphic::BitmapGraphic(const TBitmap& bitmap) : m_bitmap(bitmap), m_image(toQImage(m_bitmap))
{
}

void BitmapGraphic::LoadFromFile(const std::string& path)
{
    const QByteArray bytes = readFileBytes(path);
    const std::span<const std::uint8_t> file = byteSpan(bytes);
    // BITMAPFILEHEADER: "BM", the file's size, two reserved words, the offset of the pixel rows;
    // the bitmap's header and colour table follow it.
    constexpr std::size_t kFileHeaderSize = 14;
    if (file.size() < kFileHeaderSize || file[0] != 'B' || file[1] != 'M')
        throw EInvalidGraphic("Bitmap image is not valid");
    const auto header = imaging::readDibHeader(file.subspan(kFileHeaderSize), imaging::ColorUsage::Rgb);
    if (!header)
        throw EInvalidGraphic("Bitmap image is not valid");
    // The decoded image, then the 24-bit bitmap it is kept as.
    // Each a 32-bit number from the file: their products and sum can pass 64 bits.
    const std::uint64_t pixels = imaging::checkedProduct({std::uint64_t(header->width), std::uint64_t(header->height)});
    ensureDecodedFits(imaging::checkedSum({imaging::checkedProduct({pixels, header->bitCount <= 8 ? 1u : 4u}),
                                           imaging::checkedProduct({pixels, 3})}));

    // An offset of 0 leaves the rows right after the colour table, where writers put them anyway.
    std::size_t bitsOffset = littleEndian(bytes, 10, 4);
    if (bitsOffset == 0)
        bitsOffset = kFileHeaderSize + header->infoSize;
    if (bitsOffset < kFileHeaderSize || bitsOffset > file.size())
        throw EInvalidGraphic("Bitmap image is not valid");

    // A file cut short shows the rows it holds; the others, like pixels an RLE run skips, are
    // palette entry 0 or black.
    const QImage image = imaging::decodeDibBits(*header, file.subspan(bitsOffset), imaging::Alpha::Ignored,
                                                 imaging::MissingRows::Blank);
    if (image.isNull())
        throw EOutOfMemory();
    TBitmap bitmap = toBitmap(image);
    m_image = toQImage(bitmap);
    m_bitmap = std::move(bitmap);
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
        entry.offset = offset;
        entry.size = size;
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

QImage decodeIconImage(std::span<const std::uint8_t> data)
{
    constexpr std::uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G'};
    if (data.size() >= 4 && std::equal(data.begin(), data.begin() + 4, kPngSignature))
        return readImage(QByteArray(reinterpret_cast<const char*>(data.data()), qsizetype(data.size())), "png");

    auto header = imaging::readDibHeader(data, imaging::ColorUsage::Rgb);
    if (!header || header->runLength() || header->topDown || header->height < 2)
        return {};
    header->height /= 2;  // the header's height counts the mask rows too
    const std::uint64_t width = std::uint64_t(header->width), height = std::uint64_t(header->height);
    const std::uint64_t colorBytes = imaging::checkedProduct({header->rowBytes(), height});
    const std::uint64_t maskRowBytes = (width + 31) / 32 * 4;
    if (imaging::checkedSum({header->infoSize, colorBytes, imaging::checkedProduct({maskRowBytes, height})}) > data.size())
        return {};
    // The decoded image, then two 32-bit copies: with the mask applied and premultiplied.
    const std::uint64_t pixels = imaging::checkedProduct({width, height});
    ensureDecodedFits(imaging::checkedSum({imaging::checkedProduct({pixels, header->bitCount <= 8 ? 1u : 4u}),
                                           imaging::checkedProduct({pixels, 8})}));

    const auto bits = data.subspan(header->infoSize);
    QImage image = imaging::decodeDibBits(*header, bits, imaging::Alpha::Straight, imaging::MissingRows::Refuse);
    if (image.isNull())
        throw EOutOfMemory();
    if (image.hasAlphaChannel())
        return image;  // 32-bit pixels carry their own alpha; the mask is for older systems
    image = image.convertToFormat(QImage::Format_ARGB32);
    if (image.isNull())
        throw EOutOfMemory();
    // Mask rows are stored bottom-up like the colour rows; a set bit lets the background through.
    const std::uint8_t* mask = bits.data() + colorBytes;
    for (int y = 0; y < int(height); ++y) {
        const std::uint8_t* maskRow = mask + maskRowBytes * std::uint64_t(y);
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(int(height) - 1 - y));
        for (int x = 0; x < int(width); ++x) {
            if ((maskRow[x >> 3] >> (7 - (x & 7))) & 1)
                line[x] &= RGB_MASK;
        }
    }
    return image;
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
    const QByteArray bytes = readFileBytes(path);
    const auto entries = readIconDirectory(bytes);
    if (!entries)
        throw EInvalidGraphic("Icon image is not valid");
    const IconEntry& entry = (*entries)[size_t(pickIconImage(*entries))];
    if (!entry.complete)
        throw EInvalidGraphic("Icon image is not valid");
    const QImage image = decodeIconImage(byteSpan(bytes).subspan(size_t(entry.offset), size_t(entry.size)));
    if (image.isNull())
        throw EInvalidGraphic("Icon image is not valid");
    m_image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (m_image.isNull())
        throw EOutOfMemory();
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
