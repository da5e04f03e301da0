/*
 * Paints the largest centred circle that fits the widget, and schedules a repaint when its colour
 * is set.
 */
#include "ui/ShapeWidget.h"

#include <QPainter>

namespace qxt {

ShapeWidget::ShapeWidget(QWidget* parent) : QWidget(parent) {}

void ShapeWidget::setBrushColor(const QColor& color)
{
    m_brush = color;
    update();
}

void ShapeWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::black);
    painter.setBrush(m_brush);
    // One pixel is left for the outline: 20 by 30 gives side 19 at (0, 5).
    const int side = std::min(width(), height()) - 1;
    painter.drawEllipse(QRect((width() - side) / 2, (height() - side) / 2, side, side));
}

} // namespace qxt
