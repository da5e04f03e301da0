#include "app/DesktopIntegration.h"
#include "app/WindowProgram.h"
#include "device/HidapiBackend.h"
#include "protocol/EventLoopPacer.h"
#include "settings/IniSettingsStore.h"
#include "ui/Application.h"
#include "ui/QtDialogs.h"
#include "ui/TForm1.h"

#include <QApplication>

int main(int argc, char** argv)
{
    const qxt::WindowProgram program{
        QStringLiteral("qxt-bt-isp"),
        QStringLiteral("Writes a firmware file into a Korvi Bluetooth game controller on USB,\n"
                       "in a window."),
        QStringLiteral("qxt-bt-isp-cli list")};
    if (const std::optional<int> status = qxt::answerWithoutWindow(argc, argv, program))
        return *status;
    const auto application = qxt::makeWindowApplication(argc, argv, program);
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
