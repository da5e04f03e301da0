/*
 * Turns hex text into numbers and numbers into hex text; the parser reads each character through
 * hexDigitValue(), and the byte list is built from hex2().
 */
#include "common/HexText.h"

#include <algorithm>

namespace qxt {

std::int32_t HexTextToInt(const QString& text)
{
    if (text.size() > 16)
        return -1;
    // Unsigned, because signed overflow would be undefined: "100000002" wraps past its leading 1
    // and gives 2.
    std::uint32_t sum = 0;
    for (const QChar c : text) {
        const int digit = hexDigitValue(c);
        if (digit < 0)
            return -1;
        // Horner form: equal to the sum of digit * 16^position, modulo 2^32.
        sum = sum * 16u + static_cast<std::uint32_t>(digit);
    }
    return static_cast<std::int32_t>(sum);
}

QString hex4(std::uint32_t value)
{
    // The mask keeps the width at four, since arg() pads but never cuts: 0x12345 gives "2345".
    return QStringLiteral("%1").arg(value & 0xFFFFu, 4, 16, QLatin1Char('0')).toUpper();
}

QString hex2(std::uint32_t value)
{
    return QStringLiteral("%1").arg(value & 0xFFu, 2, 16, QLatin1Char('0')).toUpper();
}

int hexDigitValue(QChar c)
{
    const char16_t code = c.unicode();
    if (code >= u'0' && code <= u'9')
        return code - u'0';
    if (code >= u'a' && code <= u'f')
        return code - u'a' + 10;
    if (code >= u'A' && code <= u'F')
        return code - u'A' + 10;
    return -1;
}

QString hexBytes(std::span<const std::uint8_t> bytes, std::size_t limit)
{
    QString text;
    const std::size_t shown = std::min(bytes.size(), limit);
    // Two digits and a blank for each byte, plus four for " ...": two bytes reserve 10 and fill at
    // most 9.
    text.reserve(static_cast<qsizetype>(shown * 3 + 4));
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0)
            text += QLatin1Char(' ');
        text += hex2(bytes[i]);
    }
    if (bytes.size() > limit)
        text += QStringLiteral(" ...");
    return text;
}

} // namespace qxt
