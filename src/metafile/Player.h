#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <unordered_map>
#include <variant>
#include <vector>

#include <QBrush>
#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QTransform>

class QPainter;

/// The graphics device state both metafile kinds drive: mapping modes, the object table, the
/// current pen, brush and font, paths and clipping, and the drawing calls, played through QPainter.
namespace metafile {

namespace gdi {
constexpr int kMmText = 1, kMmLoMetric = 2, kMmHiMetric = 3, kMmLoEnglish = 4, kMmHiEnglish = 5, kMmTwips = 6,
              kMmIsotropic = 7, kMmAnisotropic = 8;
constexpr int kTransparent = 1, kOpaque = 2;
constexpr int kAlternate = 1, kWinding = 2;
constexpr std::uint32_t kTaUpdateCp = 1, kTaRight = 2, kTaCenter = 6, kTaBottom = 8, kTaBaseline = 24;
constexpr std::uint32_t kEtoOpaque = 2, kEtoClipped = 4;
constexpr int kPsSolid = 0, kPsDash = 1, kPsDot = 2, kPsDashDot = 3, kPsDashDotDot = 4, kPsNull = 5,
              kPsUserStyle = 7, kPsAlternate = 8;
constexpr int kBsSolid = 0, kBsNull = 1, kBsHatched = 2, kBsPattern = 3, kBsDibPattern = 5, kBsDibPatternPt = 6;
constexpr int kRgnAnd = 1, kRgnCopy = 5;
constexpr std::uint32_t kSrcCopy = 0xCC0020, kPatCopy = 0xF00021;
}  // namespace gdi

/// A COLORREF: red in the low byte. Palette-index colours map onto the VGA colours.
QColor colorFromRef(std::uint32_t ref);

/// Text of an 8-bit record in the code page of the font's character set.
QString decodeAnsi(std::span<const std::uint8_t> bytes, std::uint8_t charset);

struct Pen {
    int style = gdi::kPsSolid;  // with end cap and join bits
    double width = 0;           // logical units; 0 is one pixel
    QColor color = Qt::black;
    /// An extended pen with PS_GEOMETRIC: styled at any width. Other pens are styled only while
    /// one pixel wide; Windows draws them solid when wider.
    bool geometric = false;
    /// PS_USERSTYLE: lengths of dash, gap, dash, ...; logical units for a geometric pen, else
    /// device pixels.
    std::vector<double> userStyle;
};

struct Brush {
    int style = gdi::kBsSolid;
    QColor color = Qt::white;
    int hatch = 0;
    QImage pattern;  // BS_DIBPATTERN
};

struct Font {
    double height = 0;  // logical units: < 0 character height, > 0 cell height, 0 default
    double width = 0;
    double escapement = 0;  // tenths of a degree, counter-clockwise
    int weight = 0;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    std::uint8_t charset = 1;
    QString face;
};

/// Palettes and regions only hold their slot in the object table.
struct OtherObject {};

using GdiObject = std::variant<OtherObject, Pen, Brush, Font>;

enum class Paint { Stroke, Fill, StrokeAndFill };
enum class ArcShape { Arc, Pie, Chord };

class Player {
public:
    /// Windows metafiles have no device of their own: the window maps onto `target`, starting
    /// as `frame` until the records set their own window. Without a painter, only bounds are
    /// collected (of the logical coordinates drawn).
    static Player forWmf(QPainter* painter, const QRectF& target, const QRectF& frame);
    /// Enhanced metafiles map logical units onto their reference device, which `deviceToTarget`
    /// places on the target; `pixelsPerMm` is that device's resolution for the metric map modes.
    static Player forEmf(QPainter* painter, const QRectF& target, const QTransform& deviceToTarget,
                         QSizeF pixelsPerMm);

    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;
    /// Gives the painter back as it was handed over.
    ~Player();

    /// False once the drawing budget is spent; the caller stops playing records.
    bool spend(std::uint64_t work);

    // Mapping
    void setMapMode(int mode) { m_state.mapMode = mode; }
    void setWindowOrg(QPointF p) { m_state.windowOrg = p; }
    void setWindowExt(QPointF e);
    void setViewportOrg(QPointF p) { m_state.viewportOrg = p; }
    void setViewportExt(QPointF e);
    void offsetWindowOrg(QPointF d) { m_state.windowOrg += d; }
    void offsetViewportOrg(QPointF d) { m_state.viewportOrg += d; }
    void scaleWindowExt(double xNum, double xDenom, double yNum, double yDenom);
    void scaleViewportExt(double xNum, double xDenom, double yNum, double yDenom);
    void setWorldTransform(const QTransform& t);
    void modifyWorldTransform(const QTransform& t, std::uint32_t mode);

    // Attributes
    void setBkColor(QColor c) { m_state.bkColor = c; }
    void setBkMode(int mode) { m_state.bkMode = mode; }
    void setTextColor(QColor c) { m_state.textColor = c; }
    void setTextAlign(std::uint32_t align) { m_state.textAlign = align; }
    void setPolyFillMode(int mode) { m_state.fillRule = mode == gdi::kWinding ? Qt::WindingFill : Qt::OddEvenFill; }
    void setRop2(int rop) { m_state.rop2 = rop; }
    void setArcDirection(bool clockwise) { m_state.clockwise = clockwise; }

