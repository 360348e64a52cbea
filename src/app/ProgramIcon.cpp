/*
 * Paints the icon into a transparent square and gathers three sizes into one icon, calling
 * programIconImage once per size.
 */
#include "ProgramIcon.h"

#include <QPainter>
#include <QPixmap>

#include <algorithm>

namespace app {

QImage programIconImage(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    const QRectF frame(0.5, 0.5, size - 1.0, size - 1.0);
    QLinearGradient sky(0, 0, 0, size);
    sky.setColorAt(0, QColor(40, 90, 200));
    sky.setColorAt(0.6, QColor(120, 190, 240));
    sky.setColorAt(1, QColor(60, 140, 60));
    painter.fillRect(frame, sky);
    // A band is an eighth of the size but never under 2 pixels: at 16 the band is 2 and the white
    // rows start at y 2, 6, 10 and 14.
    const int band = std::max(2, size / 8);
    for (int y = band; y < size; y += 2 * band)
        painter.fillRect(QRect(1, y, size - 2, band), Qt::white);
    painter.setPen(QColor(0, 0, 0));
    painter.drawRect(frame);
    return image;
}

QIcon programIcon()
{
    QIcon icon;
    for (int size : {16, 32, 48})
        icon.addPixmap(QPixmap::fromImage(programIconImage(size)));
    return icon;
}

}  // namespace app
