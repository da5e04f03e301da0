#pragma once

#include "ui/QtDialogs.h"

#include <QString>

namespace qxt::demo {

// The sample firmware beside the demo: next to the program in the build tree,
// in the installed data folder (share/qxt-bt-isp) otherwise. Empty when
// neither holds it.
QString findFirmware(const QString& programFolder);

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
