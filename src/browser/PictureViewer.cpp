#include "PictureViewer.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QScreen>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {
constexpr double kMinimumZoom = 1.0 / 64;
constexpr double kMaximumZoom = 64;
}  // namespace

/// The picture at the viewer's zoom; only the exposed part is drawn.
class PictureViewer::Canvas : public QWidget {
public:
    Canvas(const PictureViewer& viewer, QWidget* parent) : QWidget(parent), m_viewer(viewer)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(this);
        const QImage& image = m_viewer.image();
        const double zoom = m_viewer.zoom();
        if (zoom < 1) {
            // Averaging keeps a zoomed-out picture from showing only every nth row.
            if (m_smooth.size() != size())
                m_smooth = image.scaled(size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
            painter.drawImage(event->rect(), m_smooth, event->rect());
            return;
        }
        // Each picture pixel becomes a square of zoom x zoom screen pixels, never blended.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        const QRect exposed = event->rect();
        const QRect source = QRect(QPoint(int(std::floor(exposed.left() / zoom)),
                                          int(std::floor(exposed.top() / zoom))),
                                   QPoint(int(std::ceil((exposed.right() + 1) / zoom)),
                                          int(std::ceil((exposed.bottom() + 1) / zoom))))
                                 .intersected(image.rect());
        const QRectF target(source.x() * zoom, source.y() * zoom, source.width() * zoom,
                            source.height() * zoom);
        painter.fillRect(exposed, palette().dark());
        painter.drawImage(target, image, source);
    }

private:
    const PictureViewer& m_viewer;
    QImage m_smooth;
};

PictureViewer::PictureViewer(const QImage& image, const QString& name, QWidget* parent)
    : QScrollArea(parent), m_image(image), m_canvas(new Canvas(*this, this))
{
    setWindowFlags(Qt::Window | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("%1 (%2 × %3 pixels)").arg(name).arg(image.width()).arg(image.height()));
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

void PictureViewer::fitToWindow()
{
    // The room the picture has when no scroll bar is needed.
    const QSize room = maximumViewportSize();
    const double zoom = std::min(double(room.width()) / m_image.width(),
                                 double(room.height()) / m_image.height());
    setZoom(zoom, QRectF(viewport()->rect()).center());
}

void PictureViewer::showActualSize()
{
    setZoom(1, QRectF(viewport()->rect()).center());
}

void PictureViewer::setZoom(double zoom, QPointF anchor)
{
    zoom = std::clamp(zoom, kMinimumZoom, kMaximumZoom);
    const QPointF picturePoint = (anchor - QPointF(m_canvas->pos())) / m_zoom;
    m_zoom = zoom;
    const QSize size(std::max(1, int(std::lround(m_image.width() * zoom))),
                     std::max(1, int(std::lround(m_image.height() * zoom))));
    m_canvas->resize(size);
    m_canvas->update();
    const QPointF wanted = picturePoint * zoom - anchor;
    horizontalScrollBar()->setValue(int(std::lround(wanted.x())));
    verticalScrollBar()->setValue(int(std::lround(wanted.y())));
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
