#pragma once

#include "Picture.h"

#include <platform/ui/ErrorSink.h>

#include <QImage>
#include <QWidget>

/// A preview area holding one picture; with Stretch the picture fills the whole area, aspect
/// ratio not kept, rows and columns dropped or repeated (no averaging). A new picture is painted
/// at the next repaint; an error raised while painting goes to the error display.
class TImage : public QWidget {
    Q_OBJECT
public:
    explicit TImage(QWidget* parent);

    TPicture& Picture() { return m_picture; }
    /// The program only sets Stretch; reading it back stays as part of the component library's
    /// interface that this control stands in for.
    bool Stretch() const { return m_stretch; }
    void SetStretch(bool stretch);

    /// The held picture at its own size, sharing the pixels the preview draws from, so nothing
    /// is decoded again: a JPEG as decoded after its first paint (null before that paint; a paint
    /// that decoded only the pixels it showed has the whole picture decoded now), a bitmap or an
    /// icon as loaded, a metafile played once. Null when the preview is empty.
    QImage FullSizeImage() const;

    /// A photograph is decoded by the first paint after its load; until then this is true.
    bool DecodePending() const;

    /// Runs on a double click; its errors go to the error display.
    ui::TNotifyEvent OnDblClick;

signals:
    /// After every paint, also one that failed.
    void painted();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    TPicture m_picture;
    bool m_stretch = false;
    bool m_lastPaintFailed = false;
};
