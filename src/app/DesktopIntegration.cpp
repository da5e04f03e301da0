#include "app/DesktopIntegration.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace qxt {

void installDesktopIntegration()
{
    // Also the name of the desktop entry and of the AppStream component: the
    // desktop matches the window to its menu entry and icon by it.
    QGuiApplication::setDesktopFileName(QStringLiteral(QXT_APPLICATION_ID));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/qxt-bt-isp.svg")));

    // Every text of the tool is Chinese whatever the user's language, so
    // Qt's are too; the locale follows, for the file dialog's dates.
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    QLocale::setDefault(chinese);
    auto* translator = new QTranslator(qApp);
    // Without Debian's qt6-translations-l10n the standard texts stay English.
    if (translator->load(chinese, QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}

} // namespace qxt
