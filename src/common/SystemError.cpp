/*
 * Builds the exception and the fixed error texts; the text functions only return a string, and
 * throwing is left to their caller.
 */
#include "common/SystemError.h"

namespace qxt {

// what() gives `text` as UTF-8 and leaves the reason out, so a handler that wants it must call
// reason().
SystemError::SystemError(const QString& text, QString reason)
    : std::runtime_error(text.toStdString()), m_text(text), m_reason(std::move(reason))
{
}

namespace errors {

QString cannotOpenFile(const QString& path)
{
    return QStringLiteral("Cannot open file %1").arg(path);
}

QString streamReadError()
{
    return QStringLiteral("Stream read error");
}

QString invalidDataType(const QString& valueName)
{
    return QStringLiteral("Invalid data type for '%1'").arg(valueName);
}

QString failedToSetData(const QString& valueName)
{
    return QStringLiteral("Failed to set data for '%1'").arg(valueName);
}

QString cannotCreateFile(const QString& path)
{
    return QStringLiteral("Cannot create file %1").arg(path);
}

} // namespace errors

} // namespace qxt
