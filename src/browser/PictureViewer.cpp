#include "PictureViewer.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace {
constexpr double kMinimumZoom = 1.0 / 64;
constexpr double kMaximumZoom = 64;
// Halved copies down to 1/16, the smallest zoom step.
constexpr int kLevels = 4;

/// Rows of a picture as bytes in one fixed layout, whatever its format. Pictures of 24 and 32
/// bits and 8-bit ones with an opaque colour table are read where they are; anything else is
/// converted once, the way QImage converts before it scales smoothly.
class RowReader {
public:
    explicit RowReader(const QImage& image) : m_image(image)
    {
        switch (image.format()) {
        case QImage::Format_RGB888:
            m_stride = 3;
            m_offsets = {0, 1, 2, 0};
            return;
        case QImage::Format_Indexed8:
            // colorTable() hands out a copy each call: one copy, then its begin and end.
            m_table = image.colorTable();
            if (std::all_of(m_table.begin(), m_table.end(), [](QRgb color) { return qAlpha(color) == 255; })) {
                m_table.resize(256, qRgb(0, 0, 0));
                m_expanded.resize(size_t(image.width()) * 4);
                setFourBytes(3);
                return;
            }
            m_table.clear();
            break;
        case QImage::Format_RGB32:
            setFourBytes(3);
            return;
        case QImage::Format_ARGB32_Premultiplied:
            setFourBytes(4);
            return;
        default:
            break;
        }
        const bool alpha = image.hasAlphaChannel();
        m_image = image.convertToFormat(alpha ? QImage::Format_ARGB32_Premultiplied
                                              : QImage::Format_RGB32);
        setFourBytes(alpha ? 4 : 3);
    }

    int width() const { return m_image.width(); }
    int height() const { return m_image.height(); }
    /// 3 for opaque pictures, 4 when alpha counts too.
    int channels() const { return m_channels; }
    int stride() const { return m_stride; }
    /// Where red, green, blue and alpha lie within a pixel.
    const std::array<int, 4>& offsets() const { return m_offsets; }
    QImage::Format outputFormat() const
    {
        return m_channels == 4 ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    }

    /// Row y from column `from` to column `to` (exclusive).
    const uchar* row(int y, int from, int to)
    {
        const uchar* line = m_image.constScanLine(y);
        if (m_table.isEmpty())
            return line + size_t(from) * m_stride;
        auto* out = reinterpret_cast<QRgb*>(m_expanded.data());
        for (int x = from; x < to; ++x)
            out[x] = m_table[line[x]];
        return m_expanded.data() + size_t(from) * 4;
    }

private:
    void setFourBytes(int channels)
    {
        m_stride = 4;
        m_channels = channels;
        // QRgb in memory: blue, green, red, alpha on little-endian machines.
        m_offsets = Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? std::array<int, 4>{2, 1, 0, 3}
                                                    : std::array<int, 4>{1, 2, 3, 0};
    }

    QImage m_image;
    int m_stride = 3;
    int m_channels = 3;
    std::array<int, 4> m_offsets{};
    QList<QRgb> m_table;
    std::vector<uchar> m_expanded;
};

/// Which source pixels make up each target pixel along one axis, and by how much: target pixel
/// t covers source [t * ratio, (t + 1) * ratio), and a source pixel counts by how much of it lies
/// inside. Ratio 2.5: target 0 is 1 x s0 + 1 x s1 + 0.5 x s2, target 1 is 0.5 x s2 + 1 x s3 + 1 x s4.
struct Taps {
    std::vector<int> first;
    std::vector<int> count;
    std::vector<int> start;  // into weights
    std::vector<float> weights;
    std::vector<float> inverseTotal;

