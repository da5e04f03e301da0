#pragma once

#include <QString>
#include <stdexcept>

namespace qxt {

// The one error type of the system: a platform failure that a window handler
// turns into the standard error box. The text is shown as it stands, with a
// full stop added by the box.
class SystemError : public std::runtime_error
{
public:
    // `reason`: the system's words for what went wrong, where they are known
    // ("No such file or directory"). The window shows only `text`, as its
    // texts are fixed; the command line adds the reason.
    explicit SystemError(const QString& text, QString reason = {});
    const QString& text() const noexcept { return m_text; }
    const QString& reason() const noexcept { return m_reason; }

private:
    QString m_text;
    QString m_reason;
};

// The standard error texts, in one place for the window, the command line and
// the layers that throw them. The error box adds the full stop.
namespace errors {
// The path as the caller gives it.
QString cannotOpenFile(const QString& path);
QString streamReadError();
QString invalidDataType(const QString& valueName);
QString failedToSetData(const QString& valueName);
// Our wording, for a dump or backup that cannot be written, in the same family.
QString cannotCreateFile(const QString& path);
} // namespace errors

} // namespace qxt
