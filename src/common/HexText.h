#pragma once

#include <QString>
#include <cstdint>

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

} // namespace qxt