    Taps(int from, int to, double ratio, int sourceSize)
    {
        for (int t = from; t < to; ++t) {
            const double a = t * ratio;
            const double b = std::min((t + 1) * ratio, double(sourceSize));
            const int s0 = std::min(int(std::floor(a)), sourceSize - 1);
            const int s1 = std::max(s0 + 1, std::min(int(std::ceil(b)), sourceSize));
            first.push_back(s0);
            count.push_back(s1 - s0);
            start.push_back(int(weights.size()));
            double total = 0;
            for (int s = s0; s < s1; ++s) {
                const double w = std::max(0.0, std::min(s + 1.0, b) - std::max(double(s), a));
                weights.push_back(float(w));
                total += w;
            }
            if (total <= 0) {
                weights.back() = 1;
                total = 1;
            }
            inverseTotal.push_back(float(1 / total));
        }
    }
};

/// The area average of the picture scaled to `canvas`, for the part `rect` of the canvas only: each
/// canvas pixel is the mean of the picture pixels under it, partly covered ones counted by the
/// part covered. Stops early, returning a null picture, once `cancelled` says so.
template <typename Cancelled>
QImage areaAverage(RowReader& source, QSize canvas, QRect rect, const Cancelled& cancelled)
{
    if (source.width() == 0 || source.height() == 0)  // converting it ran out of memory
        return {};
    const double ratioX = double(source.width()) / canvas.width();
    const double ratioY = double(source.height()) / canvas.height();
    const Taps columns(rect.left(), rect.right() + 1, ratioX, source.width());
    const Taps rows(rect.top(), rect.bottom() + 1, ratioY, source.height());
    const int from = columns.first.front();
    const int to = columns.first.back() + columns.count.back();
    const int channels = source.channels();
    const int stride = source.stride();
    const std::array<int, 4> offsets = source.offsets();

    QImage out(rect.size(), source.outputFormat());
    if (out.isNull())
        return {};
    const size_t width = size_t(rect.width());
    std::vector<float> sums(width * 4);
    for (int y = 0; y < rect.height(); ++y) {
        if (cancelled())
            return {};
        std::fill(sums.begin(), sums.end(), 0.0f);
        for (int k = 0; k < rows.count[y]; ++k) {
            const float rowWeight = rows.weights[rows.start[y] + k];
            const uchar* line = source.row(rows.first[y] + k, from, to) - size_t(from) * stride;
            for (size_t x = 0; x < width; ++x) {
                const float* w = &columns.weights[columns.start[x]];
                const uchar* p = line + size_t(columns.first[x]) * stride;
                float r = 0, g = 0, b = 0, a = 0;
                for (int i = 0; i < columns.count[x]; ++i, p += stride) {
                    r += w[i] * p[offsets[0]];
                    g += w[i] * p[offsets[1]];
                    b += w[i] * p[offsets[2]];
                    if (channels == 4)
                        a += w[i] * p[offsets[3]];
                }
                float* sum = &sums[x * 4];
                sum[0] += rowWeight * r;
                sum[1] += rowWeight * g;
                sum[2] += rowWeight * b;
                sum[3] += rowWeight * a;
            }
        }
        // Truncated, as Qt's fixed-point averages are, which keeps most pixels equal to Qt's.
        const float rowInverse = rows.inverseTotal[y];
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (size_t x = 0; x < width; ++x) {
            const float scale = rowInverse * columns.inverseTotal[x];
            const auto level = [&](int c) {
                return std::clamp(int(sums[x * 4 + c] * scale), 0, 255);
            };
            line[x] = qRgba(level(0), level(1), level(2), channels == 4 ? level(3) : 255);
        }
    }
    return out;
}

/// What QImage::scaled(canvas, Qt::SmoothTransformation) gives over `rect` of the canvas. Qt
/// averages areas for pictures of 2^20 pixels or more (every photograph) and for any that shrink
/// below half; there only the part is made, with exact weights, which land at most a few levels
/// apart from Qt's 14-bit fixed-point ones (on a photograph 70-99 % of the pixels are equal). The rest, small pictures Qt filters bilinearly and
/// 8-bit ones it does not blend at all, go through Qt whole: cheap at that size, and the same.
template <typename Cancelled>
QImage smoothPart(const QImage& image, RowReader& reader, QSize canvas, QRect rect,
                  const Cancelled& cancelled)
{
    const QImage::Format format = image.format();
    const bool averaged = qint64(image.width()) * image.height() >= (1 << 20) ||
                          canvas.width() * 2 < image.width() || canvas.height() * 2 < image.height();
    if (averaged && (format == QImage::Format_RGB888 || format == QImage::Format_RGB32 ||
                     format == QImage::Format_ARGB32_Premultiplied))
        return areaAverage(reader, canvas, rect, cancelled);
    return image.scaled(canvas, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).copy(rect);
}

