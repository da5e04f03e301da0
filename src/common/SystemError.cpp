#include "common/SystemError.h"

namespace qxt {

SystemError::SystemError(const QString& text) : std::runtime_error(text.toStdString()), m_text(text)
{
}

} // namespace qxt
