#include "app/DesktopIntegration.h"
#include "device/HidapiBackend.h"
#include "protocol/EventLoopPacer.h"
#include "settings/IniSettingsStore.h"
#include "ui/Application.h"
#include "ui/QtDialogs.h"
#include "ui/TForm1.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    qxt::initialiseApplication();
    qxt::installDesktopIntegration();

    qxt::HidapiBackend backend;
    // A write's data reports go out from a writer thread of its own: the
    // window is not woken for each, and nothing it does can hold one up.
    qxt::EventLoopPacer pacer;
    qxt::QtDialogs dialogs;
    qxt::IniSettingsStore settings;
    qxt::TForm1 Form1({backend, pacer, dialogs, settings});
    Form1.show();
    return QApplication::exec();
}
