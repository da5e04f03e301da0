#include "settings/IniSettingsStore.h"

#include "settings/IniSettingsAccessor.h"

#include "common/FileReplacement.h"

#include <QDebug>
#include <QStandardPaths>

namespace qxt {

QString IniSettingsStore::defaultFilePath()
{
    return filePathIn(QStringLiteral("QXT_BT_ISP"));
}

QString IniSettingsStore::filePathIn(const QString& folderName)
{
    // The generic location, not AppConfigLocation: that one moves with the
    // organisation name, and the file must be found again after any change.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (folder.isEmpty())
        return {};
    return folder + QLatin1Char('/') + folderName + QStringLiteral("/settings.ini");
}

IniSettingsStore::IniSettingsStore(QString filePath) : m_filePath(std::move(filePath))
{
    // A process killed inside a save leaves its temporary file behind; the
    // settings file itself is whole either way.
    if (!m_filePath.isEmpty())
        removeStaleReplacements(m_filePath);
}

std::unique_ptr<SettingsAccessor> IniSettingsStore::createAccessor()
{
    return std::make_unique<IniSettingsAccessor>(
        m_filePath, [this](const QString& problem) { noteParse(problem); });
}

void IniSettingsStore::noteParse(const QString& problem)
{
    if (problem == m_reportedProblem)
        return;
    m_reportedProblem = problem;
    if (!problem.isEmpty())
        qWarning().noquote() << QStringLiteral(
                                    "Settings file %1 cannot be used (%2). It is left as it is; "
                                    "the settings in it are ignored and none are saved until "
                                    "it is repaired or removed.")
                                    .arg(m_filePath, problem);
}

} // namespace qxt
