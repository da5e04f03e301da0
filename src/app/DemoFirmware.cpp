/*
 * Locates the demo's sample firmware, which its open-file dialog starts on, and derives its
 * settings and dump paths from one shared folder name.
 */
#include "app/DemoFirmware.h"

#include "app/DemoIdentity.h"
#include "settings/IniSettingsStore.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace qxt::demo {

QString findFirmware(const QString& programFolder)
{
    const QDir program(programFolder);
    const QString name = QString::fromLatin1(FirmwareFileName);
    // The copy beside the program wins over the installed one. filePath() resolves a relative
    // QXT_DEMO_DATA_DIR against programFolder and leaves an absolute one as it is.
    for (const QString& candidate :
         {program.filePath(name), program.filePath(QStringLiteral(QXT_DEMO_DATA_DIR "/") + name)}) {
        if (QFileInfo(candidate).isFile())
            return QFileInfo(candidate).absoluteFilePath();
    }
    return {};
}

namespace {
const QString DemoFolderName = QStringLiteral("QXT_BT_ISP_demo");
}

QString settingsFilePath()
{
    return IniSettingsStore::filePathIn(DemoFolderName);
}

QString dumpFolder()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // With no data location, joining would yield "/QXT_BT_ISP_demo", a folder at the file system
    // root.
    return data.isEmpty() ? QString() : data + QLatin1Char('/') + DemoFolderName;
}

QString DemoDialogs::openFile(QWidget* parent, const QStringList& filters)
{
    // Starts on the sample, so a newcomer only has to press Open.
    return runOpenFileDialog(parent, filters, m_firmware);
}

} // namespace qxt::demo
