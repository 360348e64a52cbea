/*
 * Converts between TBitmap and QImage and prepares images for the raster painter. toQImage shares
 * a bitmap's pixels when its rows lie end to end and copies them otherwise, while toBitmap always
 * writes a 24-bit bitmap. scaledNearest and forPainting both run on the caller's thread.
 * drawStretched joins them, keeping the scaled and converted result in the caller's ScaledCache
 * until the source image or the device size changes. Every allocation that Qt reports as a null
 * image is thrown as EOutOfMemory.
 */
#include "QtImage.h"

#include <base/Errors.h>

#include <QPaintDevice>
#include <QPainter>
#include <QRect>

#include <cstring>
#include <utility>
#include <vector>

namespace browser {
namespace {

// Cleanup callback for the shared QImage: info is the heap TBitmap copy made in toQImage, freed
// when the image's last copy goes.
void releaseBitmap(void* info) { delete static_cast<TBitmap*>(info); }

// Judged from rows 0 and 1 alone: row 1 must start exactly RowBytes after row 0. A one-row bitmap
// always counts as contiguous.
bool rowsContiguous(const TBitmap& bitmap)
{
    return bitmap.Height() == 1
        || bitmap.ScanLine(1) == bitmap.ScanLine(0) + bitmap.RowBytes();
}

// Each palette entry becomes an opaque qRgb, in palette order, so a pixel byte indexes the table
// directly.
QList<QRgb> colorTable(const std::vector<TColor>& palette)
{
    QList<QRgb> table;
    table.reserve(qsizetype(palette.size()));
    for (TColor c : palette)
        table.append(qRgb(redOf(c), greenOf(c), blueOf(c)));
    return table;
}

}  // namespace

QImage toQImage(const TBitmap& bitmap)
{
    if (bitmap.Empty())
        return {};
    const bool indexed = bitmap.PixelFormat() == TPixelFormat::pf8bit;
    const QImage::Format format = indexed ? QImage::Format_Indexed8 : QImage::Format_RGB888;
    const auto rowBytes = qsizetype(bitmap.RowBytes());

    QImage image;
    if (rowsContiguous(bitmap)) {
        // The image shares the pixels through its own bitmap copy, released with the image.
        auto* keeper = new TBitmap(bitmap);
        // The const ScanLine only reads the keeper's pixels. QImage gets a const buffer, so Qt
        // copies it before any write of its own, and the image never alters the bitmap.
        image = QImage(std::as_const(*keeper).ScanLine(0), keeper->Width(), keeper->Height(),
                       rowBytes, format, releaseBitmap, keeper);
        if (image.isNull())
            delete keeper;  // Qt calls the cleanup only for an image it made
    } else {
        // The rows are not end to end, so they are copied one by one, RowBytes each, into Qt's own
        // buffer.
        image = QImage(bitmap.Width(), bitmap.Height(), format);
        if (!image.isNull()) {
            for (int y = 0; y < bitmap.Height(); ++y)
                std::memcpy(image.scanLine(y), bitmap.ScanLine(y), size_t(rowBytes));
        }
    }
    // A null image here means Qt could not allocate the buffer, on either path.
    if (image.isNull())
        throw EOutOfMemory();
    // Set after either path, because both the shared and the copied image start without a colour
    // table.
    if (indexed)
        image.setColorTable(colorTable(bitmap.Palette()));
    return image;
}

TBitmap toBitmap(const QImage& image)
{
    TBitmap bitmap;
    if (image.isNull())
        return bitmap;
    // The decoders' own formats are read row by row, so no second whole picture is made.
    const QImage::Format format = image.format();
    // These two formats are read pixel by pixel. Any other format is converted once to RGB888,
    // whose rows are already the bitmap's r,g,b bytes and are copied whole.
    const bool direct = format == QImage::Format_RGB32 || format == QImage::Format_Indexed8;
    const QImage source = direct ? image : image.convertToFormat(QImage::Format_RGB888);
    if (source.isNull())
        throw EOutOfMemory();
    bitmap.SetPixelFormat(TPixelFormat::pf24bit);
    bitmap.SetSize(source.width(), source.height());
    const QList<QRgb> table = source.colorTable();
    for (int y = 0; y < source.height(); ++y) {
        std::uint8_t* to = bitmap.ScanLine(y);
        const uchar* from = source.constScanLine(y);
        if (!direct) {
            std::memcpy(to, from, bitmap.RowBytes());
            continue;
        }
        for (int x = 0; x < source.width(); ++x) {
            // An index past the colour table reads as black.
            const QRgb color = format == QImage::Format_RGB32 ? reinterpret_cast<const QRgb*>(from)[x]
                               : from[x] < table.size()      ? table[from[x]]
                                                             : qRgb(0, 0, 0);
            *to++ = std::uint8_t(qRed(color));
            *to++ = std::uint8_t(qGreen(color));
            *to++ = std::uint8_t(qBlue(color));
        }
    }
    return bitmap;
}

QImage scaledNearest(const QImage& image, QSize size)
{
    if (image.isNull() || size.isEmpty())
        return {};
    // Whole bytes per pixel keep the copy a plain memcpy; other depths are widened first.
    QImage source = image;
    // Depths such as 1 or 4 bits pack pixels inside a byte, so they are widened to 32 bits first.
    if (source.depth() % 8 != 0 || source.depth() == 0)
        source = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32
                                                              : QImage::Format_RGB32);
    const int pixelBytes = source.depth() / 8;
    const qint64 sourceWidth = source.width();
    const qint64 sourceHeight = source.height();

