// Windows metafiles: an optional placeable header, the 18-byte metafile header, then records of
// a 32-bit length in 16-bit words, a 16-bit function number and 16-bit parameters, most of
// them with y before x.

#include "Document.h"
#include "Player.h"
#include "RecordTable.h"

#include <base/Bytes.h>

#include <cmath>

namespace metafile {
namespace {

// Compared with the file's first 32 bits. When it matches, a 22-byte placeable header comes before
// the metafile header: the 4-byte key, a handle, four bounds, units per inch, and a reserved field
// with a checksum.
constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;

// These are the function numbers stored in each record head. kHandlers lists its entries in this
// numeric order.
enum Function : std::uint16_t {
    kEof = 0x0000,
    kSaveDc = 0x001E,
    kRealizePalette = 0x0035,
    kSetPalEntries = 0x0037,
    kCreatePalette = 0x00F7,
    kSetBkMode = 0x0102,
    kSetMapMode = 0x0103,
    kSetRop2 = 0x0104,
    kSetPolyFillMode = 0x0106,
    kRestoreDc = 0x0127,
    kSelectObject = 0x012D,
    kSetTextAlign = 0x012E,
    kDibCreatePatternBrush = 0x0142,
    kDeleteObject = 0x01F0,
    kCreatePatternBrush = 0x01F9,
    kSetBkColor = 0x0201,
    kSetTextColor = 0x0209,
    kSetWindowOrg = 0x020B,
    kSetWindowExt = 0x020C,
    kSetViewportOrg = 0x020D,
    kSetViewportExt = 0x020E,
    kOffsetWindowOrg = 0x020F,
    kOffsetViewportOrg = 0x0211,
    kLineTo = 0x0213,
    kMoveTo = 0x0214,
    kCreatePenIndirect = 0x02FA,
    kCreateFontIndirect = 0x02FB,
    kCreateBrushIndirect = 0x02FC,
    kPolygon = 0x0324,
    kPolyline = 0x0325,
    kScaleWindowExt = 0x0410,
    kScaleViewportExt = 0x0412,
    kExcludeClipRect = 0x0415,
    kIntersectClipRect = 0x0416,
    kEllipse = 0x0418,
    kRectangle = 0x041B,
    kSetPixel = 0x041F,
    kTextOut = 0x0521,
    kPolyPolygon = 0x0538,
    kRoundRect = 0x061C,
    kPatBlt = 0x061D,
    kCreateRegion = 0x06FF,
    kArc = 0x0817,
    kPie = 0x081A,
    kChord = 0x0830,
    kBitBlt = 0x0922,
    kDibBitBlt = 0x0940,
    kExtTextOut = 0x0A32,
    kStretchBlt = 0x0B23,
    kDibStretchBlt = 0x0B41,
    kStretchDib = 0x0F43,
};

// Only a bad metafile header throws. A bad record later in the file only ends the record list.
[[noreturn]] void invalid() { throw EInvalidMetafile("Metafile is not valid"); }

/// Records that carry no bitmap are three words longer than their parameters, as the high byte
/// of the function number counts them.
bool withoutBitmap(std::uint16_t function, std::uint64_t words) { return words == (function >> 8) + 3u; }

/// Where the DIB starts in the parameters of a bitmap record, or 0 when it has none.
std::size_t dibOffset(std::uint16_t function, std::uint64_t words)
{
    // Each offset is the size of the fixed fields that come before the DIB. For example, DibBitBlt
    // has rop 4, source y and x 4, height and width 4, and destination 4, which makes 16.
    // DibStretchBlt adds 4 for the source size, which makes 20. StretchDib has rop 4, usage 2,
    // source size and position 8, then size and point 8, which makes 22. The pattern brush has two
    // 16-bit fields before its DIB.
    switch (function) {
    case kStretchDib: return 22;
    case kDibStretchBlt: return withoutBitmap(function, words) ? 0 : 20;
    case kDibBitBlt: return withoutBitmap(function, words) ? 0 : 16;
    case kDibCreatePatternBrush: return 4;
    default: return 0;
    }
}

// Reads the signed y and then x, the order most of these records store a point in, and returns the
// point as (x, y).
QPointF pointYX(ByteReader& r)
{
    const double y = r.i16();
    const double x = r.i16();
    return {x, y};
}

/// Rectangles are stored bottom, right, top, left.
QRectF rectBRTL(ByteReader& r)
{
    // Declarators are initialised in order, so the four reads follow the stored order. Callers
    // check r.ok() before they use the result.
    const double bottom = r.i16(), right = r.i16(), top = r.i16(), left = r.i16();
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

// Unlike most records, these points are stored x before y, 4 bytes each. The length check comes
// first, so a large count from the file never resizes the vector beyond what the record holds.
bool readPoints(ByteReader& r, std::size_t count, std::vector<QPointF>& points)
{
    if (r.remaining() < count * 4)
        return false;
    points.resize(count);
    for (auto& p : points) {
        // x is read in its own statement because the order in which constructor arguments are
        // evaluated is unspecified.
        const double x = r.i16();
        p = QPointF(x, r.i16());
    }
    return true;
}

// These are readers for valueRecord. Each takes an unsigned 16-bit field, or a 32-bit colour
// reference, in the type the setter wants.
int readInt(ByteReader& r) { return r.u16(); }
std::uint32_t readU32(ByteReader& r) { return r.u16(); }
QColor readColor(ByteReader& r) { return colorFromRef(r.u32()); }

void restoreDc(const Document&, const Record&, ByteReader& r, Player& p)
{
    // The value is read signed and passed through, so the player sees negative values as written.
    const int which = r.i16();
    if (r.ok())
        p.restoreDc(which);
}

void scaleWindowExt(const Document&, const Record&, ByteReader& r, Player& p)
{
    // The values are stored as y denominator, y numerator, x denominator, x numerator. The player
    // gets them as x first, numerator before denominator.
    const double yDenom = r.i16(), yNum = r.i16(), xDenom = r.i16(), xNum = r.i16();
    if (r.ok())
        p.scaleWindowExt(xNum, xDenom, yNum, yDenom);
}

void createPenIndirect(const Document&, const Record&, ByteReader& r, Player& p)
{
    Pen pen;
    pen.style = r.u16();
    // Only the magnitude of the width is kept. The 16-bit field after it is read and discarded.
    pen.width = std::abs(double(r.i16()));
    r.i16();
    pen.color = colorFromRef(r.u32());
    // Creating an object even for a short record keeps the object numbers that later SelectObject
    // and DeleteObject records use in line.
    if (r.ok())
        p.createObject(pen);
    else
        p.createObject(OtherObject{});  // the slot is taken all the same
}

void createBrushIndirect(const Document&, const Record&, ByteReader& r, Player& p)
{
    Brush brush;
    brush.style = r.u16();
    brush.color = colorFromRef(r.u32());
    brush.hatch = r.u16();
    // Every style other than null and hatched, patterns included, is drawn solid. A short record
    // still yields a brush built from whatever values were read.
    if (brush.style != gdi::kBsNull && brush.style != gdi::kBsHatched)
        brush.style = gdi::kBsSolid;
    p.createObject(brush);
}

void createFontIndirect(const Document&, const Record&, ByteReader& r, Player& p)
{
    Font font;
    font.height = r.i16();
    font.width = r.i16();
    font.escapement = r.i16();
    r.i16();  // orientation
    font.weight = r.i16();
    font.italic = r.u8();
    font.underline = r.u8();
    font.strikeOut = r.u8();
    font.charset = r.u8();
    r.skip(4);  // precision, quality, pitch and family
    // The face is read only when the fixed fields were all present. It runs up to 32 bytes and
    // ends at the first zero or at the record's end, and it is decoded with the font's own
    // charset.
    if (r.ok()) {
        const auto face = r.bytes(std::min<std::size_t>(r.remaining(), 32));
        std::size_t length = 0;
        while (length < face.size() && face[length] != 0)
            ++length;
        font.face = decodeAnsi(face.first(length), font.charset);
    }
    p.createObject(font);
}

// The DIB was decoded by loadWmf and kept with the record, so no parameters are read here. When
// that decode failed, the record yields a solid black brush.
void dibCreatePatternBrush(const Document& doc, const Record& rec, ByteReader&, Player& p)
{
    Brush brush;
    brush.style = gdi::kBsDibPattern;
    brush.color = Qt::black;
    if (const Dib* dib = doc.bitmap(rec))
        brush.pattern = dib->image;
    else
        brush.style = gdi::kBsSolid;
    p.createObject(brush);
}

void createPatternBrush(const Document&, const Record&, ByteReader&, Player& p)
{
    // Device-dependent pattern bitmaps are not decoded; a grey keeps the area visible.
    Brush brush;
    brush.color = Qt::gray;
    p.createObject(brush);
}

/// Palettes and regions.
void createOtherObject(const Document&, const Record&, ByteReader&, Player& p) { p.createObject(OtherObject{}); }

void roundRect(const Document&, const Record&, ByteReader& r, Player& p)
{
    // The corner height and width come before the box.
    const double height = r.i16(), width = r.i16();
    const QRectF box = rectBRTL(r);
    if (r.ok())
        p.roundRect(box, QSizeF(width, height));
}

template <ArcShape shape>
void arc(const Document&, const Record&, ByteReader& r, Player& p)
{
    // The end point is stored before the start point, both y first, followed by the bounding box.
    const QPointF end = pointYX(r), start = pointYX(r);
    const QRectF box = rectBRTL(r);
    if (r.ok())
        p.arc(box, start, end, shape);
}

template <void (Player::*draw)(std::span<const QPointF>)>
void poly(const Document&, const Record&, ByteReader& r, Player& p)
{
    // This handler serves both Polygon and Polyline. A count larger than the record holds draws
    // nothing.
    const std::size_t count = r.u16();
    std::vector<QPointF> points;
    if (r.ok() && readPoints(r, count, points))
        (p.*draw)(points);
}

void polyPolygon(const Document&, const Record&, ByteReader& r, Player& p)
{
    // The layout is a polygon count, then one 16-bit point count per polygon, then every point
    // back to back. For example, counts {3, 4} give a total of 7, which needs 28 bytes of points,
    // split into points 0–2 and 3–6.
    const std::size_t polygons = r.u16();
    // Checking that the counts fit before allocating keeps a huge polygon count from sizing the
    // vector.
    if (!r.ok() || r.remaining() < polygons * 2)
        return;
    std::vector<std::size_t> counts(polygons);
    std::size_t total = 0;
    for (auto& c : counts)
        total += c = r.u16();
    std::vector<QPointF> points;
    if (!readPoints(r, total, points))
        return;
    std::vector<std::vector<QPointF>> shapes;
    std::size_t at = 0;
    for (std::size_t c : counts) {
        // The sum of at and c never exceeds total, so both iterators stay inside points.
        shapes.emplace_back(points.begin() + std::ptrdiff_t(at), points.begin() + std::ptrdiff_t(at + c));
        at += c;
    }
    p.polyPolygon(shapes);
}

void setPixel(const Document&, const Record&, ByteReader& r, Player& p)
{
    // The colour is stored before the point.
    const auto color = r.u32();
    const QPointF at = pointYX(r);
    if (r.ok())
        p.setPixel(at, colorFromRef(color));
}

void textOut(const Document&, const Record&, ByteReader& r, Player& p)
{
    const std::size_t length = r.u16();
    const auto bytes = r.bytes(length);
    // The string is padded to an even length so the point after it stays word-aligned. A length of
    // 5 skips one byte.
    r.skip(length & 1);
    const QPointF at = pointYX(r);
    if (r.ok())
        p.text(at, decodeAnsi(bytes, p.fontCharset()), {}, 0, std::nullopt);
}

void extTextOut(const Document&, const Record&, ByteReader& r, Player& p)
{
    const QPointF at = pointYX(r);
    const std::size_t length = r.u16();
    const std::uint32_t options = r.u16();
    std::optional<QRectF> box;
    // The rectangle is stored left, top, right, bottom, unlike rectBRTL. It is present only when
    // the opaque or clipped option bit is set.
    if (options & (gdi::kEtoOpaque | gdi::kEtoClipped)) {
        const double left = r.i16(), top = r.i16(), right = r.i16(), bottom = r.i16();
        box = QRectF(QPointF(left, top), QPointF(right, bottom));
    }
    const auto bytes = r.bytes(length);
    r.skip(length & 1);
    if (!r.ok())
        return;
    std::vector<double> dx;
    // The advance array is optional. When the record lacks a 16-bit advance for every byte, dx
    // stays empty.
    if (r.remaining() >= length * 2) {
        dx.resize(length);
        for (double& d : dx)
            d = r.i16();
    }
    p.text(at, decodeAnsi(bytes, p.fontCharset()), dx, options, box);
}

void patBlt(const Document&, const Record&, ByteReader& r, Player& p)
{
    const std::uint32_t rop = r.u32();
    const double height = r.i16(), width = r.i16();
    const QPointF at = pointYX(r);
    if (r.ok())
        p.bitmap(QImage(), QRectF(at, QSizeF(width, height)), {}, rop);
}

/// BitBlt, StretchBlt and their DIB forms: the stretching forms carry the source size, the
/// others copy at the destination's size.
void blt(const Document& doc, const Record& rec, ByteReader& r, Player& p)
{
    const bool stretch = rec.type == kStretchBlt || rec.type == kDibStretchBlt;
    const std::uint32_t rop = r.u32();
    double srcHeight = 0, srcWidth = 0;
    if (stretch) {
        srcHeight = r.i16();
        srcWidth = r.i16();
    }
    const double ySrc = r.i16(), xSrc = r.i16();
    // This recovers the record's word count, since rec.length leaves out the 6-byte head. For
    // example, a BitBlt with 18 bytes of parameters gives (18 + 6) / 2 = 12 = 0x09 + 3 words, so
    // it carries no bitmap.
    const std::uint64_t words = (std::uint64_t(rec.length) + 6) / 2;
    const bool plain = withoutBitmap(std::uint16_t(rec.type), words);
    // A record without a bitmap has one extra 16-bit field here, which is read and discarded.
    if (plain)
        r.u16();
    const double height = r.i16(), width = r.i16();
    const QPointF at = pointYX(r);
    if (!r.ok())
        return;
    if (!stretch) {
        srcWidth = width;
        srcHeight = height;
    }
    const QRectF dest(at, QSizeF(width, height));
    // A record whose DIB failed to decode at load time draws nothing.
    if (plain)
        p.bitmap(QImage(), dest, {}, rop);
    else if (const Dib* dib = doc.bitmap(rec))
        p.bitmap(dib->image, dest, QRectF(xSrc, ySrc, srcWidth, srcHeight), rop);
}

void stretchDib(const Document& doc, const Record& rec, ByteReader& r, Player& p)
{
    const std::uint32_t rop = r.u32();
    r.u16();  // colour usage, applied when the bitmap was decoded
    const double srcHeight = r.i16(), srcWidth = r.i16(), ySrc = r.i16(), xSrc = r.i16();
    const double height = r.i16(), width = r.i16();
    const QPointF at = pointYX(r);
    const Dib* dib = doc.bitmap(rec);
    if (!r.ok() || !dib)
        return;
    // Source rows count from the bottom of a bottom-up bitmap.
    const double top = dib->bottomUp ? dib->image.height() - ySrc - srcHeight : ySrc;
    p.bitmap(dib->image, QRectF(at, QSizeF(width, height)), QRectF(xSrc, top, srcWidth, srcHeight), rop);
}

// By function number. The target is the viewport: viewport records would move the picture off
// the place it was asked to fill, so they are left without effect, as are palettes, regions,
// escapes and the rest.
constexpr HandlerEntry kHandlers[] = {
    {kSaveDc, bareRecord<&Player::saveDc>},
    {kCreatePalette, createOtherObject},
    {kSetBkMode, valueRecord<readInt, &Player::setBkMode>},
    {kSetMapMode, valueRecord<readInt, &Player::setMapMode>},
    {kSetRop2, valueRecord<readInt, &Player::setRop2>},
    {kSetPolyFillMode, valueRecord<readInt, &Player::setPolyFillMode>},
    {kRestoreDc, restoreDc},
    {kSelectObject, valueRecord<readU32, &Player::selectObject>},
    {kSetTextAlign, valueRecord<readU32, &Player::setTextAlign>},
    {kDibCreatePatternBrush, dibCreatePatternBrush},
    {kDeleteObject, valueRecord<readU32, &Player::deleteObject>},
    {kCreatePatternBrush, createPatternBrush},
    {kSetBkColor, valueRecord<readColor, &Player::setBkColor>},
    {kSetTextColor, valueRecord<readColor, &Player::setTextColor>},
    {kSetWindowOrg, valueRecord<pointYX, &Player::setWindowOrg>},
    {kSetWindowExt, valueRecord<pointYX, &Player::setWindowExt>},
    {kOffsetWindowOrg, valueRecord<pointYX, &Player::offsetWindowOrg>},
    {kLineTo, valueRecord<pointYX, &Player::lineTo>},
    {kMoveTo, valueRecord<pointYX, &Player::moveTo>},
    {kCreatePenIndirect, createPenIndirect},
    {kCreateFontIndirect, createFontIndirect},
    {kCreateBrushIndirect, createBrushIndirect},
    {kPolygon, poly<&Player::polygon>},
    {kPolyline, poly<&Player::polyline>},
    {kScaleWindowExt, scaleWindowExt},
    {kExcludeClipRect, valueRecord<rectBRTL, &Player::excludeClipRect>},
    {kIntersectClipRect, valueRecord<rectBRTL, &Player::intersectClipRect>},
    {kEllipse, valueRecord<rectBRTL, &Player::ellipse>},
    {kRectangle, valueRecord<rectBRTL, &Player::rectangle>},
    {kSetPixel, setPixel},
    {kTextOut, textOut},
    {kPolyPolygon, polyPolygon},
    {kRoundRect, roundRect},
    {kPatBlt, patBlt},
    {kCreateRegion, createOtherObject},
    {kArc, arc<ArcShape::Arc>},
    {kPie, arc<ArcShape::Pie>},
    {kChord, arc<ArcShape::Chord>},
    {kBitBlt, blt},
    {kDibBitBlt, blt},
    {kExtTextOut, extTextOut},
    {kStretchBlt, blt},
    {kDibStretchBlt, blt},
    {kStretchDib, stretchDib},
};
// findHandler does a binary search on this table, so an entry added out of order or twice stops
// the build instead of going unfound.
static_assert(strictlyAscending(kHandlers));

}  // namespace

Document loadWmf(std::span<const std::uint8_t> bytes)
{
    Document doc;
    doc.kind = Metafile::Kind::Wmf;
    ByteReader r(bytes);

    QRectF placeable;
    double unitsPerInch = 0;
    // A separate reader peeks at the key, so r stays at offset 0 when there is no placeable
    // header.
    if (bytes.size() >= 4 && ByteReader(bytes).u32() == kPlaceableKey) {
        r.skip(6);  // key, handle
        const double left = r.i16(), top = r.i16(), right = r.i16(), bottom = r.i16();
        unitsPerInch = r.u16();
        r.skip(6);  // reserved, checksum: writers often get the checksum wrong, so it is not checked
        placeable = QRectF(QPointF(left, top), QPointF(right, bottom));
    }
    const std::uint16_t type = r.u16(), headerWords = r.u16(), version = r.u16();
    r.skip(12);  // size, object count, largest record, unused
    if (!r.ok() || (type != 1 && type != 2) || headerWords != 9 || (version != 0x0100 && version != 0x0300))
        invalid();

    // The document keeps its own copy of the bytes. Records hold offsets into that copy, which
    // doc.params and doc.bitmap use.
    doc.bytes.assign(bytes.begin(), bytes.end());
    // One budget is shared by every DIB in the file, so all of the decoded bitmaps together stay
    // within kMaxBitmapBytes.
    BitmapBudget budget(kMaxBitmapBytes);
    // A record whose length is impossible ends the list: what came before it still plays.
    std::size_t offset = r.position();
    bool windowExtSet = false;
    QPointF windowExt;
    while (bytes.size() - offset >= 6 && doc.records.size() < kMaxRecords) {
        ByteReader head(bytes.subspan(offset, 6));
        // The length counts 16-bit words and includes the 6-byte head, so a record of 3 words has
        // no parameters.
        const std::uint64_t words = head.u32();
        const std::uint16_t function = head.u16();
        // words comes from 32 bits and is held in 64, so doubling it cannot overflow.
        const std::uint64_t length = words * 2;
        // The end-of-file record stops the loop and is not kept.
        if (length < 6 || length > bytes.size() - offset || function == kEof)
            break;
        Record rec{function, std::uint32_t(offset + 6), std::uint32_t(length - 6), -1};
        // The check at < rec.length requires at least one byte of DIB after the fixed fields.
        if (const std::size_t at = dibOffset(function, words); at != 0 && at < rec.length) {
            ColorUsage usage = ColorUsage::Rgb;
            // Only these two functions carry a colour-usage field: after the 4-byte rop for
            // StretchDib, and after the first 16-bit field for the pattern brush. A value of 1
            // selects palette indexes.
            if (function == kStretchDib || function == kDibCreatePatternBrush) {
                ByteReader fields(doc.params(rec));
                fields.skip(function == kStretchDib ? 4 : 2);
                if (fields.u16() == 1)
                    usage = ColorUsage::PaletteIndexes;
            }
            doc.keepBitmap(rec, decodePackedDib(doc.params(rec).subspan(at), usage, budget));
        }
        // Only the first window extent with both components nonzero is kept, for the picture's
        // size below. A zero component would give an empty picture.
        if (function == kSetWindowExt && !windowExtSet) {
            ByteReader ext(doc.params(rec));
            const QPointF e = pointYX(ext);
            if (ext.ok() && e.x() != 0 && e.y() != 0) {
                windowExtSet = true;
                windowExt = e;
            }
        }
        doc.records.push_back(rec);
        offset += std::size_t(length);
    }

    // The picture's size: the placeable header's box at its resolution, else the first window
    // extent (one unit a pixel), else the bounds of what the records draw.
    QSizeF size;
    if (unitsPerInch > 0 && placeable.width() != 0 && placeable.height() != 0) {
        doc.frame = placeable;
        // At 96 pixels to the inch, a box 1440 by 720 at 1440 units per inch gives 96 by 48. abs
        // keeps a reversed box positive, while the frame keeps its signs.
        size = QSizeF(std::abs(placeable.width()), std::abs(placeable.height())) * 96 / unitsPerInch;
    } else if (windowExtSet) {
        doc.frame = QRectF(0, 0, windowExt.x(), windowExt.y());
        size = QSizeF(std::abs(windowExt.x()), std::abs(windowExt.y()));
    } else {
        QRectF bounds;
        {
            // A throwaway player, passed null and unit rectangles, plays the records only to
            // collect the bounds of what they draw. The inner block destroys it before the bounds
            // are used.
            Player measure = Player::forWmf(nullptr, QRectF(0, 0, 1, 1), QRectF(0, 0, 1, 1));
            playWmf(doc, measure);
            bounds = measure.bounds();
        }
        // When nothing with an area is drawn, both the size and the frame are left as they were
        // default-constructed.
        if (bounds.width() > 0 && bounds.height() > 0) {
            doc.frame = bounds;
            size = bounds.size();
        }
    }
    doc.setSize(size);
    return doc;
}

// loadWmf also calls this to measure, so measuring and drawing go through the same handler table.
void playWmf(const Document& doc, Player& player) { playRecords(doc, player, kHandlers); }

}  // namespace metafile
