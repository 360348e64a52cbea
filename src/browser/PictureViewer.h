#pragma once

#include <QImage>
#include <QScrollArea>

#include <functional>
#include <memory>
#include <vector>

/// Where a picture stands in the list it was picked from, counted from 1; 0 of 0 for none.
struct PicturePlace {
    int index = 0;
    int count = 0;
};

/// A separate, resizable window showing one picture, first fitted to the window (at 100 % when
/// it is smaller), and fitted again as the window is resized until it is zoomed. The title gives
/// the name, the place in the list it came from, the size and the zoom. F fits it to the window,
/// 1 shows it 1:1, + and - and Ctrl+wheel zoom in steps, the arrow keys and Page Up / Page Down
/// step to the picture before or after it (where the owner has set OnStep), Escape closes.
/// Zoomed out the picture is scaled smoothly; at 100 % and above every pixel is a sharp square,
/// so single rows of a layer can be told apart. It shares the pixels it is handed.
/// A zoomed-out step shows the part in view at once, sampled from the nearest of a set of halved
/// copies, and a background thread replaces it with the smooth version of that part; the pointer
/// is the wait cursor until it does.
class PictureViewer : public QScrollArea {
    Q_OBJECT
public:
    using Place = PicturePlace;

    /// Titled "<name> (<index> of <count>, <width> × <height> pixels, <zoom> %)", without the place
    /// where there is none; deletes itself when closed.
    PictureViewer(const QImage& image, const QString& name, QWidget* parent, Place place = {});
    ~PictureViewer() override;

    /// Asked for the picture before (-1) or after (+1) this one; the owner answers with showPicture.
    std::function<void(int step)> OnStep;
    /// Another picture in the same window, fitted as at opening.
    void showPicture(const QImage& image, const QString& name, Place place = {});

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
    /// The zoom that fits the whole picture into the window without scroll bars.
    double fittingZoom() const;
    /// Fitted, but never above 100 %: how a picture opens.
    void fitAtMostActualSize();
    void updateTitle();
    /// One step of zoomSteps() up (+1) or down (-1), keeping the point under `anchor`.
    void stepZoom(int direction, QPointF anchor);
    /// Keeps the picture point under `anchor` (a viewport position) where it is.
    void setZoom(double zoom, QPointF anchor);
    /// Asks the background for the smooth version of what is in view, unless it has it or is on it.
    void requestSmooth();
    void takeSmooth(unsigned request, QSize canvasSize, QRect rect, QImage pixels);

    QImage m_image;
    QString m_name;
    Place m_place;
    double m_zoom = 1.0;
    /// Until the user zooms, a resized window fits the picture again.
    bool m_fitting = true;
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
