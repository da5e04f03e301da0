#pragma once

#include <functional>

class QWidget;

namespace qxt {

class Dialogs;

// Runs an event handler of a window so that a failure inside it ends in one
// error box over that window, as the user's action fails, instead of leaving
// Qt's event loop through an exception, which ends the program.
void runGuarded(Dialogs& dialogs, QWidget* window, const std::function<void()>& handler);

} // namespace qxt
