#include "settings/IniSettingsStore.h"

#include "settings/IniSettingsAccessor.h"

#include "common/FileReplacement.h"
#include "common/SystemError.h"

#include <QDebug>
#include <QStandardPaths>

#include <utility>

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
        m_filePath, [this](const QString& problem) { noteParse(problem); }, &m_fileState);
}

void IniSettingsStore::holdWrites()
{
    m_fileState.holding = true;
}

void IniSettingsStore::commitHeldWrites()
{
    IniSettingsAccessor::FileState& state = m_fileState;
    if (!state.holding)
        return;
    // Whatever the outcome, the hold is over: a write after a failed commit
    // meets the file itself and fails, or lands, on its own.
    const std::optional<IniDocument> held = std::exchange(state.held, std::nullopt);
    const bool changed = std::exchange(state.heldChanged, false);
    const QString firstValue = std::exchange(state.firstHeldValue, QString());
    const QString firstKey = std::exchange(state.firstHeldKey, QString());
    state.holding = false;
    if (!changed || !held)
        return;
    // Every held write passed the size limit on its own; the last one is the
    // whole file.
    ++state.replacements;
    if (!replaceFile(m_filePath, held->toBytes(IniSettingsAccessor::headerLines())))
        throw SystemError(errors::failedToSetData(firstValue.isEmpty() ? firstKey : firstValue));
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
