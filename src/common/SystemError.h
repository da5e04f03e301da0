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
    explicit SystemError(const QString& text);
    const QString& text() const noexcept { return m_text; }

private:
    QString m_text;
};

} // namespace qxt
