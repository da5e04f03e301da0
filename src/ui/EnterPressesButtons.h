#pragma once

#include <QObject>

class QKeyEvent;
class QWidget;

namespace qxt {

// Enter presses the focused button, as Space does: a user who tabs to a
// button and presses Enter gets its click. QPushButton's autoDefault gives
// that only inside dialogs, never in a plain window like TForm1. It watches every QPushButton under
// `window` at the time it is made, and is the window's child.
class EnterPressesButtons : public QObject
{
public:
    explicit EnterPressesButtons(QWidget* window);

    // Return, or Enter on the keypad, with no modifier but the keypad's.
    static bool isEnter(const QKeyEvent* key);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace qxt
