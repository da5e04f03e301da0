#pragma once

#include "settings/IniDocument.h"
#include "settings/SettingsAccessor.h"

#include <QString>
#include <functional>
#include <optional>

namespace qxt {

// An accessor over the settings file. Each registry key is one section
// ([BT2], [BT]; any other key path is a section named by the whole path).
//
// A key opens when the file can be read and parsed and holds its section, or
// when the section can be added. It takes writes only when the file can be
// replaced: the folder exists or can be created, and both the folder and the
// file are writable. A file that its user may not change is still read; its
// keys are read-only, and a missing one is not created.
// The file as read at openKey() serves the reads of this accessor; every write
// replaces the whole file at once (write a temporary file, then rename), so a
// crash leaves either the old file or the new one. A file that does not parse
// is never written: openKey() fails and `parseReport` hears why. Nor is a file
// written that would not parse: a change that would take the file past
// IniDocument::MaxFileSize is refused as a write that did not land.
//
// While the store holds writes (see SettingsStore::holdWrites), the file as
// the held writes leave it lives in FileState instead: keys open on it, and a
// write that passes every check but the replacement itself changes it only.
class IniSettingsAccessor : public SettingsAccessor
{
public:
    // Called by each openKey() that has read the file: with the reason it
    // cannot be used, or with an empty text when it parsed.
    using ParseReport = std::function<void(const QString& problem)>;

    // What the accessors of one store share about its file.
    struct FileState
    {
        // Every replacement begun, landed or not: each costs a temporary
        // file, a sync and a rename.
        int replacements = 0;
        bool holding = false;
        // Once a key opened during the hold: the file with the held writes,
        // whether it takes writes, and whether any were held. The first value
        // held (or, without one, the first key added) names a commit that fails.
        std::optional<IniDocument> held;
        bool heldWritable = false;
        bool heldChanged = false;
        QString firstHeldValue;
        QString firstHeldKey;
    };

    // An empty `filePath` opens no key. `state`, when given, must outlive the
    // accessor.
    IniSettingsAccessor(QString filePath, ParseReport parseReport, FileState* state = nullptr);
    ~IniSettingsAccessor() override;

    bool openKey(const QString& keyPath, bool canCreate) override;
    bool isWritable() const override;
    bool valueExists(const QString& name) const override;
    QString readString(const QString& name) const override;
    void writeString(const QString& name, const QString& text) override;
    std::int32_t readInteger(const QString& name) const override;
    void writeInteger(const QString& name, std::int32_t value) override;
    void closeKey() override;

    // The comment lines at the top of every file written.
    static QStringList headerLines();

private:
    bool openDocument(bool canCreate, IniDocument& document, bool& writable) const;
    bool holding() const { return m_state && m_state->holding; }
    void writeValue(const QString& name, const IniDocument::Value& value);
    // `section` is the key the change is in; `valueName` is empty when the
    // change adds that key.
    bool save(const IniDocument& document, const QString& section, const QString& valueName) const;

    QString m_filePath;
    ParseReport m_parseReport;
    FileState* m_state;
    IniDocument m_document;
    QString m_section; // empty while no key is open
    bool m_writable = false;
};

} // namespace qxt
