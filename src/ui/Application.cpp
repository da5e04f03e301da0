#include "ui/Application.h"

#include "common/PromptWakeUp.h"
#include "ui/UiTexts.h"

#include <QApplication>

namespace qxt {

void initialiseApplication()
{
    QApplication::setApplicationName(texts::ApplicationTitle);
    // The window paces its writes on this thread: on a busy desktop a
    // wake-up that waits for another program's slice makes each pause late.
    askForPromptWakeUps();
}

} // namespace qxt
