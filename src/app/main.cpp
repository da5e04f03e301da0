#include "device/HidapiBackend.h"
#include "protocol/EventLoopPacer.h"
#include "settings/IniSettingsStore.h"
#include "ui/QtDialogs.h"
#include "ui/TForm1.h"
#include "ui/UiTexts.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    // The application title captions the message boxes. It is no display
    // name: Qt would append that to the main window's caption on X11.
    QApplication::setApplicationName(qxt::texts::ApplicationTitle);

    qxt::HidapiBackend backend;
    qxt::EventLoopPacer pacer;
    qxt::QtDialogs dialogs;
    qxt::IniSettingsStore settings;
    qxt::TForm1 Form1({backend, pacer, dialogs, settings});
    Form1.show();
    return QApplication::exec();
}