/// The picture halved in both directions, each pixel the mean of the two by two under it (an odd
/// last row or column is taken twice). Null once `cancelled` says so.
template <typename Cancelled>
QImage halved(RowReader& source, const Cancelled& cancelled)
{
    if (source.width() == 0 || source.height() == 0)
        return {};
    const int width = (source.width() + 1) / 2;
    const int height = (source.height() + 1) / 2;
    QImage out(width, height, source.outputFormat());
    if (out.isNull())
        return {};
    const int stride = source.stride();
    const std::array<int, 4> offsets = source.offsets();
    const int channels = source.channels();
    const int lastColumn = source.width() - 1;
    std::vector<uchar> upper(size_t(source.width()) * stride);
    for (int y = 0; y < height; ++y) {
        if (cancelled())
            return {};
        // The reader may hand back the same buffer for the second row.
        std::copy_n(source.row(2 * y, 0, source.width()), upper.size(), upper.begin());
        const uchar* lower = source.row(std::min(2 * y + 1, source.height() - 1), 0, source.width());
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const size_t left = size_t(2 * x) * stride;
            const size_t right = size_t(std::min(2 * x + 1, lastColumn)) * stride;
            const auto level = [&](int c) {
                const int o = offsets[c];
                return (upper[left + o] + upper[right + o] + lower[left + o] + lower[right + o] + 2) / 4;
            };
            line[x] = qRgba(level(0), level(1), level(2), channels == 4 ? level(3) : 255);
        }
    }
    return out;
}
}  // namespace

/// One background thread that makes the smooth version of the part in view, and while idle a set
/// of halved copies for quick sampling. A new request makes it drop the one it is on.
class PictureViewer::Smoother {
public:
    /// Numbers its requests on from `after`, so that an answer to an earlier smoother's is never
    /// taken for one of its own.
    Smoother(const QImage& image, PictureViewer* viewer, unsigned after)
        : m_image(image), m_viewer(viewer), m_generation(after), m_thread([this] { run(); })
    {
    }

    ~Smoother()
    {
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
            ++m_generation;
        }
        m_wake.notify_one();
        m_thread.join();
    }

    Smoother(const Smoother&) = delete;
    Smoother& operator=(const Smoother&) = delete;

    /// Replaces any earlier request; the answer comes back to takeSmooth() under the number returned.
    unsigned request(QSize canvasSize, QRect rect)
    {
        unsigned generation;
        {
            std::lock_guard lock(m_mutex);
            generation = ++m_generation;
            m_job = Job{canvasSize, rect, generation};
        }
        m_wake.notify_one();
        return generation;
    }

    void cancel()
    {
        std::lock_guard lock(m_mutex);
        ++m_generation;
        m_job.reset();
    }

    unsigned generation() const { return m_generation; }

    /// The smallest halved copy still at least as large as `zoom` shows, or the picture itself.
    QImage levelFor(double zoom) const
    {
        std::lock_guard lock(m_mutex);
        QImage best = m_image;
        double scale = 1;
        for (const QImage& level : m_levels) {
            scale /= 2;
            if (scale < zoom)
                break;
            best = level;
        }
        return best;
    }

