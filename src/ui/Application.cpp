#include "ui/Application.h"

#include "ui/UiTexts.h"

#include <QApplication>

namespace qxt {

void initialiseApplication()
{
    QApplication::setApplicationName(texts::ApplicationTitle);
}

} // namespace qxt
