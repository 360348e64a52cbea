// Enhanced metafiles: records of a 32-bit type and a 32-bit length in bytes, the first being the
// header with the picture frame in 0.01 mm and the reference device's size.

#include "Document.h"
#include "Player.h"
#include "RecordTable.h"

#include <base/Bytes.h>

#include <cmath>

namespace metafile {
namespace {

constexpr std::uint32_t kSignature = 0x464D4520;  // " EMF"

enum Type : std::uint32_t {
    kHeader = 1, kPolyBezier = 2, kPolygon = 3, kPolyline = 4, kPolyBezierTo = 5, kPolylineTo = 6,
    kPolyPolyline = 7, kPolyPolygon = 8, kSetWindowExtEx = 9, kSetWindowOrgEx = 10, kSetViewportExtEx = 11,
    kSetViewportOrgEx = 12, kEof = 14, kSetPixelV = 15, kSetMapMode = 17, kSetBkMode = 18,
    kSetPolyFillMode = 19, kSetRop2 = 20, kSetTextAlign = 22, kSetTextColor = 24, kSetBkColor = 25,
    kMoveToEx = 27, kExcludeClipRect = 29, kIntersectClipRect = 30, kScaleViewportExtEx = 31,
    kScaleWindowExtEx = 32, kSaveDc = 33, kRestoreDc = 34, kSetWorldTransform = 35,
    kModifyWorldTransform = 36, kSelectObject = 37, kCreatePen = 38, kCreateBrushIndirect = 39,
    kDeleteObject = 40, kAngleArc = 41, kEllipse = 42, kRectangle = 43, kRoundRect = 44, kArc = 45,
    kChord = 46, kPie = 47, kCreatePalette = 49, kLineTo = 54, kArcTo = 55, kSetArcDirection = 57,
    kBeginPath = 59, kEndPath = 60, kCloseFigure = 61, kFillPath = 62, kStrokeAndFillPath = 63,
    kStrokePath = 64, kSelectClipPath = 67, kAbortPath = 68, kExtSelectClipRgn = 75, kBitBlt = 76,
    kStretchBlt = 77, kSetDiBitsToDevice = 80, kStretchDiBits = 81, kExtCreateFontIndirectW = 82,
    kExtTextOutA = 83, kExtTextOutW = 84, kPolyBezier16 = 85, kPolygon16 = 86, kPolyline16 = 87,
    kPolyBezierTo16 = 88, kPolylineTo16 = 89, kPolyPolyline16 = 90, kPolyPolygon16 = 91,
    kCreateMonoBrush = 93, kCreateDibPatternBrushPt = 94, kExtCreatePen = 95, kAlphaBlend = 114,
};

constexpr std::uint32_t kEtoPdy = 0x2000;
constexpr std::uint32_t kGmAdvanced = 2;

[[noreturn]] void invalid() { throw EInvalidMetafile("Metafile is not valid"); }

/// The whole record, its type and length included: bitmap and text offsets count from there.
std::span<const std::uint8_t> whole(const Document& doc, const Record& rec)
{
    // Taking 8 back from the record's offset recovers its type and length fields, because loadEmf
    // stores each offset 8 past the record's start. For example, a record at byte 100 of length 40
    // has offset 108 and length 32, and this gives bytes 100 to 139.
    return {doc.bytes.data() + rec.offset - 8, std::size_t(rec.length) + 8};
}

/// A part of the record by offset and length, or empty when it does not lie inside.
std::span<const std::uint8_t> part(std::span<const std::uint8_t> record, std::uint64_t offset, std::uint64_t size)
{
    // Subtracting from the record's size, rather than adding offset and size, keeps values taken
    // from the file from wrapping around. A size of zero gives an empty span, which callers read
    // as absent: an ExtTextOut with no characters draws nothing.
    if (offset > record.size() || size > record.size() - offset)
        return {};
    return record.subspan(std::size_t(offset), std::size_t(size));
}

QPointF point32(ByteReader& r)
{
    // Reading x into a local first keeps the file's x-then-y order plain to see, since each read
    // advances the reader.
    const double x = r.i32();
    return {x, double(r.i32())};
}

QPointF point16(ByteReader& r)
{
    const double x = r.i16();
    return {x, double(r.i16())};
}

/// Rectangles are left, top, right, bottom.
QRectF rect32(ByteReader& r)
{
    // The comma-separated declarators are read in order. The two corners make right minus left the
    // width: 10, 20, 110, 70 gives a 100 by 50 rectangle at (10, 20).
    const double left = r.i32(), top = r.i32(), right = r.i32(), bottom = r.i32();
    return QRectF(QPointF(left, top), QPointF(right, bottom));
}

QTransform xform(ByteReader& r)
{
    // The six floats come in QTransform's argument order: the 2x2 matrix row by row, then the
    // translation.
    const double m11 = r.f32(), m12 = r.f32(), m21 = r.f32(), m22 = r.f32(), dx = r.f32(), dy = r.f32();
    return QTransform(m11, m12, m21, m22, dx, dy);
}

bool readPoints(ByteReader& r, std::uint64_t count, bool wide, std::vector<QPointF>& points)
{
    // Dividing the bytes left by the point size, instead of multiplying the count, stops a huge
    // count from overflowing or making resize allocate more than the record holds. With 100 bytes
    // left and 32-bit points, 12 points pass and 13 are refused.
    if (count > r.remaining() / (wide ? 8 : 4))
        return false;
    points.resize(std::size_t(count));
    for (auto& p : points)
        p = wide ? point32(r) : point16(r);
    return r.ok();
}

void playText(const Document& doc, const Record& rec, Player& p, bool wide)
{
    // The fields are read from the record's parameters: bounds, graphics mode, the two scales,
    // then the text block with its reference point, count, string offset, options, box and spacing
    // offset.
    ByteReader r(doc.params(rec));
    r.skip(16);  // bounds
    const std::uint32_t graphicsMode = r.u32();
    r.skip(8);  // scales
    const QPointF reference = point32(r);
    const std::uint64_t count = r.u32();
    const std::uint32_t offString = r.u32();
    const std::uint32_t options = r.u32();
    const QRectF box = rect32(r);
    const std::uint32_t offDx = r.u32();
    if (!r.ok())
        return;
    // The string and spacing offsets count from the record's start, so both are cut from whole()
    // and not from params().
    const auto record = whole(doc, rec);
    const auto chars = part(record, offString, count * (wide ? 2 : 1));
    if (chars.empty())
        return;
    QString text;
    // Each UTF-16 unit becomes one QChar, so a surrogate pair arrives as two units. ANSI text is
    // decoded with the charset of the player's current font.
    if (wide) {
        ByteReader units(chars);
        text.reserve(qsizetype(count));
        for (std::uint64_t i = 0; i < count; ++i)
            text.append(QChar(units.u16()));
    } else {
        text = decodeAnsi(chars, p.fontCharset());
    }
    // With ETO_PDY the spacing holds x and y advances in pairs.
    const std::uint64_t stride = (options & kEtoPdy) ? 8 : 4;
    std::vector<double> dx;
    // Spacing is used only when its offset is non-zero and the whole array lies inside the record;
    // otherwise dx stays empty. With ETO_PDY and 3 characters the span is 24 bytes, and dx takes
    // the x advances at bytes 0, 8 and 16.
    if (const auto spacing = part(record, offDx, count * stride); !spacing.empty() && offDx != 0) {
        ByteReader d(spacing);
        dx.resize(std::size_t(count));
        for (double& v : dx) {
            v = d.i32();
            d.skip(stride - 4);
        }
    }
    // The box reaches the player only when the options ask for it to be filled or clipped.
    std::optional<QRectF> clip;
    if (options & (gdi::kEtoOpaque | gdi::kEtoClipped))
        clip = box;
    p.text(reference, text, dx, options, clip, graphicsMode == kGmAdvanced);
}

// Values read as 32-bit fields and handed to the player by the valueRecord entries of kHandlers.
// readClockwise gives true for 2 alone; any other value gives false.
std::int32_t readInt(ByteReader& r) { return int(r.u32()); }
std::uint32_t readU32(ByteReader& r) { return r.u32(); }
QColor readColor(ByteReader& r) { return colorFromRef(r.u32()); }
bool readClockwise(ByteReader& r) { return r.u32() == 2; }

// One template serves the 32-bit and 16-bit point records: `wide` picks the point size, and `draw`
// picks the player call.
template <bool wide, void (Player::*draw)(std::span<const QPointF>)>
void poly(const Document&, const Record&, ByteReader& r, Player& p)
{
    r.skip(16);  // bounds
    const std::uint64_t count = r.u32();
    std::vector<QPointF> points;
    if (r.ok() && readPoints(r, count, wide, points))
        (p.*draw)(points);
}

// Counts for each polygon come before the points. `polygons` is checked against the bytes left
// before the counts vector is sized.
template <bool wide, void (Player::*draw)(const std::vector<std::vector<QPointF>>&)>
void polyPoly(const Document&, const Record&, ByteReader& r, Player& p)
{
    r.skip(16);  // bounds
    const std::uint64_t polygons = r.u32();
    const std::uint64_t total = r.u32();
    if (!r.ok() || polygons > r.remaining() / 4)
        return;
    std::vector<std::uint64_t> counts(static_cast<std::size_t>(polygons));
    std::uint64_t sum = 0;
    for (auto& c : counts)
        sum += c = r.u32();
    std::vector<QPointF> points;
    // Requiring the counts to sum to `total`, with readPoints having checked `total` against the
    // bytes left, keeps every slice below inside `points`. Counts {3, 4} with total 7 give shapes
    // of 3 and 4 points.
    if (sum != total || !readPoints(r, total, wide, points))
        return;
    std::vector<std::vector<QPointF>> shapes;
    std::size_t at = 0;
    for (std::uint64_t c : counts) {
        shapes.emplace_back(points.begin() + std::ptrdiff_t(at), points.begin() + std::ptrdiff_t(at + c));
        at += std::size_t(c);
    }
    (p.*draw)(shapes);
}

// The four signed values go to the player as read: x numerator, x denominator, y numerator, y
// denominator.
template <void (Player::*scale)(double, double, double, double)>
void scaleExt(const Document&, const Record&, ByteReader& r, Player& p)
{
    const double xNum = r.i32(), xDenom = r.i32(), yNum = r.i32(), yDenom = r.i32();
    if (r.ok())
        (p.*scale)(xNum, xDenom, yNum, yDenom);
}

void modifyWorldTransform(const Document&, const Record&, ByteReader& r, Player& p)
{
    // The matrix comes before the mode, and both must be read before the player sees either.
    const QTransform t = xform(r);
    const auto mode = r.u32();
    if (r.ok())
        p.modifyWorldTransform(t, mode);
}

void restoreDc(const Document&, const Record&, ByteReader& r, Player& p)
{
    // Only relative values from -1 to -65535 reach the player; zero, positive values and anything
    // lower are dropped.
    const std::int32_t which = r.i32();
    if (r.ok() && which < 0 && which > -65536)
        p.restoreDc(which);
}

void createPen(const Document&, const Record&, ByteReader& r, Player& p)
{
    const auto index = r.u32();
    Pen pen;
    // The width is the x of a point, taken as its magnitude. The point's y is read and dropped so
    // the reader lands on the colour.
    pen.style = int(r.u32());
    pen.width = std::abs(double(r.i32()));
    r.i32();
    pen.color = colorFromRef(r.u32());
    if (r.ok())
        p.setObject(index, pen);
}

void extCreatePen(const Document&, const Record&, ByteReader& r, Player& p)
{
    const auto index = r.u32();
    // ExtCreatePen carries the offsets and sizes of a brush bitmap here, before the pen's own
    // fields.
    r.skip(16);  // pattern bitmap of the pen's brush, not used
    const std::uint32_t style = r.u32();
    const std::uint32_t width = r.u32();
    const std::uint32_t brushStyle = r.u32();
    const auto color = r.u32();
    r.u32();  // hatch
    const std::uint32_t styleEntries = r.u32();
    if (!r.ok())
        return;
    Pen pen;
    // The low 16 bits hold the style and pen type; bit 16 makes the pen geometric.
    pen.style = int(style & 0xffff);
    pen.geometric = (style & 0x10000) != 0;  // PS_GEOMETRIC
    pen.width = pen.geometric ? double(width) : 0;  // a cosmetic pen is one pixel
    pen.color = colorFromRef(color);
    // ExtCreatePen takes at most 16 lengths; a pen claiming more draws solid.
    if ((pen.style & 0xf) == gdi::kPsUserStyle && styleEntries <= 16) {
        for (std::uint32_t i = 0; i < styleEntries; ++i)
            pen.userStyle.push_back(double(r.u32()));
        // If the style lengths run past the record, they are all dropped and the pen keeps its
        // user style with no lengths.
        if (!r.ok())
            pen.userStyle.clear();
    }
    // A null brush makes the pen draw nothing, whatever style it was given.
    if (brushStyle == std::uint32_t(gdi::kBsNull))
        pen.style = gdi::kPsNull;
    // Unlike the other object records, the pen is stored even when its style lengths were cut
    // short.
    p.setObject(index, pen);
}

void createBrushIndirect(const Document&, const Record&, ByteReader& r, Player& p)
{
    const auto index = r.u32();
    Brush brush;
    brush.style = int(r.u32());
    brush.color = colorFromRef(r.u32());
    brush.hatch = int(r.u32());
    // Any style but null and hatched, patterned ones included, is stored as a solid brush in the
    // record's colour.
    if (brush.style != gdi::kBsNull && brush.style != gdi::kBsHatched)
        brush.style = gdi::kBsSolid;
    if (r.ok())
        p.setObject(index, brush);
}

/// CreateMonoBrush and CreateDIBPatternBrushPt: the pattern was decoded with the document.
void createPatternBrush(const Document& doc, const Record& rec, ByteReader& r, Player& p)
{
    const auto index = r.u32();
    Brush brush;
    brush.style = gdi::kBsDibPatternPt;
    brush.color = Qt::black;
    // The pattern is the bitmap loadEmf decoded for this record. If none decoded, the brush falls
    // back to solid black.
    if (const Dib* dib = doc.bitmap(rec))
        brush.pattern = dib->image;
    else
        brush.style = gdi::kBsSolid;
    if (r.ok())
        p.setObject(index, brush);
}

void extCreateFontIndirectW(const Document&, const Record&, ByteReader& r, Player& p)
{
    const auto index = r.u32();
    Font font;
    // LOGFONTW fields in order. The four bytes skipped after the charset are its precision,
    // quality and pitch bytes, which are not used here.
    font.height = r.i32();
    font.width = r.i32();
    font.escapement = r.i32();
    r.i32();  // orientation
    font.weight = r.i32();
    font.italic = r.u8();
    font.underline = r.u8();
    font.strikeOut = r.u8();
    font.charset = r.u8();
    r.skip(4);
    if (!r.ok())
        return;
    // The face name is at most 32 UTF-16 units, ending at a NUL or at the end of the record; the
    // font is stored whatever the name's length.
    for (int i = 0; i < 32 && r.remaining() >= 2; ++i) {
        const std::uint16_t unit = r.u16();
        if (unit == 0)
            break;
        font.face.append(QChar(unit));
    }
    p.setObject(index, font);
}

void createPalette(const Document&, const Record&, ByteReader& r, Player& p)
{
    const auto index = r.u32();
    // The palette only fills its slot in the object table, so a later SelectObject or DeleteObject
    // finds the index taken.
    if (r.ok())
        p.setObject(index, OtherObject{});
}

void setPixelV(const Document&, const Record&, ByteReader& r, Player& p)
{
    const QPointF at = point32(r);
    const auto color = r.u32();
    if (r.ok())
        p.setPixel(at, colorFromRef(color));
}

void roundRect(const Document&, const Record&, ByteReader& r, Player& p)
{
    const QRectF box = rect32(r);
    // The two values after the box are the width and height of the corner ellipse.
    const double width = r.i32(), height = r.i32();
    if (r.ok())
        p.roundRect(box, QSizeF(width, height));
}

template <ArcShape shape>
void arc(const Document&, const Record&, ByteReader& r, Player& p)
{
    const QRectF box = rect32(r);
    const QPointF start = point32(r), end = point32(r);
    if (r.ok())
        p.arc(box, start, end, shape);
}

void arcTo(const Document&, const Record&, ByteReader& r, Player& p)
{
    const QRectF box = rect32(r);
    const QPointF start = point32(r), end = point32(r);
    if (r.ok())
        p.arcTo(box, start, end);
}

void angleArc(const Document&, const Record&, ByteReader& r, Player& p)
{
    const QPointF center = point32(r);
    // The radius is unsigned in the record; the start and sweep angles are floats.
    const double radius = r.u32();
    const double start = r.f32(), sweep = r.f32();
    if (r.ok())
        p.angleArc(center, radius, start, sweep);
}

template <bool wide>
void extTextOut(const Document& doc, const Record& rec, ByteReader&, Player& p)
{
    // playText reads the record itself from the document, since it needs offsets from the record's
    // start; the reader passed in is not used.
    playText(doc, rec, p, wide);
}

void extSelectClipRgn(const Document&, const Record&, ByteReader& r, Player& p)
{
    const std::uint32_t size = r.u32();
    const int mode = int(r.u32());
    if (!r.ok())
        return;
    std::vector<QRectF> rects;
    // Region data begins with a 32-byte header: its size and type, the rectangle count, the region
    // size and the bounds. Data shorter than that leaves the list empty, and the mode still goes
    // to the player. Each rectangle takes 16 bytes, so a count of 3 needs 48 bytes left.
    if (size >= 32) {
        r.skip(8);  // header size, type
        const std::uint64_t count = r.u32();
        r.skip(20);  // region size, bounds
        if (!r.ok() || count > r.remaining() / 16)
            return;
        // The rectangles are charged to the player's budget before the list is built.
        p.spend(count);
        for (std::uint64_t i = 0; i < count; ++i)
            rects.push_back(rect32(r));
    }
    p.selectClipRegion(rects, mode);
}

/// BitBlt, StretchBlt and AlphaBlend: the same fields up to the source size the stretching
/// forms add.
void blt(const Document& doc, const Record& rec, ByteReader& r, Player& p)
{
    r.skip(16);
    const double xDest = r.i32(), yDest = r.i32(), width = r.i32(), height = r.i32();
    const std::uint32_t rop = r.u32();
    const double xSrc = r.i32(), ySrc = r.i32();
    r.skip(24 + 4 + 4);  // source transform, background colour, colour usage
    // These are the offset and size of the BITMAPINFO and the offset of the bits. The bitmap was
    // already decoded at load, so only the bits' size is read here.
    r.skip(12);
    const std::uint32_t bitsSize = r.u32();
    double srcWidth = width, srcHeight = height;
    if (rec.type != kBitBlt) {
        srcWidth = r.i32();
        srcHeight = r.i32();
    }
    if (!r.ok())
        return;
    const QRectF dest(xDest, yDest, width, height);
    const Dib* dib = doc.bitmap(rec);
    if (rec.type == kAlphaBlend) {
        // The blend function takes the place of the raster operation: its third byte is the
        // opacity of the whole source.
        if (dib)
            p.bitmap(dib->image, dest, QRectF(xSrc, ySrc, srcWidth, srcHeight), gdi::kSrcCopy,
                     ((rop >> 16) & 0xff) / 255.0);
    } else if (bitsSize == 0 && !dib) {
        // A record with no bits and no decoded bitmap is drawn by its raster operation alone, with
        // a null image. A record whose bits did not decode draws nothing.
        p.bitmap(QImage(), dest, {}, rop);
    } else if (dib) {
        p.bitmap(dib->image, dest, QRectF(xSrc, ySrc, srcWidth, srcHeight), rop);
    }
}

/// StretchDIBits and SetDIBitsToDevice, which copies at the source's size.
void diBits(const Document& doc, const Record& rec, ByteReader& r, Player& p)
{
    r.skip(16);
    const double xDest = r.i32(), yDest = r.i32(), xSrc = r.i32(), ySrc = r.i32();
    const double srcWidth = r.i32(), srcHeight = r.i32();
    r.skip(20);  // bitmap offsets and sizes, colour usage
    // SetDIBitsToDevice has no raster operation or destination size: it copies with SRCCOPY at the
    // source's size.
    std::uint32_t rop = gdi::kSrcCopy;
    double width = srcWidth, height = srcHeight;
    if (rec.type == kStretchDiBits) {
        rop = r.u32();
        width = r.i32();
        height = r.i32();
    }
    const Dib* dib = doc.bitmap(rec);
    if (!r.ok() || !dib)
        return;
    // A bottom-up bitmap counts source rows from its bottom. With an image 100 rows high, ySrc 10
    // and srcHeight 30, the rectangle starts at row 60 of the top-first image.
    const double top = dib->bottomUp ? dib->image.height() - ySrc - srcHeight : ySrc;
    p.bitmap(dib->image, QRectF(xDest, yDest, width, height), QRectF(xSrc, top, srcWidth, srcHeight), rop);
}

// By record type; comments, palettes, colour management and the rest draw nothing here.
constexpr HandlerEntry kHandlers[] = {
    {kPolyBezier, poly<true, &Player::polyBezier>},
    {kPolygon, poly<true, &Player::polygon>},
    {kPolyline, poly<true, &Player::polyline>},
    {kPolyBezierTo, poly<true, &Player::polyBezierTo>},
    {kPolylineTo, poly<true, &Player::polylineTo>},
    {kPolyPolyline, polyPoly<true, &Player::polyPolyline>},
    {kPolyPolygon, polyPoly<true, &Player::polyPolygon>},
    {kSetWindowExtEx, valueRecord<point32, &Player::setWindowExt>},
    {kSetWindowOrgEx, valueRecord<point32, &Player::setWindowOrg>},
    {kSetViewportExtEx, valueRecord<point32, &Player::setViewportExt>},
    {kSetViewportOrgEx, valueRecord<point32, &Player::setViewportOrg>},
    {kSetPixelV, setPixelV},
    {kSetMapMode, valueRecord<readInt, &Player::setMapMode>},
    {kSetBkMode, valueRecord<readInt, &Player::setBkMode>},
    {kSetPolyFillMode, valueRecord<readInt, &Player::setPolyFillMode>},
    {kSetRop2, valueRecord<readInt, &Player::setRop2>},
    {kSetTextAlign, valueRecord<readU32, &Player::setTextAlign>},
    {kSetTextColor, valueRecord<readColor, &Player::setTextColor>},
    {kSetBkColor, valueRecord<readColor, &Player::setBkColor>},
    {kMoveToEx, valueRecord<point32, &Player::moveTo>},
    {kExcludeClipRect, valueRecord<rect32, &Player::excludeClipRect>},
    {kIntersectClipRect, valueRecord<rect32, &Player::intersectClipRect>},
    {kScaleViewportExtEx, scaleExt<&Player::scaleViewportExt>},
    {kScaleWindowExtEx, scaleExt<&Player::scaleWindowExt>},
    {kSaveDc, bareRecord<&Player::saveDc>},
    {kRestoreDc, restoreDc},
    {kSetWorldTransform, valueRecord<xform, &Player::setWorldTransform>},
    {kModifyWorldTransform, modifyWorldTransform},
    {kSelectObject, valueRecord<readU32, &Player::selectObject>},
    {kCreatePen, createPen},
    {kCreateBrushIndirect, createBrushIndirect},
    {kDeleteObject, valueRecord<readU32, &Player::deleteObject>},
    {kAngleArc, angleArc},
    {kEllipse, valueRecord<rect32, &Player::ellipse>},
    {kRectangle, valueRecord<rect32, &Player::rectangle>},
    {kRoundRect, roundRect},
    {kArc, arc<ArcShape::Arc>},
    {kChord, arc<ArcShape::Chord>},
    {kPie, arc<ArcShape::Pie>},
    {kCreatePalette, createPalette},
    {kLineTo, valueRecord<point32, &Player::lineTo>},
    {kArcTo, arcTo},
    {kSetArcDirection, valueRecord<readClockwise, &Player::setArcDirection>},
    {kBeginPath, bareRecord<&Player::beginPath>},
    {kEndPath, bareRecord<&Player::endPath>},
    {kCloseFigure, bareRecord<&Player::closeFigure>},
    {kFillPath, bareRecord<&Player::fillPath>},
    {kStrokeAndFillPath, bareRecord<&Player::strokeAndFillPath>},
    {kStrokePath, bareRecord<&Player::strokePath>},
    {kSelectClipPath, valueRecord<readInt, &Player::selectClipPath>},
    {kAbortPath, bareRecord<&Player::abortPath>},
    {kExtSelectClipRgn, extSelectClipRgn},
    {kBitBlt, blt},
    {kStretchBlt, blt},
    {kSetDiBitsToDevice, diBits},
    {kStretchDiBits, diBits},
    {kExtCreateFontIndirectW, extCreateFontIndirectW},
    {kExtTextOutA, extTextOut<false>},
    {kExtTextOutW, extTextOut<true>},
    {kPolyBezier16, poly<false, &Player::polyBezier>},
    {kPolygon16, poly<false, &Player::polygon>},
    {kPolyline16, poly<false, &Player::polyline>},
    {kPolyBezierTo16, poly<false, &Player::polyBezierTo>},
    {kPolylineTo16, poly<false, &Player::polylineTo>},
    {kPolyPolyline16, polyPoly<false, &Player::polyPolyline>},
    {kPolyPolygon16, polyPoly<false, &Player::polyPolygon>},
    {kCreateMonoBrush, createPatternBrush},
    {kCreateDibPatternBrushPt, createPatternBrush},
    {kExtCreatePen, extCreatePen},
    {kAlphaBlend, blt},
};
// This fails the build when an entry is added out of type order.
static_assert(strictlyAscending(kHandlers));

/// Where a bitmap record keeps its colour usage and the offsets and sizes of its BITMAPINFO and
/// bits, counted from the record's start; 0 for records without one.
std::size_t bitmapFields(std::uint32_t type)
{
    // Offsets from the record's start, type and length included. For BitBlt, the 8 header bytes
    // are followed by bounds, destination, raster operation, source origin, transform and
    // background colour, which together end at 80. A non-zero result also tells loadEmf that the
    // record carries a bitmap.
    switch (type) {
    case kBitBlt: case kStretchBlt: case kAlphaBlend: return 80;
    case kStretchDiBits: case kSetDiBitsToDevice: return 48;
    case kCreateMonoBrush: case kCreateDibPatternBrushPt: return 12;
    default: return 0;
    }
}

Dib decodeRecordBitmap(std::span<const std::uint8_t> record, std::uint32_t type, BitmapBudget& budget)
{
    const std::size_t at = bitmapFields(type);
    ByteReader r(record);
    r.skip(at);
    std::uint32_t usage = 0;
    // The blt and brush records keep the colour usage before the four offset and size fields; the
    // DIB records keep it after them.
    if (type != kStretchDiBits && type != kSetDiBitsToDevice)
        usage = r.u32();
    const std::uint32_t offInfo = r.u32(), infoSize = r.u32(), offBits = r.u32(), bitsSize = r.u32();
    if (type == kStretchDiBits || type == kSetDiBitsToDevice)
        usage = r.u32();
    // A zero-sized BITMAPINFO means no bitmap. Bits lying outside the record reach decodeDib as an
    // empty span, and it gives a null image when rows are missing.
    if (!r.ok() || infoSize == 0)
        return {};
    const auto info = part(record, offInfo, infoSize);
    const auto bits = part(record, offBits, bitsSize);
    if (info.empty())
        return {};
    // AC_SRC_ALPHA in the blend function: the source carries premultiplied alpha.
    const bool alpha = type == kAlphaBlend && part(record, 43, 1).size() == 1 && part(record, 43, 1)[0] == 1;
    return decodeDib(info, bits, usage == 1 ? ColorUsage::PaletteIndexes : ColorUsage::Rgb, budget,
                     alpha ? Alpha::Premultiplied : Alpha::Ignored);
}

}  // namespace

Document loadEmf(std::span<const std::uint8_t> bytes)
{
    Document doc;
    doc.kind = Metafile::Kind::Emf;
    ByteReader r(bytes);
    const std::uint32_t type = r.u32();
    const std::uint32_t headerSize = r.u32();
    const QRectF bounds = rect32(r);
    const QRectF frame = rect32(r);
    const std::uint32_t signature = r.u32();
    r.skip(4 + 4 + 4 + 2 + 2 + 4 + 4 + 4);  // version, bytes, records, handles, description, palette
    const double deviceWidth = r.i32(), deviceHeight = r.i32();
    const double millimetresWide = r.i32(), millimetresHigh = r.i32();
    // Everything up to the reference device's size in millimetres ends at byte 88, so a shorter
    // header is refused, as is one longer than the file.
    if (!r.ok() || type != kHeader || signature != kSignature || headerSize < 88 || headerSize > bytes.size())
        invalid();

    // The reference device's resolution, when the header gives a believable one.
    auto resolution = [](double pixels, double millimetres) {
        // For example, 1920 pixels over 508 mm gives about 3.78 per mm. Zero or negative
        // millimetres, or a result outside 0.01 to 1000, falls back to 96 dpi, which is 96 / 25.4.
        const double perMm = millimetres > 0 ? pixels / millimetres : 0;
        return perMm >= 0.01 && perMm <= 1000 ? perMm : 96 / 25.4;
    };
    doc.pixelsPerMm = QSizeF(resolution(deviceWidth, millimetresWide), resolution(deviceHeight, millimetresHigh));

    // The frame is in 0.01 mm and gives the size at 96 dpi; without one, the device bounds do.
    QSizeF size;
    if (frame.width() > 0 && frame.height() > 0) {
        // An A4 frame, 0, 0 to 21000, 29700, at 3.78 pixels per mm becomes about 794 by 1123
        // device pixels. Its size at 96 dpi is 21000 * 96 / 2540, about 794 wide.
        doc.deviceFrame = QRectF(frame.left() / 100 * doc.pixelsPerMm.width(), frame.top() / 100 * doc.pixelsPerMm.height(),
                                 frame.width() / 100 * doc.pixelsPerMm.width(),
                                 frame.height() / 100 * doc.pixelsPerMm.height());
        size = frame.size() * 96 / 2540;
    } else if (bounds.width() >= 0 && bounds.height() >= 0) {
        // Bounds of 0, 0, 99, 49 give 100 by 50 device pixels. When neither the frame nor the
        // bounds serve, the size stays empty and setSize leaves the document's size as it was.
        doc.deviceFrame = bounds.adjusted(0, 0, 1, 1);  // bounds include their right and bottom edges
        size = QSizeF(doc.deviceFrame.width() / doc.pixelsPerMm.width(),
                      doc.deviceFrame.height() / doc.pixelsPerMm.height()) * 96 / 25.4;
    }
    doc.setSize(size);

    // The document keeps its own copy of the bytes, so the records' offsets and params() point
    // into memory it owns.
    doc.bytes.assign(bytes.begin(), bytes.end());
    BitmapBudget budget(kMaxBitmapBytes);
    // A record whose length is impossible ends the list: what came before it still plays.
    std::size_t offset = headerSize;
    // headerSize was checked to be at most the file size, and each step adds a length no larger
    // than what is left. So `offset` never passes the end, and the subtraction cannot wrap. A
    // length of at least 8 makes every step advance.
    while (bytes.size() - offset >= 8 && doc.records.size() < kMaxRecords) {
        ByteReader head(bytes.subspan(offset, 8));
        const std::uint32_t recordType = head.u32();
        const std::uint64_t length = head.u32();
        if (length < 8 || length > bytes.size() - offset || recordType == kEof)
            break;
        // The stored offset is that of the parameters after the 8-byte header; whole() undoes
        // this.
        Record rec{recordType, std::uint32_t(offset + 8), std::uint32_t(length - 8), -1};
        if (bitmapFields(recordType) != 0)
            doc.keepBitmap(rec, decodeRecordBitmap(bytes.subspan(offset, std::size_t(length)), recordType, budget));
        doc.records.push_back(rec);
        offset += std::size_t(length);
    }
    return doc;
}

// playRecords dispatches each loaded record through kHandlers by its type.
void playEmf(const Document& doc, Player& player) { playRecords(doc, player, kHandlers); }

}  // namespace metafile