private:
    struct Job {
        QSize canvasSize;
        QRect rect;
        unsigned generation;
    };

    void run()
    {
        std::optional<RowReader> original;
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_quit || m_job || !pyramidDone(); });
            if (m_quit)
                return;
            const unsigned generation = m_generation;
            const auto cancelled = [this, generation] { return m_generation != generation; };
            const std::optional<Job> job = std::exchange(m_job, std::nullopt);
            const QImage previous = m_levels.empty() ? QImage() : m_levels.back();
            lock.unlock();
            if (!original)
                original.emplace(m_image);
            if (job) {
                QImage pixels =
                    smoothPart(m_image, *original, job->canvasSize, job->rect, cancelled);
                // Out of memory it answers with no pixels, and the sampled ones stay.
                if (!cancelled()) {
                    PictureViewer* viewer = m_viewer;
                    // Queued to the viewer: dropped by Qt if the viewer is gone by then.
                    QMetaObject::invokeMethod(
                        viewer,
                        [viewer, job = *job, pixels = std::move(pixels)] {
                            viewer->takeSmooth(job.generation, job.canvasSize, job.rect, pixels);
                        },
                        Qt::QueuedConnection);
                }
                lock.lock();
                continue;
            }
            QImage next;
            if (previous.isNull()) {
                next = halved(*original, cancelled);
            } else {
                RowReader reader(previous);
                next = halved(reader, cancelled);
            }
            lock.lock();
            if (!next.isNull())
                m_levels.push_back(std::move(next));
            else if (!cancelled())
                m_failed = true;  // out of memory: the picture itself is sampled instead
        }
    }

    bool pyramidDone() const
    {
        if (m_failed || int(m_levels.size()) >= kLevels)
            return true;
        const QSize last = m_levels.empty() ? m_image.size() : m_levels.back().size();
        return last.width() < 2 || last.height() < 2;
    }

    const QImage m_image;
    PictureViewer* const m_viewer;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::atomic<unsigned> m_generation{0};
    std::optional<Job> m_job;
    std::vector<QImage> m_levels;
    bool m_failed = false;
    bool m_quit = false;
    std::thread m_thread;  // last, so that it starts once everything above is made
};

/// The picture at the viewer's zoom; only the exposed part is drawn.
class PictureViewer::Canvas : public QWidget {
public:
    Canvas(PictureViewer& viewer, QWidget* parent) : QWidget(parent), m_viewer(viewer)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(this);
        const QImage& image = m_viewer.image();
        const double zoom = m_viewer.zoom();
        const QRect exposed = event->rect();
        if (zoom < 1) {
            // Averaging keeps a zoomed-out picture from showing only every nth row. What the
            // background has not averaged yet is sampled from a halved copy meanwhile.
            QRegion rest(exposed);
            const Smooth& smooth = m_viewer.m_smooth;
            if (smooth.canvasSize == size() && !smooth.pixels.isNull()) {
                const QRect part = exposed & smooth.rect;
                if (!part.isEmpty()) {
                    painter.drawImage(part, smooth.pixels, part.translated(-smooth.rect.topLeft()));
                    rest -= part;
                }
            }
            if (rest.isEmpty())
                return;
            m_viewer.requestSmooth();
            const QImage level = m_viewer.m_smoother->levelFor(zoom);
            for (const QRect& rect : rest)
                drawSampled(painter, rect, level, double(width()) / level.width(),
                            double(height()) / level.height());
            return;
        }
        // Each picture pixel becomes a square of zoom x zoom screen pixels, never blended.
        drawSampled(painter, exposed, image, zoom, zoom);
    }

private:
    /// `picture` (the picture or a halved copy) at the given scale, each pixel a sharp rectangle.
    void drawSampled(QPainter& painter, const QRect& exposed, const QImage& picture,
                     double scaleX, double scaleY)
    {
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        const QRect source = QRect(QPoint(int(std::floor(exposed.left() / scaleX)),
                                          int(std::floor(exposed.top() / scaleY))),
                                   QPoint(int(std::ceil((exposed.right() + 1) / scaleX)),
                                          int(std::ceil((exposed.bottom() + 1) / scaleY))))
                                 .intersected(picture.rect());
        const QRectF target(source.x() * scaleX, source.y() * scaleY, source.width() * scaleX,
                            source.height() * scaleY);
        painter.fillRect(exposed, palette().dark());
        painter.drawImage(target, picture, source);
    }

    PictureViewer& m_viewer;
};

