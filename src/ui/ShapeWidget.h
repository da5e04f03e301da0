#pragma once

#include <QColor>
#include <QWidget>

namespace qxt {

// A filled circle whose brush colour shows the connection state.
class ShapeWidget : public QWidget
{
    Q_OBJECT

public:
    explicit ShapeWidget(QWidget* parent = nullptr);
    QColor brushColor() const { return m_brush; }
    void setBrushColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_brush = Qt::black;
};

} // namespace qxt
