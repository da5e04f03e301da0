#include "app/DemoFirmware.h"

#include "app/DemoIdentity.h"

#include <QDir>
#include <QFileDialog>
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
    if (m_firmware.isEmpty())
        return QtDialogs::openFile(parent, filters);
    // As QtDialogs does, plus the start at the sample.
    QFileDialog dialog(parent);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(filters);
    if (!filters.isEmpty())
        dialog.selectNameFilter(filters.front());
    dialog.setOption(QFileDialog::ReadOnly, false);
    dialog.setDirectory(QFileInfo(m_firmware).absolutePath());
    dialog.selectFile(m_firmware);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().front();
}

} // namespace qxt::demo
