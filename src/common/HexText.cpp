#include "common/HexText.h"

namespace qxt {

std::int32_t HexTextToInt(const QString& text)
{
    if (text.size() > 16)
        return -1;
    std::uint32_t sum = 0;
    for (const QChar c : text) {
        const char16_t ch = c.toLower().unicode();
        std::uint32_t digit = 0;
        if (ch >= u'0' && ch <= u'9')
            digit = ch - u'0';
        else if (ch >= u'a' && ch <= u'f')
            digit = ch - u'a' + 10;
        else
            return -1;
        // Horner form: equal to the sum of digit * 16^position, modulo 2^32.
        sum = sum * 16u + digit;
    }
    return static_cast<std::int32_t>(sum);
}

QString hex4(std::uint32_t value)
{
    return QStringLiteral("%1").arg(value & 0xFFFFu, 4, 16, QLatin1Char('0')).toUpper();
}

QString hex2(std::uint32_t value)
{
    return QStringLiteral("%1").arg(value & 0xFFu, 2, 16, QLatin1Char('0')).toUpper();
}

} // namespace qxt
