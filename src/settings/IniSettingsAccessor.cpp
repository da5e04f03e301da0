#include "settings/IniSettingsAccessor.h"

#include "common/FileReplacement.h"
#include "common/SystemError.h"
#include "settings/SettingsKeys.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace qxt {

namespace {

QString sectionForKey(const QString& keyPath)
{
    if (keyPath.compare(SettingsKeyBT2, Qt::CaseInsensitive) == 0)
        return QStringLiteral("BT2");
    if (keyPath.compare(SettingsKeyBT, Qt::CaseInsensitive) == 0)
        return QStringLiteral("BT");
    return keyPath;
}

SystemError invalidDataType(const QString& name)
{
    return SystemError(errors::invalidDataType(name));
}

// The settings file that exists at `file`, parsed; `report` hears how the
// parse went once the file could be read.
std::optional<IniDocument> readDocument(const QFileInfo& file,
                                        const IniSettingsAccessor::ParseReport& report)
{
    if (!file.isFile())
        return std::nullopt;
    QFile input(file.filePath());
    if (!input.open(QIODevice::ReadOnly))
        return std::nullopt;
    // One byte past the limit tells a file that is too large; a 100 MB
    // file is never read whole.
    const QByteArray bytes = input.read(IniDocument::MaxFileSize + 1);
    if (input.error() != QFileDevice::NoError)
        return std::nullopt;
    QString problem;
    auto parsed = IniDocument::parse(bytes, &problem);
    if (report)
        report(parsed ? QString() : problem);
    return parsed;
}

// Whether a file or folder may be changed. Its mode bits say what its owner
// meant: one without any write bit is read-only, even to root, whom access()
// (and so QFileInfo::isWritable()) lets through. The access check still
// rules out what the bits allow but the system refuses (another user's
// file, a read-only mount).
bool mayChange(const QFileInfo& entry)
{
    constexpr auto anyWrite =
        QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
    return (entry.permissions() & anyWrite) && entry.isWritable();
}

} // namespace

IniSettingsAccessor::IniSettingsAccessor(QString filePath, ParseReport parseReport,
                                         FileState* state)
    : m_filePath(std::move(filePath)), m_parseReport(std::move(parseReport)), m_state(state)
{
}

IniSettingsAccessor::~IniSettingsAccessor()
{
    IniSettingsAccessor::closeKey();
}

QStringList IniSettingsAccessor::headerLines()
{
    return {
        QStringLiteral("QXT_BT_ISP settings. Each section stands for one Windows registry key"),
        QStringLiteral("under HKEY_LOCAL_MACHINE:"),
        QStringLiteral("  [BT2] = %1").arg(SettingsKeyBT2),
        QStringLiteral("  [BT]  = %1").arg(SettingsKeyBT),
        QStringLiteral(
            "Texts stand in double quotes; a bare number is a 32-bit integer (a DWORD),"),
        QStringLiteral("in decimal as a signed value (0xC0B0A000 is -1062166528)."),
        QStringLiteral(
            "The tool rewrites this file whole; comments other than these are not kept."),
    };
}

bool IniSettingsAccessor::openKey(const QString& keyPath, bool canCreate)
{
    closeKey();
    const QString section = sectionForKey(keyPath);
    if (m_filePath.isEmpty() || !IniDocument::isSectionName(section))
        return false;

    IniDocument document;
    bool writable = false;
    if (holding() && m_state->held) {
        // The file on disk lacks what is held; the held document is the truth.
        document = *m_state->held;
        writable = m_state->heldWritable;
    } else {
        if (!openDocument(canCreate, document, writable))
            return false;
        if (holding()) {
            m_state->held = document;
            m_state->heldWritable = writable;
        }
    }

    // As with the registry, a created key exists from now on, values or not.
    if (!document.hasSection(section)) {
        if (!canCreate || !writable)
            return false;
        document.addSection(section);
        if (!save(document, section, QString()))
            return false;
    }
    m_document = std::move(document);
    m_section = section;
    m_writable = writable;
    return true;
}

bool IniSettingsAccessor::openDocument(bool canCreate, IniDocument& document, bool& writable) const
{
    const QFileInfo file(m_filePath);
    const QString folder = file.absolutePath();
    if (file.exists()) {
        auto read = readDocument(file, m_parseReport);
        if (!read)
            return false;
        document = std::move(*read);
        // A file made read-only, or kept in a folder its user may not change,
        // was set that way on purpose: it is read, and never replaced.
        writable = mayChange(file) && mayChange(QFileInfo(folder));
        return true;
    }
    // A key that is only looked up leaves no trace: no file, so no key,
    // and no settings folder made for it.
    if (!canCreate)
        return false;
    document = IniDocument();
    writable = QDir().mkpath(folder) && mayChange(QFileInfo(folder));
    return true;
}

bool IniSettingsAccessor::isWritable() const
{
    return !m_section.isEmpty() && m_writable;
}

bool IniSettingsAccessor::valueExists(const QString& name) const
{
    return m_document.value(m_section, name) != nullptr;
}

QString IniSettingsAccessor::readString(const QString& name) const
{
    const IniDocument::Value* value = m_document.value(m_section, name);
    if (!value)
        return {};
    if (const auto* text = std::get_if<QString>(value))
        return *text;
    throw invalidDataType(name);
}

void IniSettingsAccessor::writeString(const QString& name, const QString& text)
{
    writeValue(name, text);
}

std::int32_t IniSettingsAccessor::readInteger(const QString& name) const
{
    const IniDocument::Value* value = m_document.value(m_section, name);
    if (!value)
        throw SystemError(QStringLiteral("Failed to get data for '%1'").arg(name));
    if (const auto* number = std::get_if<std::int32_t>(value))
        return *number;
    throw invalidDataType(name);
}

void IniSettingsAccessor::writeInteger(const QString& name, std::int32_t value)
{
    writeValue(name, value);
}

void IniSettingsAccessor::closeKey()
{
    m_section.clear();
    m_writable = false;
    m_document = IniDocument();
}

void IniSettingsAccessor::writeValue(const QString& name, const IniDocument::Value& value)
{
    // The open document changes only once the file has taken the change, so
    // later reads of this accessor never see a value that is not stored.
    // Held, the change goes onto what the hold holds, so that no accessor's
    // held write is lost to another's.
    IniDocument changed = holding() && m_state->held ? *m_state->held : m_document;
    if (isWritable() && IniDocument::isValueName(name)) {
        changed.setValue(m_section, name, value);
        if (save(changed, m_section, name)) {
            m_document = std::move(changed);
            return;
        }
    }
    throw SystemError(errors::failedToSetData(name));
}

bool IniSettingsAccessor::save(const IniDocument& document, const QString& section,
                               const QString& valueName) const
{
    // A file past the limit would be refused at the next start, and every
    // setting in it with it: the old file, which parses, stays instead.
    const QByteArray bytes = document.toBytes(headerLines());
    if (bytes.size() > IniDocument::MaxFileSize)
        return false;
    if (holding()) {
        m_state->held = document;
        m_state->heldChanged = true;
        if (m_state->firstHeldKey.isEmpty())
            m_state->firstHeldKey = section;
        if (m_state->firstHeldValue.isEmpty())
            m_state->firstHeldValue = valueName;
        return true;
    }
    if (m_state)
        ++m_state->replacements;
    return replaceFile(m_filePath, bytes);
}

} // namespace qxt
