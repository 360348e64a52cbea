#pragma once

#include <QImage>
#include <QScrollArea>

#include <memory>
#include <vector>

/// A separate, resizable window showing one picture, first at 100 % with scroll bars.
/// F fits it to the window, 1 shows it 1:1, + and - and Ctrl+wheel zoom in steps, Escape closes.
/// Zoomed out the picture is scaled smoothly; at 100 % and above every pixel is a sharp square,
/// so single rows of a layer can be told apart. It shares the pixels it is handed.
/// A zoomed-out step shows the part in view at once, sampled from the nearest of a set of halved
/// copies, and a background thread replaces it with the smooth version of that part; the pointer
/// is the wait cursor until it does.
class PictureViewer : public QScrollArea {
    Q_OBJECT
public:
    /// Titled "<name> (<width> × <height> pixels)"; deletes itself when closed.
    PictureViewer(const QImage& image, const QString& name, QWidget* parent);
    ~PictureViewer() override;

    const QImage& image() const { return m_image; }
    double zoom() const { return m_zoom; }
    /// True while the smooth version of the part in view is still being made.
    bool isRefining() const { return m_pending; }

    void zoomIn();
    void zoomOut();
    void fitToWindow();
    void showActualSize();

    /// The steps + and - go through; fitting may land between them.
    static const std::vector<double>& zoomSteps();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    /// One step of zoomSteps() up (+1) or down (-1), keeping the point under `anchor`.
    void stepZoom(int direction, QPointF anchor);
    /// Keeps the picture point under `anchor` (a viewport position) where it is.
    void setZoom(double zoom, QPointF anchor);
    /// Asks the background for the smooth version of what is in view, unless it has it or is on it.
    void requestSmooth();
    void takeSmooth(unsigned request, QSize canvasSize, QRect rect, QImage pixels);

    QImage m_image;
    double m_zoom = 1.0;
    class Canvas;
    Canvas* m_canvas;
    class Smoother;
    std::unique_ptr<Smoother> m_smoother;

    /// The smooth version of part of the canvas at one canvas size.
    struct Smooth {
        QSize canvasSize;
        QRect rect;
        QImage pixels;
    };
    Smooth m_smooth;
    bool m_pending = false;
    unsigned m_request = 0;
    QSize m_pendingSize;
    QRect m_pendingRect;
    bool m_settingZoom = false;
};
