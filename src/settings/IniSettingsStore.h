#pragma once

#include "settings/IniSettingsAccessor.h"
#include "settings/SettingsStore.h"

#include <QString>

namespace qxt {

// The settings in one INI file per user, our stand-in for the registry keys
// under HKEY_LOCAL_MACHINE (which a normal user could not write on Linux).
// See IniSettingsAccessor for what opening a key needs and how writes land.
// Held writes (see SettingsStore::holdWrites) land in one replacement of the
// file at the commit, in the order they were made.
class IniSettingsStore : public SettingsStore
{
public:
    // <user configuration folder>/QXT_BT_ISP/settings.ini, on Linux usually
    // ~/.config/QXT_BT_ISP/settings.ini. Empty when the system names no
    // configuration folder; such a store opens no key.
    static QString defaultFilePath();
    // The same file in another folder of the configuration folder, for a
    // program that keeps its settings apart (the demo). Empty as above.
    static QString filePathIn(const QString& folderName);

    explicit IniSettingsStore(QString filePath = defaultFilePath());

    const QString& filePath() const { return m_filePath; }

    // The accessor refers to this store and must not outlive it.
    std::unique_ptr<SettingsAccessor> createAccessor() override;
    void holdWrites() override;
    void commitHeldWrites() override;

    // How many times this store has begun to replace its file, whether the
    // replacement landed or not: each is a temporary file, a sync and a rename.
    int replacementCount() const { return m_fileState.replacements; }

private:
    void noteParse(const QString& problem);

    QString m_filePath;
    IniSettingsAccessor::FileState m_fileState;
    // What was last said on standard error about an unusable file, so that
    // every operation meeting the same file does not repeat it.
    QString m_reportedProblem;
};

} // namespace qxt
