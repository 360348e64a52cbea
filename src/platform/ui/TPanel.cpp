/*
 * Paints a plain container as a raised one-pixel panel and keeps it out of the focus chain.
 */
#include "TPanel.h"

#include "Colors.h"

#include <QPainter>

TPanel::TPanel(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
}

void TPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect area = rect();
    painter.fillRect(area, ui::clBtnFace);
    painter.setPen(ui::clBtnHighlight);
    // Shadow lines are drawn last, so they take the top-right and bottom-left corners.
    painter.drawLine(area.topLeft(), area.topRight());
    painter.drawLine(area.topLeft(), area.bottomLeft());
    painter.setPen(ui::clBtnShadow);
    painter.drawLine(area.bottomLeft(), area.bottomRight());
    painter.drawLine(area.topRight(), area.bottomRight());
}
