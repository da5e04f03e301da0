// HexTextToInt against a reference written from its definition: lower the
// upper-case letters, an empty text is 0, any other character gives -1, else
// the sum of each digit times sixteen to the power of the characters to its
// right, every power taken exactly and cut to its low 32 bits.
#include "FuzzCheck.h"

#include "common/HexText.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

std::int32_t reference(const QString& text)
{
    QString lowered = text;
    for (QChar& c : lowered) {
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + 32);
    }
    std::uint32_t sum = 0;
    for (qsizetype i = 0; i < lowered.size(); ++i) {
        const char16_t c = lowered[i].unicode();
        std::uint32_t digit = 0;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else
            return -1;
        std::uint64_t power = 1; // 16^(characters to the right), cut to 32 bits
        for (qsizetype k = i + 1; k < lowered.size(); ++k)
            power = (power * 16) & 0xFFFFFFFFu;
        sum += static_cast<std::uint32_t>(digit * power);
    }
    return static_cast<std::int32_t>(sum);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Two bytes per UTF-16 unit, so any character can appear, surrogates too.
    QString text;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        text += QChar(char16_t(data[i] | data[i + 1] << 8));
    const std::int32_t result = qxt::HexTextToInt(text);
    // Defined for texts of up to sixteen characters.
    if (text.size() <= 16)
        FUZZ_CHECK(result == reference(text));
    // The same digits as Latin-1 text, the common case.
    const QString latin = QString::fromLatin1(reinterpret_cast<const char*>(data),
                                              qsizetype(std::min<std::size_t>(size, 16)));
    FUZZ_CHECK(qxt::HexTextToInt(latin) == reference(latin));
    return 0;
}