PictureViewer::PictureViewer(const QImage& image, const QString& name, QWidget* parent, Place place)
    : QScrollArea(parent),
      m_image(image),
      m_name(name),
      m_place(place),
      m_canvas(new Canvas(*this, this)),
      m_smoother(std::make_unique<Smoother>(image, this, 0))
{
    setWindowFlags(Qt::Window | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_DeleteOnClose);
    setAlignment(Qt::AlignCenter);
    setBackgroundRole(QPalette::Dark);
    setFocusPolicy(Qt::StrongFocus);
    setWidget(m_canvas);
    m_canvas->resize(image.size());

    // At most most of the screen; the scroll bars show the rest.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize room = screen ? screen->availableGeometry().size() * 9 / 10 : QSize(800, 600);
    const int frame = 2 * frameWidth();
    resize((image.size() + QSize(frame, frame)).boundedTo(room).expandedTo(QSize(240, 180)));
    fitAtMostActualSize();
}

void PictureViewer::showPicture(const QImage& image, const QString& name, Place place)
{
    const unsigned after = m_smoother->generation();
    m_smoother.reset();
    m_image = image;
    m_name = name;
    m_place = place;
    m_smooth = {};
    m_pending = false;
    viewport()->unsetCursor();
    m_smoother = std::make_unique<Smoother>(image, this, after);
    m_fitting = true;
    fitAtMostActualSize();
}

void PictureViewer::updateTitle()
{
    const QString percent = QString::number(std::max(1L, std::lround(m_zoom * 100)));
    if (m_place.count > 0)
        setWindowTitle(tr("%1 (%2 of %3, %4 × %5 pixels, %6 %)")
                           .arg(m_name)
                           .arg(m_place.index)
                           .arg(m_place.count)
                           .arg(m_image.width())
                           .arg(m_image.height())
                           .arg(percent));
    else
        setWindowTitle(tr("%1 (%2 × %3 pixels, %4 %)")
                           .arg(m_name)
                           .arg(m_image.width())
                           .arg(m_image.height())
                           .arg(percent));
}

PictureViewer::~PictureViewer()
{
    // Stops the background thread before anything it reads or posts to goes.
    m_smoother.reset();
}

const std::vector<double>& PictureViewer::zoomSteps()
{
    static const std::vector<double> steps{1.0 / 16, 1.0 / 12, 1.0 / 8, 1.0 / 6, 1.0 / 4,
                                           1.0 / 3,  1.0 / 2,  2.0 / 3, 1,       2,
                                           3,        4,        6,       8,       12, 16};
    return steps;
}

void PictureViewer::zoomIn()
{
    stepZoom(+1, QRectF(viewport()->rect()).center());
}

void PictureViewer::zoomOut()
{
    stepZoom(-1, QRectF(viewport()->rect()).center());
}

void PictureViewer::stepZoom(int direction, QPointF anchor)
{
    // The next step beyond the current zoom, which after fitting may lie between two steps.
    const auto& steps = zoomSteps();
    if (direction > 0) {
        const auto next = std::upper_bound(steps.begin(), steps.end(), m_zoom * 1.001);
        if (next != steps.end())
            setZoom(*next, anchor);
    } else {
        const auto next = std::lower_bound(steps.begin(), steps.end(), m_zoom * 0.999);
        if (next != steps.begin())
            setZoom(*std::prev(next), anchor);
    }
}

double PictureViewer::fittingZoom() const
{
    // The room the picture has when no scroll bar is needed.
    const QSize room = maximumViewportSize();
    return std::min(double(room.width()) / std::max(1, m_image.width()),
                    double(room.height()) / std::max(1, m_image.height()));
}

void PictureViewer::fitAtMostActualSize()
{
    setZoom(std::min(1.0, fittingZoom()), QRectF(viewport()->rect()).center());
    m_fitting = true;
}

void PictureViewer::fitToWindow()
{
    setZoom(fittingZoom(), QRectF(viewport()->rect()).center());
}

void PictureViewer::showActualSize()
{
    setZoom(1, QRectF(viewport()->rect()).center());
}

