/*
 * Turns Enter on a push button into an animated click, through an event filter installed once per
 * button.
 */
#include "ui/EnterPressesButtons.h"

#include <QKeyEvent>
#include <QPushButton>

namespace qxt {

EnterPressesButtons::EnterPressesButtons(QWidget* window) : QObject(window)
{
    for (QPushButton* button : window->findChildren<QPushButton*>())
        button->installEventFilter(this);
}

bool EnterPressesButtons::isEnter(const QKeyEvent* key)
{
    // Keypad Enter arrives with KeypadModifier set, so that bit is masked out; Ctrl+Enter still
    // does not count.
    return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
           (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

bool EnterPressesButtons::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::KeyPress || !isEnter(static_cast<QKeyEvent*>(event)))
        return QObject::eventFilter(watched, event);
    // The constructor installs this filter on push buttons only, which the cast relies on.
    auto* button = static_cast<QPushButton*>(watched);
    // Held key repeats press it once, as Space does.
    if (button->isEnabled() && !static_cast<QKeyEvent*>(event)->isAutoRepeat())
        button->animateClick();
    // Consumed even when disabled or repeating, so the key goes no further.
    return true;
}

} // namespace qxt
