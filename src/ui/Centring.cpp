/*
 * Moves a window by its outer frame, or leaves it where it is without a screen.
 */
#include "ui/Centring.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>

namespace qxt {

void centreOnScreen(QWidget& window)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect frame = window.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    // move() places the frame's corner, not the client area's.
    window.move(frame.topLeft());
}

} // namespace qxt
