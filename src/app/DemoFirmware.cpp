#include "app/DemoFirmware.h"

#include "app/DemoIdentity.h"

#include <QDir>
#include <QFileInfo>

namespace qxt::demo {

QString findFirmware(const QString& programFolder)
{
    const QDir program(programFolder);
    const QString name = QString::fromLatin1(FirmwareFileName);
    for (const QString& candidate :
         {program.filePath(name), program.filePath(QStringLiteral(QXT_DEMO_DATA_DIR "/") + name)}) {
        if (QFileInfo(candidate).isFile())
            return QFileInfo(candidate).absoluteFilePath();
    }
    return {};
}

QString DemoDialogs::openFile(QWidget* parent, const QStringList& filters)
{
    // Starts on the sample, so a newcomer only has to press Open.
    return runOpenFileDialog(parent, filters, m_firmware);
}

} // namespace qxt::demo