    // Objects
    void createObject(GdiObject object);  // first free slot
    void setObject(std::uint32_t index, GdiObject object);
    void selectObject(std::uint32_t index);
    void selectStockObject(std::uint32_t index);
    void deleteObject(std::uint32_t index);

    // State stack
    void saveDc();
    void restoreDc(int which);

    // Drawing, in logical coordinates
    void moveTo(QPointF p);
    void lineTo(QPointF p);
    void polyline(std::span<const QPointF> points);
    void polylineTo(std::span<const QPointF> points);
    void polygon(std::span<const QPointF> points);
    void polyPolygon(const std::vector<std::vector<QPointF>>& polygons);
    void polyPolyline(const std::vector<std::vector<QPointF>>& lines);
    void polyBezier(std::span<const QPointF> points);
    void polyBezierTo(std::span<const QPointF> points);
    void rectangle(const QRectF& box);
    void roundRect(const QRectF& box, QSizeF corner);
    void ellipse(const QRectF& box);
    void arc(const QRectF& box, QPointF start, QPointF end, ArcShape shape);
    void arcTo(const QRectF& box, QPointF start, QPointF end);
    void angleArc(QPointF center, double radius, double startDegrees, double sweepDegrees);
    void setPixel(QPointF p, QColor color);
    void text(QPointF reference, const QString& text, std::span<const double> dx, std::uint32_t options,
              std::optional<QRectF> rect, bool advancedGraphics = false);
    /// Draws `source` (a rectangle of `image`, in its top-down pixels) into `dest`; negative
    /// extents mirror. A null image is a pattern operation with the current brush.
    void bitmap(const QImage& image, const QRectF& dest, const QRectF& source, std::uint32_t rop,
                double opacity = 1);

    // Paths
    void beginPath();
    void endPath() { m_pathOpen = false; }
    void abortPath();
    void closeFigure();
    void fillPath() { finishPath(Paint::Fill); }
    void strokePath() { finishPath(Paint::Stroke); }
    void strokeAndFillPath() { finishPath(Paint::StrokeAndFill); }
    void selectClipPath(int mode);

    // Clipping
    void intersectClipRect(const QRectF& box);
    void excludeClipRect(const QRectF& box);
    /// A clipping region in device units (enhanced metafiles); an empty list with RGN_COPY resets.
    void selectClipRegion(const std::vector<QRectF>& deviceRects, int mode);

    QPointF position() const { return m_state.position; }
    std::uint8_t fontCharset() const { return m_state.font.charset; }
    /// Logical bounds of what was drawn, when playing without a painter.
    QRectF bounds() const { return m_bounds; }

private:
    struct State {
        int mapMode = gdi::kMmText;
        QPointF windowOrg{0, 0}, windowExt{1, 1}, viewportOrg{0, 0}, viewportExt{1, 1};
        QTransform world;
        Pen pen;
        Brush brush;
        Font font;
        QColor textColor = Qt::black, bkColor = Qt::white;
        int bkMode = gdi::kOpaque;
        std::uint32_t textAlign = 0;
        Qt::FillRule fillRule = Qt::OddEvenFill;
        int rop2 = 13;  // R2_COPYPEN
        bool clockwise = false;
        QPointF position;
    };
    enum class Kind { Wmf, Emf };

    Player(Kind kind, QPainter* painter, const QRectF& target, const QRectF& frame,
           const QTransform& deviceToTarget, QSizeF pixelsPerMm);

    QTransform transform() const;       // logical to target
    double devicePixel() const;         // one reference-device pixel, in target pixels
    bool usable(const QTransform& t) const;
    bool withinReach(const QRectF& targetBox) const;
    void paint(const QPainterPath& path, Paint paint);
    /// An arc drawn from the current position: it extends the open path, or is stroked at once.
    void continueFromPosition(const QPainterPath& path);
    void finishPath(Paint paint);
    void addToBounds(const QRectF& r);
    void applyRop2();
    /// The pen's dashes and gaps in multiples of its drawn width, as QPen takes them; empty for
    /// a solid line.
    QList<qreal> dashPattern(const Pen& pen, double drawnWidth, double scale) const;
    QBrush qbrush(const QTransform& t) const;
    void clipWith(const QPainterPath& path, const QTransform& t);
    void resetClip();

    Kind m_kind;
    QPainter* m_painter;
    QRectF m_target;
    QTransform m_deviceToTarget;
    QSizeF m_pixelsPerMm{96 / 25.4, 96 / 25.4};
    State m_state;
    std::vector<State> m_saved;
    std::unordered_map<std::uint32_t, GdiObject> m_objects;
    std::set<std::uint32_t> m_freeSlots;
    std::uint32_t m_nextSlot = 0;
    QPainterPath m_path;
    bool m_pathOpen = false;
    std::uint64_t m_budget;
    int m_clipOperations = 0;
    QRectF m_bounds;
};

}  // namespace metafile
