#include "TImage.h"

#include "Graphics.h"
#include "ImageAccessible.h"

#include <QMetaObject>
#include <QMouseEvent>
#include <QPainter>

TImage::TImage(QWidget* parent) : QWidget(parent)
{
    // A new picture shows at the next repaint, after the running command has returned.
    m_picture.Changed = [this] { update(); };
    browser::installImageAccessibility();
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
    bool failed = true;
    ui::guarded([this, &failed] {
        TGraphic* graphic = m_picture.Graphic();
        if (graphic) {
            QPainter painter(this);
            // Rows and columns are dropped or repeated, never averaged.
            painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
            const QRect target = m_stretch ? rect() : QRect(0, 0, graphic->Width(), graphic->Height());
            graphic->Draw(painter, target);
        }
        failed = false;
    });
    // The window system is served from Qt's copy of the window, which holds what this failed
    // paint left: the next paint, which shows what was decoded before the fault without a new
    // error, goes into that copy at once. Once, so that a paint failing every time cannot loop.
    if (failed && !m_lastPaintFailed)
        QMetaObject::invokeMethod(this, qOverload<>(&QWidget::update), Qt::QueuedConnection);
    m_lastPaintFailed = failed;
    emit painted();
}

bool TImage::DecodePending() const
{
    const auto* jpeg = dynamic_cast<const browser::JpegGraphic*>(m_picture.Graphic());
    return jpeg && !jpeg->Painted();
}

QImage TImage::FullSizeImage() const
{
    TGraphic* graphic = m_picture.Graphic();
    if (!graphic)
        return {};
    if (auto* jpeg = dynamic_cast<browser::JpegGraphic*>(graphic))
        return jpeg->FullSize();
    if (const auto* bitmap = dynamic_cast<const browser::BitmapGraphic*>(graphic))
        return bitmap->Image();
    if (const auto* icon = dynamic_cast<const browser::IconGraphic*>(graphic))
        return icon->Image();
    // A metafile has no pixels of its own; it is played at its size, at most 4096 on a side.
    QSize size(graphic->Width(), graphic->Height());
    if (size.width() > 4096 || size.height() > 4096)
        size = size.scaled(4096, 4096, Qt::KeepAspectRatio);
    if (size.isEmpty())
        return {};
    QImage played(size, QImage::Format_RGB32);
    played.fill(Qt::white);
    QPainter painter(&played);
    graphic->Draw(painter, played.rect());
    return played;
}

void TImage::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !OnDblClick)
        return QWidget::mouseDoubleClickEvent(event);
    ui::guarded(OnDblClick);
}
