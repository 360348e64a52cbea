#include "TImage.h"

#include <platform/ui/ErrorSink.h>

#include <QPainter>

TImage::TImage(QWidget* parent) : QWidget(parent)
{
    // A new picture shows at the next repaint, after the running command has returned.
    m_picture.Changed = [this] { update(); };
}

void TImage::SetStretch(bool stretch)
{
    if (m_stretch == stretch)
        return;
    m_stretch = stretch;
    update();
}

void TImage::paintEvent(QPaintEvent*)
{
    ui::guarded([this] {
        TGraphic* graphic = m_picture.Graphic();
        if (!graphic)
            return;
        QPainter painter(this);
        // Rows and columns are dropped or repeated, never averaged.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        const QRect target = m_stretch ? rect() : QRect(0, 0, graphic->Width(), graphic->Height());
        graphic->Draw(painter, target);
    });
}
