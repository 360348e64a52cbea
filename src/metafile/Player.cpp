/*
 * Turns parsed GDI records into QPainter calls while keeping the device-context state GDI keeps:
 * mapping, selected pen, brush and font, the object table, the current position, the path bracket
 * and the clip. A Player saves the painter and clips it to the target when built, and its
 * destructor unwinds every save it made. Each drawing call builds a QPainterPath in logical units
 * and hands it to paint. paint either appends it to an open path, grows m_bounds when there is no
 * painter, or maps it with transform() and fills and strokes it.
 */
#include "Player.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <utility>

#include <QFontMetricsF>
#include <QPaintEngine>
#include <QPainter>
#include <QStringDecoder>

namespace metafile {
namespace {

// Work allowed for one playback, counted in records, points and characters: enough for any
// drawing a person would make, and it stops a hostile file from keeping a paint busy for minutes.
constexpr std::uint64_t kWorkBudget = 4'000'000;
// Deeper saveDc calls are ignored, and each accepted one also saves the painter, so this also
// bounds painter saves.
constexpr std::size_t kMaxSaveDepth = 1024;
// clipWith drops clip intersections past this count, counted over the whole playback.
constexpr int kMaxClipOperations = 4096;
// Shapes reaching further than this from the target, in target pixels, are not drawn at all.
constexpr double kMaxCoordinate = 1e7;
// Cap on a pen's width once scaled to target pixels.
constexpr double kMaxPenWidth = 4096;
// Text whose em exceeds this many target pixels is not drawn.
constexpr double kMaxFontPixels = 4096;
// text() keeps only this many characters of a run.
constexpr int kMaxTextLength = 8192;

// colorFromRef indexes this table with the low four bits of a palette-index colour reference.
constexpr std::array<QRgb, 16> kVgaColors = {
    0xff000000, 0xff800000, 0xff008000, 0xff808000, 0xff000080, 0xff800080, 0xff008080, 0xffc0c0c0,
    0xff808080, 0xffff0000, 0xff00ff00, 0xffffff00, 0xff0000ff, 0xffff00ff, 0xff00ffff, 0xffffffff,
};

// Maps a hatch index to Qt's brush pattern; any index other than 0 to 4 gets the diagonal cross.
Qt::BrushStyle hatchStyle(int hatch)
{
    switch (hatch) {
    case 0: return Qt::HorPattern;
    case 1: return Qt::VerPattern;
    case 2: return Qt::FDiagPattern;  // HS_FDIAGONAL: \\\ as on screen
    case 3: return Qt::BDiagPattern;
    case 4: return Qt::CrossPattern;
    default: return Qt::DiagCrossPattern;
    }
}

double length(double x, double y) { return std::sqrt(x * x + y * y); }

/// Angle of `p` on the ellipse in `box`, in Qt's arc degrees (counter-clockwise on screen).
double arcAngle(const QRectF& box, QPointF p)
{
    const QPointF c = box.center();
    // Dividing by the radii gives the angle on the unit circle the ellipse is stretched from,
    // which is what Qt's arc calls take. The tiny floor keeps a flat box from dividing by zero.
    const double rx = std::max(box.width() / 2, 1e-9), ry = std::max(box.height() / 2, 1e-9);
    // y is negated because screen y grows downward while the angle runs counter-clockwise; a point
    // straight above the centre gives atan2(1, 0), which is 90 degrees.
    return std::atan2(-(p.y() - c.y()) / ry, (p.x() - c.x()) / rx) * 180 / std::numbers::pi;
}

// Checks all nine entries, including the projective ones, so a NaN or infinity taken from a record
// is caught before it reaches the painter.
bool finite(const QTransform& t)
{
    for (double v : {t.m11(), t.m12(), t.m21(), t.m22(), t.dx(), t.dy(), t.m13(), t.m23(), t.m33()})
        if (!std::isfinite(v))
            return false;
    return true;
}

}  // namespace

QColor colorFromRef(std::uint32_t ref)
{
    if ((ref >> 24) == 1)  // PALETTEINDEX
        return QColor::fromRgb(kVgaColors[ref & 0xf]);
    // Any other high byte is read as red in the low byte, then green, then blue.
    return QColor(int(ref & 0xff), int((ref >> 8) & 0xff), int((ref >> 16) & 0xff));
}

// Picks the codec from the font's charset byte. An unknown charset, or a codec this Qt build
// lacks, falls back to Latin-1, which gives one character per byte and cannot fail.
QString decodeAnsi(std::span<const std::uint8_t> bytes, std::uint8_t charset)
{
    const char* codec = nullptr;
    switch (charset) {
    case 0: codec = "windows-1252"; break;
    case 1: codec = "Big5"; break;  // DEFAULT_CHARSET: the Traditional Chinese code page
    case 128: codec = "Shift_JIS"; break;
    case 129: codec = "windows-949"; break;
    case 134: codec = "GBK"; break;
    case 136: codec = "Big5"; break;
    case 161: codec = "windows-1253"; break;
    case 162: codec = "windows-1254"; break;
    case 163: codec = "windows-1258"; break;
    case 177: codec = "windows-1255"; break;
    case 178: codec = "windows-1256"; break;
    case 186: codec = "windows-1257"; break;
    case 204: codec = "windows-1251"; break;
    case 222: codec = "windows-874"; break;
    case 238: codec = "windows-1250"; break;
    default: break;
    }
    const QByteArray data(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    if (codec) {
        QStringDecoder decoder(codec);
        if (decoder.isValid())
            return decoder.decode(data);
    }
    return QString::fromLatin1(data);
}

Player::Player(Kind kind, QPainter* painter, const QRectF& target, const QRectF& frame,
               const QTransform& deviceToTarget, QSizeF pixelsPerMm)
    : m_kind(kind), m_painter(painter), m_target(target), m_deviceToTarget(deviceToTarget),
      m_pixelsPerMm(pixelsPerMm), m_budget(kWorkBudget)
{
    // Only WMF seeds the window from the frame; EMF keeps the State's default window and reaches
    // the target through deviceToTarget.
    if (kind == Kind::Wmf) {
        m_state.windowOrg = frame.topLeft();
        m_state.windowExt = {frame.width(), frame.height()};
    }
    // With no painter the player only measures: nothing is drawn, and the painting calls grow
    // m_bounds instead.
    if (m_painter) {
        // Matched by the last restore in the destructor.
        m_painter->save();
        m_painter->setClipRect(m_target, Qt::IntersectClip);
        // GDI draws without smoothing; so do we, which keeps hatches and hairlines crisp.
        m_painter->setRenderHint(QPainter::Antialiasing, false);
        m_painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
    }
}

Player Player::forWmf(QPainter* painter, const QRectF& target, const QRectF& frame)
{
    // WMF has no device mapping of its own, since transform() maps the window straight onto the
    // target. The resolution is 96 pixels per inch expressed in pixels per millimetre.
    return Player(Kind::Wmf, painter, target, frame, QTransform(), QSizeF(96 / 25.4, 96 / 25.4));
}

Player Player::forEmf(QPainter* painter, const QRectF& target, const QTransform& deviceToTarget,
                      QSizeF pixelsPerMm)
{
    return Player(Kind::Emf, painter, target, QRectF(), deviceToTarget, pixelsPerMm);
}

Player::~Player()
{
    if (!m_painter)
        return;
    // One restore for each saveDc state still on the stack, since each one also saved the painter,
    // then the constructor's own save.
    for (std::size_t i = 0; i < m_saved.size(); ++i)
        m_painter->restore();
    m_painter->restore();
}

// Saturates at zero instead of wrapping: a budget of 10 after spend(12) is 0, and the call returns
// false.
bool Player::spend(std::uint64_t work)
{
    m_budget = work >= m_budget ? 0 : m_budget - work;
    return m_budget > 0;
}

// ---- Mapping ----

void Player::setWindowExt(QPointF e)
{
    // GDI refuses a zero extent and keeps the previous one.
    if (e.x() != 0 && e.y() != 0)
        m_state.windowExt = e;
}

// As with the window, a zero viewport extent on either axis keeps the previous one.
void Player::setViewportExt(QPointF e)
{
    if (e.x() != 0 && e.y() != 0)
        m_state.viewportExt = e;
}

void Player::scaleWindowExt(double xNum, double xDenom, double yNum, double yDenom)
{
    // A zero denominator changes nothing, and a zero numerator yields a zero extent that the
    // setter then refuses.
    if (xDenom != 0 && yDenom != 0)
        setWindowExt({m_state.windowExt.x() * xNum / xDenom, m_state.windowExt.y() * yNum / yDenom});
}

void Player::scaleViewportExt(double xNum, double xDenom, double yNum, double yDenom)
{
    if (xDenom != 0 && yDenom != 0)
        setViewportExt({m_state.viewportExt.x() * xNum / xDenom, m_state.viewportExt.y() * yNum / yDenom});
}

void Player::setWorldTransform(const QTransform& t)
{
    // A non-finite or non-invertible matrix is dropped and the previous world transform stays.
    if (finite(t) && t.isInvertible())
        m_state.world = t;
}

void Player::modifyWorldTransform(const QTransform& t, std::uint32_t mode)
{
    switch (mode) {
    case 1: m_state.world = QTransform(); break;  // MWT_IDENTITY
    case 2: setWorldTransform(t * m_state.world); break;  // MWT_LEFTMULTIPLY: t applies first
    // MWT_RIGHTMULTIPLY: t applies after the current world transform; mode 4 replaces it outright.
    case 3: setWorldTransform(m_state.world * t); break;
    case 4: setWorldTransform(t); break;
    default: break;
    }
}

QTransform Player::transform() const
{
    const State& s = m_state;
    if (m_kind == Kind::Wmf) {
        // The viewport is the target; map modes other than the window are the player's choice
        // in Windows too, so the window always fills the target.
        const double sx = m_target.width() / s.windowExt.x(), sy = m_target.height() / s.windowExt.y();
        return QTransform(sx, 0, 0, sy, m_target.left() - s.windowOrg.x() * sx,
                          m_target.top() - s.windowOrg.y() * sy);
    }
    double sx = 1, sy = 1;
    // Metric modes have y growing upward, hence the negative y scale; at 96/25.4 pixels per mm,
    // MM_LOMETRIC gives about 0.378 device pixels per unit.
    auto metric = [&](double mmPerUnit) {
        sx = m_pixelsPerMm.width() * mmPerUnit;
        sy = -m_pixelsPerMm.height() * mmPerUnit;
    };
    switch (s.mapMode) {
    case gdi::kMmLoMetric: metric(0.1); break;
    case gdi::kMmHiMetric: metric(0.01); break;
    case gdi::kMmLoEnglish: metric(0.254); break;
    case gdi::kMmHiEnglish: metric(0.0254); break;
    case gdi::kMmTwips: metric(25.4 / 1440); break;
    case gdi::kMmIsotropic:
    case gdi::kMmAnisotropic:
        sx = s.viewportExt.x() / s.windowExt.x();
        sy = s.viewportExt.y() / s.windowExt.y();
        // Isotropic mode uses the smaller magnitude on both axes but keeps each sign, so a flipped
        // axis stays flipped: sx 2 and sy -0.5 become 0.5 and -0.5.
        if (s.mapMode == gdi::kMmIsotropic) {
            const double scale = std::min(std::abs(sx), std::abs(sy));
            sx = std::copysign(scale, sx);
            sy = std::copysign(scale, sy);
        }
        break;
    // Any other mode keeps one logical unit per device pixel.
    default: break;
    }
    const QTransform page(sx, 0, 0, sy, s.viewportOrg.x() - s.windowOrg.x() * sx,
                          s.viewportOrg.y() - s.windowOrg.y() * sy);
    // QTransform maps row vectors, so the world transform applies first, then the
    // window-to-viewport page mapping, then the device-to-target scaling.
    return s.world * page * m_deviceToTarget;
}

double Player::devicePixel() const
{
    if (m_kind == Kind::Wmf)
        return 1;
    // Target pixels per EMF device pixel, taken as the square root of the area scale; a 2 by 3
    // scaling gives about 2.45. WMF maps straight onto target pixels, so it is 1.
    return std::sqrt(std::abs(m_deviceToTarget.determinant()));
}

bool Player::withinReach(const QRectF& box) const
{
    // Written out, as QRectF::contains() refuses the empty box of a straight line.
    return box.left() >= m_target.left() - kMaxCoordinate && box.right() <= m_target.right() + kMaxCoordinate &&
           box.top() >= m_target.top() - kMaxCoordinate && box.bottom() <= m_target.bottom() + kMaxCoordinate;
}

bool Player::usable(const QTransform& t) const
{
    // A zero or non-finite determinant would collapse shapes and break the inverses used for
    // pattern brushes and clip exclusion.
    const double det = t.determinant();
    return finite(t) && std::isfinite(det) && det != 0;
}

// ---- Objects ----

void Player::createObject(GdiObject object)
{
    std::uint32_t slot;
    // A slot freed by deleteObject is reused before a new one is taken, because WMF records refer
    // to objects by the slot they were created in.
    if (!m_freeSlots.empty()) {
        slot = *m_freeSlots.begin();
        m_freeSlots.erase(m_freeSlots.begin());
    } else if (m_nextSlot < 65535) {
        slot = m_nextSlot++;
    } else {
        return;  // the table is full: Windows fails the creation too
    }
    m_objects[slot] = std::move(object);
}

void Player::setObject(std::uint32_t index, GdiObject object)
{
    // Index 0 is the metafile itself in enhanced metafiles.
    if (index == 0 || index > 65535)
        return;
    m_objects[index] = std::move(object);
}

void Player::selectObject(std::uint32_t index)
{
    // A set high bit marks a stock object, and the remaining bits are its number.
    if (index & 0x80000000u) {
        selectStockObject(index & 0x7fffffffu);
        return;
    }
    const auto it = m_objects.find(index);
    if (it == m_objects.end())
        return;
    // A selected object stays in effect after it is deleted, as GDI keeps it until deselected.
    if (const auto* pen = std::get_if<Pen>(&it->second))
        m_state.pen = *pen;
    else if (const auto* brush = std::get_if<Brush>(&it->second))
        m_state.brush = *brush;
    else if (const auto* font = std::get_if<Font>(&it->second))
        m_state.font = *font;
}

void Player::selectStockObject(std::uint32_t index)
{
    // Each stock selection replaces the whole pen, brush or font, so no width, hatch or face
    // carries over from the one selected before.
    auto brush = [&](int style, QColor color) { m_state.brush = Brush{style, color, 0, {}}; };
    auto pen = [&](int style, QColor color) {
        m_state.pen = Pen();
        m_state.pen.style = style;
        m_state.pen.color = color;
    };
    auto font = [&](const char* face, double height) {
        m_state.font = Font{};
        m_state.font.face = QString::fromLatin1(face);
        m_state.font.height = height;
    };
    switch (index) {
    case 0: brush(gdi::kBsSolid, Qt::white); break;
    case 1: brush(gdi::kBsSolid, QColor(0xc0, 0xc0, 0xc0)); break;
    case 2: brush(gdi::kBsSolid, QColor(0x80, 0x80, 0x80)); break;
    case 3: brush(gdi::kBsSolid, QColor(0x40, 0x40, 0x40)); break;
    case 4: brush(gdi::kBsSolid, Qt::black); break;
    case 5: brush(gdi::kBsNull, Qt::black); break;
    case 6: pen(gdi::kPsSolid, Qt::white); break;
    case 7: pen(gdi::kPsSolid, Qt::black); break;
    case 8: pen(gdi::kPsNull, Qt::black); break;
    case 10: case 11: case 16: font("Courier New", 12); break;  // the fixed-pitch fonts
    case 12: font("Arial", 12); break;
    case 13: case 14: font("Arial", 16); break;  // SYSTEM_FONT
    case 17: font("Arial", -11); break;          // DEFAULT_GUI_FONT
    case 18: brush(gdi::kBsSolid, Qt::white); break;  // DC_BRUSH
    case 19: pen(gdi::kPsSolid, Qt::black); break;    // DC_PEN
    default: break;
    }
}

void Player::deleteObject(std::uint32_t index)
{
    // Only WMF hands the slot back for reuse; EMF indices come from the records through setObject.
    if (m_objects.erase(index) && m_kind == Kind::Wmf)
        m_freeSlots.insert(index);
}

// ---- State stack ----

void Player::saveDc()
{
    if (m_saved.size() >= kMaxSaveDepth)
        return;
    m_saved.push_back(m_state);
    if (m_painter)
        m_painter->save();
}

void Player::restoreDc(int which)
{
    // Negative: that many levels back; positive: the n-th saved state.
    const std::int64_t depth = std::int64_t(m_saved.size());
    // With three saved states, restoreDc(-1) restores the third and leaves two, while restoreDc(1)
    // gives count 3, restores the first and empties the stack. Zero, or a level past the depth,
    // does nothing.
    const std::int64_t count = which < 0 ? -std::int64_t(which) : depth - which + 1;
    if (count <= 0 || count > depth)
        return;
    m_state = m_saved[std::size_t(depth - count)];
    m_saved.resize(std::size_t(depth - count));
    if (m_painter)
        for (std::int64_t i = 0; i < count; ++i)
            m_painter->restore();
}

// ---- Painting ----

void Player::addToBounds(const QRectF& r)
{
    const QRectF box = r.normalized();
    if (!std::isfinite(box.left()) || !std::isfinite(box.right()))
        return;
    // A point or a straight line has a null box, and QRectF::united ignores null rectangles.
    // Giving it a tiny size keeps it in the bounds.
    if (m_bounds.isNull())
        m_bounds = box.isNull() ? QRectF(box.topLeft(), QSizeF(1e-9, 1e-9)) : box;
    else
        m_bounds = m_bounds.united(box.isNull() ? QRectF(box.topLeft(), QSizeF(1e-9, 1e-9)) : box);
}

void Player::applyRop2()
{
    // Engines without raster operations keep whatever composition mode they have, so rop2 is then
    // ignored except for the cases paint handles itself.
    if (!m_painter->paintEngine() || !m_painter->paintEngine()->hasFeature(QPaintEngine::RasterOpModes))
        return;
    switch (m_state.rop2) {
    case 6: m_painter->setCompositionMode(QPainter::RasterOp_NotDestination); break;      // R2_NOT
    case 7: m_painter->setCompositionMode(QPainter::RasterOp_SourceXorDestination); break; // R2_XORPEN
    case 9: m_painter->setCompositionMode(QPainter::RasterOp_SourceAndDestination); break; // R2_MASKPEN
    case 15: m_painter->setCompositionMode(QPainter::RasterOp_SourceOrDestination); break; // R2_MERGEPEN
    default: m_painter->setCompositionMode(QPainter::CompositionMode_SourceOver); break;
    }
}

QBrush Player::qbrush(const QTransform& t) const
{
    const Brush& brush = m_state.brush;
    switch (brush.style) {
    case gdi::kBsNull: return QBrush();
    case gdi::kBsHatched: return QBrush(brush.color, hatchStyle(brush.hatch));
    case gdi::kBsPattern: case gdi::kBsDibPattern: case gdi::kBsDibPatternPt:
        if (!brush.pattern.isNull()) {
            QBrush pattern(brush.pattern);
            // Inverting the logical-to-target transform cancels the painter transform for the
            // brush, so each pattern pixel stays one target pixel.
            pattern.setTransform(t.inverted());  // patterns repeat in device pixels
            return pattern;
        }
        return QBrush(brush.color);
    default: return QBrush(brush.color);
    }
}

QList<qreal> Player::dashPattern(const Pen& pen, double drawnWidth, double scale) const
{
    const int style = pen.style & 0xf;
    if (style == gdi::kPsUserStyle && !pen.userStyle.empty()) {
        // Qt measures dashes in pen widths, so each length is divided by drawnWidth. Geometric
        // lengths are logical units (times scale), others are device pixels. For example, a
        // geometric style {6,2} at scale 1 and width 2 becomes {3,1}.
        const double pixels = pen.geometric ? scale : devicePixel();
        QList<qreal> dashes;
        for (double length : pen.userStyle)
            dashes.append(length * pixels / drawnWidth);
        // An odd count swaps dashes and gaps each time it starts over: twice round is one period.
        if (dashes.size() % 2 != 0)
            dashes.append(QList<qreal>(dashes));
        double period = 0;
        for (qreal d : dashes)
            period += d;
        // Dashes finer than the pixels would only dim the line, and cost a stroke each.
        if (!(period * drawnWidth >= 2) || !std::isfinite(period))
            return {};
        return dashes;
    }
    if (pen.geometric) {
        // Windows measures a geometric pen's dashes in its width.
        switch (style) {
        case gdi::kPsDash: return {3, 1};
        case gdi::kPsDot: return {1, 1};
        case gdi::kPsDashDot: return {3, 1, 1, 1};
        case gdi::kPsDashDotDot: return {3, 1, 1, 1, 1, 1};
        default: return {};
        }
    }
    // Non-geometric pens wider than one target pixel draw solid for every predefined style.
    if (drawnWidth > 1)
        return {};
    // One-pixel pens take the platform's patterns for the predefined styles.
    switch (style) {
    case gdi::kPsDash: return QPen(Qt::DashLine).dashPattern();
    case gdi::kPsDot: return QPen(Qt::DotLine).dashPattern();
    case gdi::kPsDashDot: return QPen(Qt::DashDotLine).dashPattern();
    case gdi::kPsDashDotDot: return QPen(Qt::DashDotDotLine).dashPattern();
    case gdi::kPsAlternate: return {1, 1};
    default: return {};
    }
}

void Player::paint(const QPainterPath& shape, Paint paint)
{
    // Charged before any early return, so shapes that are only collected into a path or skipped
    // still use up the budget.
    spend(1 + std::uint64_t(shape.elementCount()));
    // Inside a path bracket the shape is only collected; finishPath or selectClipPath uses it
    // later.
    if (m_pathOpen) {
        m_path.addPath(shape);
        return;
    }
    if (!m_painter) {
        addToBounds(shape.controlPointRect());
        return;
    }
    if (m_state.rop2 == 11)  // R2_NOP
        return;
    const QTransform t = transform();
    if (!usable(t))
        return;
    // The shape's box in target pixels must lie within kMaxCoordinate of the target, or the whole
    // shape is skipped.
    if (!withinReach(t.mapRect(shape.controlPointRect())))
        return;

    QPainterPath path = shape;
    path.setFillRule(m_state.fillRule);
    m_painter->save();
    applyRop2();
    m_painter->setTransform(t);
    auto ropColor = [&](QColor c) {
        // rop2 1 paints everything black and rop2 16 everything white, whatever the pen, brush or
        // background colour.
        return m_state.rop2 == 1 ? QColor(Qt::black) : m_state.rop2 == 16 ? QColor(Qt::white) : c;
    };

    const Brush& brush = m_state.brush;
    if (paint != Paint::Stroke && brush.style != gdi::kBsNull) {
        // GDI fills the gaps of a hatch with the background colour in opaque mode.
        if (brush.style == gdi::kBsHatched && m_state.bkMode == gdi::kOpaque)
            m_painter->fillPath(path, ropColor(m_state.bkColor));
        QBrush fill = qbrush(t);
        if (brush.style == gdi::kBsSolid || brush.style == gdi::kBsHatched)
            fill.setColor(ropColor(brush.color));
        m_painter->fillPath(path, fill);
    }

    const Pen& pen = m_state.pen;
    const int style = pen.style & 0xf;
    if (paint != Paint::Fill && style != gdi::kPsNull) {
        // The pen width scales by how far one logical unit along x stretches; width 3 under a 2x
        // scale is 6 target pixels.
        const double scale = length(t.m11(), t.m12());
        const double width = std::min(pen.width * scale, kMaxPenWidth);
        QPen qpen(ropColor(pen.color));
        // Cosmetic, so the width is in target pixels and the painter transform does not scale it
        // again; widths under one still draw one pixel.
        qpen.setCosmetic(true);
        qpen.setWidthF(width <= 1 ? 1 : width);
        // The end-cap bits and the join bits of the pen style are read separately from the dash
        // style in the low bits.
        switch (pen.style & 0xf00) {
        case 0x100: qpen.setCapStyle(Qt::SquareCap); break;
        case 0x200: qpen.setCapStyle(Qt::FlatCap); break;
        default: qpen.setCapStyle(width <= 1 ? Qt::FlatCap : Qt::RoundCap); break;
        }
        switch (pen.style & 0xf000) {
        case 0x1000: qpen.setJoinStyle(Qt::BevelJoin); break;
        case 0x2000: qpen.setJoinStyle(Qt::MiterJoin); break;
        default: qpen.setJoinStyle(Qt::RoundJoin); break;
        }
        const QList<qreal> dashes = dashPattern(pen, std::max(width, 1.0), scale);
        // In opaque mode the gaps of a dashed line show the background colour: a solid stroke in
        // that colour goes under the dashed one.
        if (!dashes.isEmpty() && m_state.bkMode == gdi::kOpaque) {
            QPen gaps = qpen;
            gaps.setColor(ropColor(m_state.bkColor));
            m_painter->strokePath(path, gaps);
        }
        if (!dashes.isEmpty())
            qpen.setDashPattern(dashes);
        m_painter->strokePath(path, qpen);
    }
    m_painter->restore();
}

void Player::moveTo(QPointF p)
{
    m_state.position = p;
    if (m_pathOpen)
        m_path.moveTo(p);
}

void Player::lineTo(QPointF p)
{
    // A single point is a one-segment polyline from the current position, and it moves the
    // position the same way.
    polylineTo(std::span<const QPointF>(&p, 1));
}

void Player::polyline(std::span<const QPointF> points)
{
    if (points.size() < 2)
        return;
    QPainterPath path(points[0]);
    for (std::size_t i = 1; i < points.size(); ++i)
        path.lineTo(points[i]);
    // In a path bracket the line starts a new figure at its first point and bypasses paint.
    if (m_pathOpen) {
        spend(points.size());
        m_path.moveTo(points[0]);
        for (std::size_t i = 1; i < points.size(); ++i)
            m_path.lineTo(points[i]);
        return;
    }
    paint(path, Paint::Stroke);
}

void Player::polylineTo(std::span<const QPointF> points)
{
    if (points.empty())
        return;
    if (m_pathOpen) {
        spend(points.size());
        // Joins the open path at the current position, starting a new figure there if the path is
        // empty or currently ends somewhere else.
        if (m_path.elementCount() == 0 || m_path.currentPosition() != m_state.position)
            m_path.moveTo(m_state.position);
        for (const QPointF& p : points)
            m_path.lineTo(p);
    } else {
        QPainterPath path(m_state.position);
        for (const QPointF& p : points)
            path.lineTo(p);
        paint(path, Paint::Stroke);
    }
    m_state.position = points.back();
}

void Player::polygon(std::span<const QPointF> points)
{
    if (points.size() < 2)
        return;
    QPainterPath path(points[0]);
    for (std::size_t i = 1; i < points.size(); ++i)
        path.lineTo(points[i]);
    path.closeSubpath();
    paint(path, Paint::StrokeAndFill);
}

// All the polygons go into one path, so the fill rule decides how their overlaps fill; ones with
// fewer than two points are skipped.
void Player::polyPolygon(const std::vector<std::vector<QPointF>>& polygons)
{
    QPainterPath path;
    for (const auto& polygon : polygons) {
        if (polygon.size() < 2)
            continue;
        path.moveTo(polygon[0]);
        for (std::size_t i = 1; i < polygon.size(); ++i)
            path.lineTo(polygon[i]);
        path.closeSubpath();
    }
    paint(path, Paint::StrokeAndFill);
}

void Player::polyPolyline(const std::vector<std::vector<QPointF>>& lines)
{
    // Each line is stroked on its own, so the lines never join.
    for (const auto& line : lines)
        polyline(line);
}

void Player::polyBezier(std::span<const QPointF> points)
{
    if (points.size() < 4)
        return;
    QPainterPath path(points[0]);
    // Points after the start are taken in threes, and any leftovers are dropped: 8 points give
    // curves from points 1 to 6, and point 7 is ignored.
    for (std::size_t i = 1; i + 2 < points.size(); i += 3)
        path.cubicTo(points[i], points[i + 1], points[i + 2]);
    if (m_pathOpen) {
        spend(points.size());
        m_path.moveTo(points[0]);
        m_path.connectPath(path);
        return;
    }
    paint(path, Paint::Stroke);
}

void Player::polyBezierTo(std::span<const QPointF> points)
{
    if (points.size() < 3)
        return;
    QPainterPath path(m_state.position);
    std::size_t i = 0;
    for (; i + 2 < points.size(); i += 3)
        path.cubicTo(points[i], points[i + 1], points[i + 2]);
    if (m_pathOpen) {
        spend(points.size());
        if (m_path.elementCount() == 0 || m_path.currentPosition() != m_state.position)
            m_path.moveTo(m_state.position);
        m_path.connectPath(path);
    } else {
        paint(path, Paint::Stroke);
    }
    // points[i - 1] ends the last whole curve: with 7 points i stops at 6, so the position becomes
    // point 5. At least three points guarantee i is at least 3.
    m_state.position = points[i - 1];
}

void Player::rectangle(const QRectF& box)
{
    QPainterPath path;
    path.addRect(box.normalized());
    paint(path, Paint::StrokeAndFill);
}

void Player::roundRect(const QRectF& box, QSizeF corner)
{
    QPainterPath path;
    // The record gives the corner ellipse's full width and height, while Qt takes radii, hence the
    // halving.
    path.addRoundedRect(box.normalized(), std::abs(corner.width()) / 2, std::abs(corner.height()) / 2);
    paint(path, Paint::StrokeAndFill);
}

void Player::ellipse(const QRectF& box)
{
    QPainterPath path;
    path.addEllipse(box.normalized());
    paint(path, Paint::StrokeAndFill);
}

void Player::arc(const QRectF& rawBox, QPointF start, QPointF end, ArcShape shape)
{
    const QRectF box = rawBox.normalized();
    const double from = arcAngle(box, start), to = arcAngle(box, end);
    // Arcs run counter-clockwise as seen on the device unless the direction was changed; a
    // mirroring map turns the logical direction around.
    bool clockwise = m_state.clockwise;
    if (transform().determinant() < 0)
        clockwise = !clockwise;
    // Start at the box's right (0°) and end at its top (90°) gives a sweep of 90
    // counter-clockwise, or -270 clockwise. Equal points give a full ellipse either way.
    double sweep = std::fmod(to - from + 720, 360);
    if (sweep <= 1e-9)
        sweep = 360;
    if (clockwise)
        sweep -= 360;
    if (sweep == 0)
        sweep = -360;

    QPainterPath path;
    // A pie starts at the centre and a chord at the arc's start; closing the subpath adds the
    // straight edges.
    if (shape == ArcShape::Pie)
        path.moveTo(box.center());
    else
        path.arcMoveTo(box, from);
    path.arcTo(box, from, sweep);
    if (shape != ArcShape::Arc)
        path.closeSubpath();
    paint(path, shape == ArcShape::Arc ? Paint::Stroke : Paint::StrokeAndFill);
}

void Player::arcTo(const QRectF& rawBox, QPointF start, QPointF end)
{
    const QRectF box = rawBox.normalized();
    const double from = arcAngle(box, start), to = arcAngle(box, end);
    double sweep = std::fmod(to - from + 720, 360);
    if (sweep <= 1e-9)
        sweep = 360;
    if (m_state.clockwise != (transform().determinant() < 0))
        sweep -= 360;
    // QPainterPath::arcTo draws a line from the current position to the arc's start, so that
    // segment is part of the result, as GDI's ArcTo draws it.
    QPainterPath path(m_state.position);
    path.arcTo(box, from, sweep);
    continueFromPosition(path);
}

void Player::continueFromPosition(const QPainterPath& path)
{
    if (m_pathOpen) {
        spend(path.elementCount());
        if (m_path.elementCount() == 0 || m_path.currentPosition() != m_state.position)
            m_path.moveTo(m_state.position);
        m_path.connectPath(path);
    } else {
        paint(path, Paint::Stroke);
    }
    // The new current position is wherever the built path ends, which is the arc's end point.
    m_state.position = path.currentPosition();
}

void Player::angleArc(QPointF center, double radius, double startDegrees, double sweepDegrees)
{
    if (!std::isfinite(radius) || !std::isfinite(startDegrees) || !std::isfinite(sweepDegrees))
        return;
    // Sweeps past ten turns would only trace the same circle again, and the clamp limits the work.
    sweepDegrees = std::clamp(sweepDegrees, -3600.0, 3600.0);
    const QRectF box(center.x() - radius, center.y() - radius, 2 * radius, 2 * radius);
    QPainterPath path(m_state.position);
    path.arcTo(box, std::fmod(startDegrees, 360), sweepDegrees);
    continueFromPosition(path);
}

void Player::setPixel(QPointF p, QColor color)
{
    spend(1);
    if (!m_painter) {
        addToBounds(QRectF(p, QSizeF()));
        return;
    }
    const QTransform t = transform();
    if (!usable(t))
        return;
    const QPointF at = t.map(p);
    if (!m_target.contains(at))
        return;
    // Drawn in target pixels with the transform reset: one EMF device pixel square, at least one
    // pixel, snapped to the pixel grid.
    const double size = std::max(1.0, devicePixel());
    m_painter->save();
    m_painter->resetTransform();
    m_painter->fillRect(QRectF(std::floor(at.x()), std::floor(at.y()), size, size), color);
    m_painter->restore();
}

namespace {

/// A logical font as Qt's, before it is sized.
QFont unsizedFont(const Font& font)
{
    // An empty face name falls back to Arial.
    QFont qfont(font.face.isEmpty() ? QStringLiteral("Arial") : font.face);
    qfont.setItalic(font.italic);
    qfont.setUnderline(font.underline);
    qfont.setStrikeOut(font.strikeOut);
    if (font.weight > 0)
        qfont.setWeight(QFont::Weight(std::clamp((font.weight + 50) / 100 * 100, 100, 900)));
    return qfont;
}

/// The font's em in target pixels.
double emPixels(const Font& font, QFont qfont, double yScale, double defaultEm)
{
    // A negative height is the em itself, and zero uses defaultEm. A positive height is the cell,
    // converted by measuring the font at 100 pixels: with a 115-pixel cell there, a height of 23
    // becomes an em of 20.
    double em = font.height == 0 ? defaultEm : std::abs(font.height) * yScale;
    if (font.height > 0) {
        // A positive height is the cell: ascent plus descent.
        qfont.setPixelSize(100);
        const QFontMetricsF cell(qfont);
        if (cell.height() > 0)
            em *= 100 / cell.height();
    }
    return em;
}

/// A run of text placed in the frame it is drawn in, whose units are the pixels of `font`:
/// Qt draws at a whole pixel size, scaled by `k` to the exact em, and across by the font's
/// width as well (`unit`).
struct TextLayout {
    QFont font;
    // Exact em over the whole pixel size Qt draws at; an em of 10.4 is drawn at 10 pixels with k
    // 1.04.
    double k = 1;
    double unit = 1;
    std::vector<double> advances;  // one a character, when the record gives them all
    double width = 0;
    QPointF origin;  // of the first character, from the reference point
    double ascent = 0;
    double descent = 0;
};

TextLayout layoutText(const QString& text, std::span<const double> dx, const Font& font, QFont qfont, double em,
                      double xScale, std::uint32_t align)
{
    TextLayout l;
    const int pixels = std::max(1, int(std::lround(em)));
    l.k = em / pixels;
    qfont.setPixelSize(pixels);
    const QFontMetricsF metrics(qfont);

    double stretch = 1;
    // A font width widens or narrows the glyphs against the font's average character width, held
    // between 0.05 and 20 times.
    if (font.width != 0 && metrics.averageCharWidth() > 0)
        stretch = std::clamp(std::abs(font.width) * xScale / (metrics.averageCharWidth() * l.k), 0.05, 20.0);
    l.unit = l.k * stretch;

    // Record advances are logical units, converted to layout units by xScale over unit. NaN or
    // infinite advances count as zero, and the rest are clamped.
    auto advance = [&](double d) { return std::isfinite(d) ? std::clamp(d * xScale / l.unit, -1e6, 1e6) : 0; };
    // Characters are placed one by one only when there is one advance per character; otherwise the
    // advances are only summed for the width used in alignment.
    if (dx.size() == std::size_t(text.size()))
        for (double d : dx)
            l.advances.push_back(advance(d));
    if (!dx.empty()) {
        for (double d : dx)
            l.width += advance(d);
    } else {
        l.width = metrics.horizontalAdvance(text);
    }

    double x = 0, y = 0;
    // Centre must match all its bits, so a value carrying only the right bit falls through to
    // right alignment; baseline is tested the same way against bottom.
    if ((align & gdi::kTaCenter) == gdi::kTaCenter)
        x = -l.width / 2;
    else if (align & gdi::kTaRight)
        x = -l.width;
    // y moves the baseline: 0 for baseline, up by the descent for bottom, and down by the ascent
    // for top.
    if ((align & gdi::kTaBaseline) == gdi::kTaBaseline)
        y = 0;
    else if (align & gdi::kTaBottom)
        y = -metrics.descent();
    else
        y = metrics.ascent();
    l.origin = QPointF(x, y);
    l.ascent = metrics.ascent();
    l.descent = metrics.descent();
    l.font = qfont;
    return l;
}

/// From the layout's units to the target: text stays upright on the device and only `degrees`
/// turn it.
QTransform textFrame(const QTransform& toTarget, QPointF reference, double degrees, const TextLayout& l)
{
    QTransform frame;
    // Only the reference point goes through toTarget, so mirroring or skew in the map never flips
    // or slants the glyphs.
    const QPointF origin = toTarget.map(reference);
    frame.translate(origin.x(), origin.y());
    frame.rotate(std::isfinite(degrees) ? degrees : 0);
    frame.scale(l.unit, l.k);
    return frame;
}

void paintText(QPainter& painter, const QString& text, const TextLayout& l, const QTransform& frame, QColor color,
               std::optional<QColor> background)
{
    painter.setTransform(frame);
    painter.setFont(l.font);
    // The background box runs from the ascent above the baseline to the descent below it, across
    // the layout width.
    if (background)
        painter.fillRect(QRectF(l.origin.x(), l.origin.y() - l.ascent, l.width, l.ascent + l.descent), *background);
    painter.setPen(color);
    if (!l.advances.empty()) {
        double at = l.origin.x();
        for (qsizetype i = 0; i < text.size(); ++i) {
            // Each character is drawn alone at its accumulated advance, so the record's spacing
            // wins over the font's own.
            painter.drawText(QPointF(at, l.origin.y()), QString(text[i]));
            at += l.advances[std::size_t(i)];
        }
    } else {
        painter.drawText(l.origin, text);
    }
}

}  // namespace

void Player::text(QPointF reference, const QString& rawText, std::span<const double> dx, std::uint32_t options,
                  std::optional<QRectF> rect, bool advancedGraphics)
{
    const QString text = rawText.left(kMaxTextLength);
    // Each character costs sixteen units, plus one for the record.
    spend(1 + 16 * std::uint64_t(text.size()));
    const State& s = m_state;
    // With update-current-position set, the text starts at the current position and ignores the
    // record's reference point.
    if (s.textAlign & gdi::kTaUpdateCp)
        reference = s.position;
    if (!m_painter) {
        addToBounds(QRectF(reference, QSizeF()));
        if (rect)
            addToBounds(*rect);
        return;
    }
    const QTransform t = transform();
    if (!usable(t))
        return;

    m_painter->save();
    m_painter->setTransform(t);
    if (rect && (options & gdi::kEtoOpaque))
        m_painter->fillRect(rect->normalized(), s.bkColor);
    if (rect && (options & gdi::kEtoClipped))
        m_painter->setClipRect(rect->normalized(), Qt::IntersectClip);

    // Separate scales across and down, from how far a logical unit along each axis stretches.
    const double xScale = length(t.m11(), t.m12()), yScale = length(t.m21(), t.m22());
    const QFont qfont = unsizedFont(s.font);
    // When the font has no height, the em defaults to 12 device pixels.
    const double em = emPixels(s.font, qfont, yScale, 12 * devicePixel());
    // The negated comparison also rejects a NaN em.
    if (!(em >= 0.5) || em > kMaxFontPixels || text.isEmpty()) {
        m_painter->restore();
        return;
    }
    // Large glyphs are filled as outlines: charge for their size as well as their number.
    spend(std::uint64_t(text.size()) * std::uint64_t(em / 64));
    const TextLayout layout = layoutText(text, dx, s.font, qfont, em, xScale, s.textAlign);

    // Only the escapement turns text, and in the advanced graphics mode the world transform too.
    double angle = -s.font.escapement / 10;
    if (advancedGraphics)
        angle += std::atan2(s.world.m12(), s.world.m11()) * 180 / std::numbers::pi;
    paintText(*m_painter, text, layout, textFrame(t, reference, angle, layout), s.textColor,
              s.bkMode == gdi::kOpaque ? std::optional<QColor>(s.bkColor) : std::nullopt);
    m_painter->restore();

    if ((s.textAlign & gdi::kTaUpdateCp) && xScale > 0)
        m_state.position.rx() += layout.width * layout.unit / xScale;
}

void Player::bitmap(const QImage& image, const QRectF& dest, const QRectF& rawSource, std::uint32_t rop,
                    double opacity)
{
    // Bitmaps cost one unit per 64 pixels of the image, plus one for the record.
    spend(1 + (image.isNull() ? 0 : std::uint64_t(image.width()) * std::uint64_t(image.height()) / 64));
    if (!m_painter) {
        addToBounds(dest);
        return;
    }
    const QTransform t = transform();
    if (!usable(t))
        return;
    const QRectF box = t.mapRect(dest.normalized());
    // Bitmaps falling outside the target are skipped before any work.
    if (!withinReach(box) || !box.intersects(m_target))
        return;
    const bool rasterOps = m_painter->paintEngine() && m_painter->paintEngine()->hasFeature(QPaintEngine::RasterOpModes);

    m_painter->save();
    m_painter->setTransform(t);
    // A raster operation whose result does not change with the source pixel ignores the bitmap.
    const std::uint32_t operation = (rop >> 16) & 0xff;
    // The ternary operation is a truth table, and shifting by two pairs each entry with the one
    // differing only in the source bit. For example, operation 0xF0 gives (0x3C ^ 0xF0) & 0x33 =
    // 0, so it ignores the source and takes the brush path.
    const bool usesSource = (((operation >> 2) ^ operation) & 0x33) != 0;
    if (image.isNull() || !usesSource) {
        // Pattern operations: BLACKNESS, WHITENESS, DSTINVERT and anything with the brush.
        QBrush brush = qbrush(t);
        if (rop == 0x000042)
            brush = QBrush(Qt::black);
        else if (rop == 0xFF0062)
            brush = QBrush(Qt::white);
        else if (rop == 0x550009 && rasterOps) {
            m_painter->setCompositionMode(QPainter::RasterOp_NotDestination);
            brush = QBrush(Qt::white);
        } else if (rop == 0x5A0049 && rasterOps) {
            m_painter->setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        } else if (rop == 0x00AA0029) {
            brush = QBrush();  // leaves the destination alone
        }
        // Filled in logical units under t, so the rectangle lands where the bitmap would have.
        m_painter->fillRect(dest.normalized(), brush);
        m_painter->restore();
        return;
    }

    // Only the part of the source inside the image is drawn; zero extents end the call early
    // because the scales below divide by them.
    const QRectF source = rawSource.normalized().intersected(QRectF(image.rect()));
    if (source.isEmpty() || rawSource.width() == 0 || rawSource.height() == 0 || dest.width() == 0 ||
        dest.height() == 0) {
        m_painter->restore();
        return;
    }
    if (rasterOps) {
        switch (rop) {
        case 0xEE0086: m_painter->setCompositionMode(QPainter::RasterOp_SourceOrDestination); break;   // SRCPAINT
        case 0x8800C6: m_painter->setCompositionMode(QPainter::RasterOp_SourceAndDestination); break;  // SRCAND
        case 0x660046: m_painter->setCompositionMode(QPainter::RasterOp_SourceXorDestination); break;  // SRCINVERT
        case 0x330008: m_painter->setCompositionMode(QPainter::RasterOp_NotSource); break;             // NOTSRCCOPY
        case 0x440328: m_painter->setCompositionMode(QPainter::RasterOp_SourceAndNotDestination); break; // SRCERASE
        case 0x1100A6: m_painter->setCompositionMode(QPainter::RasterOp_NotSourceAndNotDestination); break;
        case 0xBB0226: m_painter->setCompositionMode(QPainter::RasterOp_NotSourceOrDestination); break; // MERGEPAINT
        default: break;
        }
    }
    // Map the source rectangle onto the destination; negative extents mirror.
    const double sx = dest.width() / rawSource.width(), sy = dest.height() / rawSource.height();
    const QTransform placement(sx, 0, 0, sy, dest.x() - rawSource.x() * sx, dest.y() - rawSource.y() * sy);
    m_painter->setTransform(placement * t);
    m_painter->setOpacity(std::clamp(opacity, 0.0, 1.0));
    // The source rectangle is drawn onto itself in source coordinates, and the placement transform
    // maps it onto dest.
    m_painter->drawImage(source, image, source);
    m_painter->restore();
}

// ---- Paths and clipping ----

void Player::beginPath()
{
    // Any unfinished path from an earlier bracket is thrown away.
    m_path = QPainterPath();
    m_pathOpen = true;
}

void Player::abortPath()
{
    m_path = QPainterPath();
    m_pathOpen = false;
}

void Player::closeFigure()
{
    if (m_pathOpen)
        m_path.closeSubpath();
}

void Player::finishPath(Paint how)
{
    // The bracket closes before paint is called, so paint draws the path instead of appending it
    // to itself.
    m_pathOpen = false;
    const QPainterPath path = std::exchange(m_path, QPainterPath());
    paint(path, how);
}

void Player::clipWith(const QPainterPath& path, const QTransform& t)
{
    // Without a painter there is nothing to clip, and a call past the limit is dropped without
    // counting against anything else.
    if (!m_painter || ++m_clipOperations > kMaxClipOperations)
        return;
    const QTransform previous = m_painter->transform();
    // t is set only for this call and the previous transform comes back afterwards, because the
    // painter maps the clip by the transform current when it is set.
    m_painter->setTransform(t);
    m_painter->setClipPath(path, Qt::IntersectClip);
    m_painter->setTransform(previous);
}

void Player::resetClip()
{
    if (!m_painter)
        return;
    const QTransform previous = m_painter->transform();
    m_painter->resetTransform();
    // Returns to the target-only clip the constructor set, given in target pixels.
    m_painter->setClipRect(m_target, Qt::ReplaceClip);
    m_painter->setTransform(previous);
}

void Player::intersectClipRect(const QRectF& box)
{
    const QTransform t = transform();
    if (!usable(t))
        return;
    QPainterPath path;
    path.addRect(box.normalized());
    clipWith(path, t);
}

void Player::excludeClipRect(const QRectF& box)
{
    const QTransform t = transform();
    if (!usable(t))
        return;
    // Everything of the target except the box: the box's inside counts twice under odd-even.
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    // The target mapped back into logical units, so both rectangles share the frame t maps; where
    // they overlap, the odd-even rule leaves a hole.
    path.addRect(t.inverted().mapRect(m_target));
    path.addRect(box.normalized());
    clipWith(path, t);
}

void Player::selectClipRegion(const std::vector<QRectF>& deviceRects, int mode)
{
    // Region rectangles are in device units, so they map with deviceToTarget alone. Copy replaces
    // the clip and And intersects; other modes are ignored, and Copy with no rectangles leaves
    // only the target clip.
    if (mode == gdi::kRgnCopy)
        resetClip();
    if (deviceRects.empty() || (mode != gdi::kRgnCopy && mode != gdi::kRgnAnd))
        return;
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    for (const QRectF& r : deviceRects)
        path.addRect(r.normalized());
    clipWith(path, m_deviceToTarget);
}

void Player::selectClipPath(int mode)
{
    // The bracket closes and its path is taken even when the mode is then ignored.
    m_pathOpen = false;
    const QPainterPath path = std::exchange(m_path, QPainterPath());
    const QTransform t = transform();
    if (!usable(t) || (mode != gdi::kRgnCopy && mode != gdi::kRgnAnd))
        return;
    spend(1 + std::uint64_t(path.elementCount()));
    if (mode == gdi::kRgnCopy)
        resetClip();
    QPainterPath clip = path;
    clip.setFillRule(m_state.fillRule);
    clipWith(clip, t);
}

}  // namespace metafile
