#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>

namespace qxt {

// Hexadecimal text to a signed 32-bit integer, with the tool's historical rules:
// "" gives 0, any character other than 0-9/a-f/A-F gives -1, and of a longer
// text only the last eight digits count (powers of sixteen wrap at 32 bits).
// "ffffffff" therefore also gives -1. Texts longer than sixteen characters are
// outside the defined range and count as invalid (-1).
std::int32_t HexTextToInt(const QString& text);

// Four upper-case hex digits with leading zeros, of the low 16 bits.
QString hex4(std::uint32_t value);
// Two upper-case hex digits with leading zeros, of the low 8 bits.
QString hex2(std::uint32_t value);

// The value of an ASCII hex digit (either case), or -1. ASCII only on purpose:
// QChar::isDigit also passes other scripts' digits, which HexTextToInt refuses.
int hexDigitValue(QChar c);
inline bool isHexDigit(QChar c)
{
    return hexDigitValue(c) >= 0;
}

// Bytes as two-digit upper-case hex separated by blanks, at most `limit` of
// them and " ..." when there were more: the one form every report is shown in
// (wire logs, the simulator's complaints, the virtual controller).
QString hexBytes(std::span<const std::uint8_t> bytes,
                 std::size_t limit = std::numeric_limits<std::size_t>::max());

} // namespace qxt
