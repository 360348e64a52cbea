#pragma once

#include <imaging/TBitmap.h>

#include <QImage>
#include <QSize>

class QPainter;
class QRect;

/// The one place where our pixel buffers meet QImage.
namespace browser {

/// A QImage over the bitmap's own pixels when its rows lie one after another (no copy), else a
/// copy: Format_RGB888 for 24-bit, Format_Indexed8 with the palette as colour table for 8-bit.
/// The image keeps the pixels alive, and writing to the bitmap afterwards unshares them, so the
/// image never changes. Null for an empty bitmap.
QImage toQImage(const TBitmap& bitmap);

/// A 24-bit bitmap of the image's colours; alpha is dropped, as a plain bitmap has none.
TBitmap toBitmap(const QImage& image);

/// Nearest-neighbour scaling: each result pixel is the source pixel under its centre, so rows
/// and columns are dropped or repeated and no colour is ever blended.
///   400 columns into 170: result column x takes source column (2x + 1) * 400 / 340
QImage scaledNearest(const QImage& image, QSize size);

/// The image as the raster engine copies it to a window without help: Format_RGB32 for an
/// opaque image, Format_ARGB32_Premultiplied for one with alpha (blended in one pass). Qt 6.4
/// hands other formats' painting, and its own conversion of a large image, to its thread pool
/// and waits for it, which never comes where no thread can be started (a process limit); so the
/// pictures' own formats, RGB888 and Indexed8, are converted here on the caller's thread. Same
/// pixels as Qt's conversion.
QImage forPainting(const QImage& image);

/// The last scaled copy drawn, kept for repaints of the same image at the same size.
struct ScaledCache {
    qint64 sourceKey = 0;
    QImage image;
};

/// Draws `image` filling `target` (at the device's resolution) through scaledNearest and
/// forPainting, so that the paint itself is a copy.
void drawStretched(QPainter& painter, const QRect& target, const QImage& image,
                   ScaledCache& cache);

}  // namespace browser
