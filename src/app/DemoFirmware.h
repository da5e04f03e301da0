#pragma once

#include "ui/QtDialogs.h"

#include <QString>

namespace qxt::demo {

// The sample firmware beside the demo: next to the program in the build tree,
// in the installed data folder (share/qxt-bt-isp) otherwise. Empty when
// neither holds it.
QString findFirmware(const QString& programFolder);

// The demo's own settings file and "test.bin" folder, apart from the real
// tool's, so that trying the demo never changes the tool's settings or
// overwrites its dump: <configuration>/QXT_BT_ISP_demo/settings.ini and
// <data>/QXT_BT_ISP_demo (on Linux under ~/.config and ~/.local/share). The
// window makes dumpFolder() when it is given it as its working folder.
QString settingsFilePath();
QString dumpFolder();

// The real dialogs, except that the open-file dialog starts at the sample
// firmware, so a newcomer only has to press Open.
class DemoDialogs : public QtDialogs
{
public:
    explicit DemoDialogs(QString firmware) : m_firmware(std::move(firmware)) {}
    QString openFile(QWidget* parent, const QStringList& filters) override;

private:
    QString m_firmware;
};

} // namespace qxt::demo
