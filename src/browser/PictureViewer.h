#pragma once

#include <QImage>
#include <QScrollArea>

#include <vector>

/// A separate, resizable window showing one picture, first at 100 % with scroll bars.
/// F fits it to the window, 1 shows it 1:1, + and - and Ctrl+wheel zoom in steps, Escape closes.
/// Zoomed out the picture is scaled smoothly; at 100 % and above every pixel is a sharp square,
/// so single rows of a layer can be told apart. It shares the pixels it is handed.
class PictureViewer : public QScrollArea {
    Q_OBJECT
public:
    /// Titled "<name> (<width> × <height> pixels)"; deletes itself when closed.
    PictureViewer(const QImage& image, const QString& name, QWidget* parent);

    const QImage& image() const { return m_image; }
    double zoom() const { return m_zoom; }

    void zoomIn();
    void zoomOut();
    void fitToWindow();
    void showActualSize();

    /// The steps + and - go through; fitting may land between them.
    static const std::vector<double>& zoomSteps();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    /// One step of zoomSteps() up (+1) or down (-1), keeping the point under `anchor`.
    void stepZoom(int direction, QPointF anchor);
    /// Keeps the picture point under `anchor` (a viewport position) where it is.
    void setZoom(double zoom, QPointF anchor);

    QImage m_image;
    double m_zoom = 1.0;
    class Canvas;
    Canvas* m_canvas;
};