    QImage result(size, source.format());
    if (result.isNull())
        throw EOutOfMemory();
    result.setColorTable(source.colorTable());

    // Column offsets are computed once and used for every row. For example, 400 columns into 170:
    // x=0 takes column 1*400/340=1, and x=169 takes column 339*400/340=398, times pixelBytes.
    std::vector<qsizetype> columnOffset(size_t(size.width()));
    for (int x = 0; x < size.width(); ++x)
        columnOffset[size_t(x)] =
            qsizetype((2 * x + 1) * sourceWidth / (2 * qint64(size.width()))) * pixelBytes;

    for (int y = 0; y < size.height(); ++y) {
        // Since 2y+1 < 2*height, sourceRow always stays below sourceHeight, so no clamping is
        // needed.
        const int sourceRow = int((2 * y + 1) * sourceHeight / (2 * qint64(size.height())));
        const uchar* from = source.constScanLine(sourceRow);
        uchar* to = result.scanLine(y);
        for (qsizetype offset : columnOffset) {
            std::memcpy(to, from + offset, size_t(pixelBytes));
            to += pixelBytes;
        }
    }
    return result;
}

namespace {

bool paintsAsIs(const QImage& image)
{
    return image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32_Premultiplied;
}

}  // namespace

QImage forPainting(const QImage& image)
{
    const QImage::Format format = image.format();
    // A null image, or one already in RGB32 or ARGB32_Premultiplied, is returned unchanged with no
    // copy.
    if (image.isNull() || paintsAsIs(image))
        return image;
    if (format != QImage::Format_RGB888 && format != QImage::Format_Indexed8) {
        // No picture kind makes these.
        QImage converted = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                                         : QImage::Format_RGB32);
        if (converted.isNull())
            throw EOutOfMemory();
        return converted;
    }
    QImage result(image.size(), QImage::Format_RGB32);
    if (result.isNull())
        throw EOutOfMemory();
    // The ratio is carried over so the converted image draws at the same logical size as the
    // source.
    result.setDevicePixelRatio(image.devicePixelRatio());
    // An index past the table is black, as Qt's own conversion gives it.
    QList<QRgb> table = image.colorTable();
    // The table is padded to 256 entries so any byte value indexes it. Alpha is forced to 0xFF
    // because RGB32 is opaque.
    table.resize(256, qRgb(0, 0, 0));
    for (QRgb& color : table)
        color |= 0xFF000000u;
    for (int y = 0; y < image.height(); ++y) {
        const uchar* from = image.constScanLine(y);
        auto* to = reinterpret_cast<QRgb*>(result.scanLine(y));
        if (format == QImage::Format_Indexed8) {
            for (int x = 0; x < image.width(); ++x)
                to[x] = table[from[x]];
        } else {
            // RGB888 stores bytes as red, green, blue, three per pixel.
            for (int x = 0; x < image.width(); ++x, from += 3)
                to[x] = qRgb(from[0], from[1], from[2]);
        }
    }
    return result;
}

void drawStretched(QPainter& painter, const QRect& target, const QImage& image,
                   ScaledCache& cache)
{
    if (image.isNull() || target.isEmpty())
        return;
    // Without a device, the ratio is taken as 1.
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // Target size in device pixels. For example, a 200x100 target at ratio 1.5 gives 300x150.
    const QSize deviceSize = (QSizeF(target.size()) * ratio).toSize();
    const bool asIs = deviceSize == image.size() && image.devicePixelRatio() == ratio;
    // The image already matches the device size and ratio in a painter format, so it is drawn with
    // no copy and no cache use.
    if (asIs && paintsAsIs(image)) {
        painter.drawImage(target.topLeft(), image);
        return;
    }
    // The cached copy is rebuilt only when a different image (cacheKey) or a different device size
    // is asked for. Repaints reuse it.
    if (cache.sourceKey != image.cacheKey() || cache.image.size() != deviceSize) {
        cache.image = forPainting(asIs ? image : scaledNearest(image, deviceSize));
        // With the device ratio set, drawImage at topLeft covers exactly the logical target
        // rectangle.
        cache.image.setDevicePixelRatio(ratio);
        cache.sourceKey = image.cacheKey();
    }
    painter.drawImage(target.topLeft(), cache.image);
}

}  // namespace browser
