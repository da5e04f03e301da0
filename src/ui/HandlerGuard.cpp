/*
 * Calls the handler and shows standard exceptions and SystemError in an error box; other exception
 * types still propagate.
 */
#include "ui/HandlerGuard.h"

#include "common/SystemError.h"
#include "ui/Dialogs.h"

#include <QString>

#include <exception>

namespace qxt {

void runGuarded(Dialogs& dialogs, QWidget* window, const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const SystemError& error) {
        dialogs.error(window, error.text());
    } catch (const std::exception& error) {
        // what() gives bytes, decoded here in the locale's encoding.
        dialogs.error(window, QString::fromLocal8Bit(error.what()));
    }
}

} // namespace qxt
