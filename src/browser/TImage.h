#pragma once

#include "Picture.h"

#include <QWidget>

/// A preview area holding one picture; with Stretch the picture fills the whole area, aspect
/// ratio not kept, rows and columns dropped or repeated (no averaging). A new picture is painted
/// at the next repaint; an error raised while painting goes to the error display.
class TImage : public QWidget {
    Q_OBJECT
public:
    explicit TImage(QWidget* parent);

    TPicture& Picture() { return m_picture; }
    bool Stretch() const { return m_stretch; }
    void SetStretch(bool stretch);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TPicture m_picture;
    bool m_stretch = false;
};