void PictureViewer::setZoom(double zoom, QPointF anchor)
{
    zoom = std::clamp(zoom, kMinimumZoom, kMaximumZoom);
    // Any zoom the user asks for ends fitting on resize; fitAtMostActualSize sets it again.
    m_fitting = false;
    const QPointF picturePoint = (anchor - QPointF(m_canvas->pos())) / m_zoom;
    m_zoom = zoom;
    const QSize size(std::max(1, int(std::lround(m_image.width() * zoom))),
                     std::max(1, int(std::lround(m_image.height() * zoom))));
    if (m_smooth.canvasSize != size)
        m_smooth = {};
    // One request once the canvas has its new place, not one per scroll bar.
    m_settingZoom = true;
    m_canvas->resize(size);
    m_canvas->update();
    const QPointF wanted = picturePoint * zoom - anchor;
    horizontalScrollBar()->setValue(int(std::lround(wanted.x())));
    verticalScrollBar()->setValue(int(std::lround(wanted.y())));
    m_settingZoom = false;
    updateTitle();
    requestSmooth();
}

void PictureViewer::requestSmooth()
{
    if (!m_smoother)
        return;
    const auto settle = [this](bool pending) {
        m_pending = pending;
        if (pending)
            viewport()->setCursor(Qt::WaitCursor);
        else
            viewport()->unsetCursor();
    };
    if (m_zoom >= 1) {
        if (m_pending)
            m_smoother->cancel();
        settle(false);
        return;
    }
    const QSize size = m_canvas->size();
    const QRect visible =
        QRect(-m_canvas->pos(), viewport()->size()).intersected(m_canvas->rect());
    if (visible.isEmpty())
        return;
    if (m_smooth.canvasSize == size && m_smooth.rect.contains(visible)) {
        if (m_pending)
            m_smoother->cancel();
        settle(false);
        return;
    }
    if (m_pending && m_pendingSize == size && m_pendingRect.contains(visible))
        return;
    // A margin, so that a short scroll finds its smooth pixels made.
    const QRect wanted = visible
                             .adjusted(-visible.width() / 4, -visible.height() / 4,
                                       visible.width() / 4, visible.height() / 4)
                             .intersected(m_canvas->rect());
    m_request = m_smoother->request(size, wanted);
    m_pendingSize = size;
    m_pendingRect = wanted;
    settle(true);
}

void PictureViewer::takeSmooth(unsigned request, QSize canvasSize, QRect rect, QImage pixels)
{
    if (!m_pending || request != m_request)
        return;
    m_smooth = {canvasSize, rect, std::move(pixels)};
    m_pending = false;
    viewport()->unsetCursor();
    m_canvas->update(rect);
}

void PictureViewer::scrollContentsBy(int dx, int dy)
{
    QScrollArea::scrollContentsBy(dx, dy);
    if (!m_settingZoom)
        requestSmooth();
}

void PictureViewer::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    // The window manager may give the window another size than asked for.
    if (m_fitting)
        fitAtMostActualSize();
    requestSmooth();
}

void PictureViewer::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        zoomIn();
        return;
    case Qt::Key_Minus:
        zoomOut();
        return;
    case Qt::Key_F:
        fitToWindow();
        return;
    case Qt::Key_1:
        showActualSize();
        return;
    case Qt::Key_Escape:
        close();
        return;
    case Qt::Key_Left:
    case Qt::Key_Up:
    case Qt::Key_PageUp:
    case Qt::Key_Right:
    case Qt::Key_Down:
    case Qt::Key_PageDown: {
        // Without a list to step through the keys scroll, as in any scroll area.
        if (!OnStep)
            return QScrollArea::keyPressEvent(event);
        const bool back = event->key() == Qt::Key_Left || event->key() == Qt::Key_Up ||
                          event->key() == Qt::Key_PageUp;
        OnStep(back ? -1 : +1);
        return;
    }
    default:
        QScrollArea::keyPressEvent(event);
    }
}

void PictureViewer::wheelEvent(QWheelEvent* event)
{
    if (!(event->modifiers() & Qt::ControlModifier))
        return QScrollArea::wheelEvent(event);
    if (event->angleDelta().y() != 0)
        stepZoom(event->angleDelta().y() > 0 ? +1 : -1,
                 viewport()->mapFrom(this, event->position()));
    event->accept();
}
