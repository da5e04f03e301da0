#include "app/DemoController.h"
#include "app/DemoFirmware.h"
#include "app/DesktopIntegration.h"
#include "app/WindowProgram.h"
#include "protocol/EventLoopPacer.h"
#include "settings/IniSettingsStore.h"
#include "simulator/SimulatedBus.h"
#include "ui/Application.h"
#include "ui/TForm1.h"

#include <QApplication>
#include <QTimer>

// The tool on a simulated controller, for trying it without hardware. The
// controller is plugged in a moment after start, as a user would.
int main(int argc, char** argv)
{
    const qxt::WindowProgram program{
        QStringLiteral("qxt-bt-isp-demo"),
        QStringLiteral("The firmware update window on a simulated controller, to try the tool\n"
                       "without one."),
        QStringLiteral("qxt-bt-isp-cli --simulate 1 list")};
    if (const std::optional<int> status = qxt::answerWithoutWindow(argc, argv, program))
        return *status;
    const auto application = qxt::makeWindowApplication(argc, argv, program);
    qxt::initialiseApplication();
    qxt::installDesktopIntegration();

    const QString firmware = qxt::demo::findFirmware(QCoreApplication::applicationDirPath());
    if (!firmware.isEmpty())
        qInfo("Sample firmware for the simulated controller: %s", qPrintable(firmware));

    qxt::sim::SimulatedBus bus;
    bus.setWireLogsKept(false);
    // A write's data reports go out from a writer thread of its own: the
    // window is not woken for each, and nothing it does can hold one up.
    qxt::EventLoopPacer pacer;
    qxt::demo::DemoDialogs dialogs(firmware);
    qxt::IniSettingsStore settings(qxt::demo::settingsFilePath());
    // Left to itself the window would work in the program folder, which the
    // real tool shares in the build tree, or make the tool's data folder when
    // installed: the demo's dump goes into its own.
    qxt::TForm1 Form1({bus, pacer, dialogs, settings, qxt::demo::dumpFolder()});
    Form1.show();
    QTimer::singleShot(1500, &Form1, [&bus] { qxt::demo::plugDemoController(bus); });
    return QApplication::exec();
}
