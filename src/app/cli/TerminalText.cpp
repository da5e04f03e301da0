#include "app/cli/TerminalText.h"

#include <QList>
#include <QStringView>

#include <sys/ioctl.h>

#include <algorithm>
#include <array>
#include <utility>

namespace qxt::cli {

namespace {

// The wide and fullwidth blocks of Unicode's East Asian Width that our texts
// and file names may hold: Hangul Jamo, CJK symbols and punctuation, kana,
// the ideographs, Hangul syllables, the fullwidth forms and the emoji.
constexpr std::array<std::pair<char32_t, char32_t>, 19> WideRanges{{
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x2E80, 0x303E},
    {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},
    {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F},
    {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
}};

int columnsOf(char32_t character)
{
    if (character < 0x20 || (character >= 0x7F && character < 0xA0))
        return 0;
    switch (QChar::category(character)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_Enclosing:
    case QChar::Other_Format:
        return 0;
    default:
        break;
    }
    const auto range = std::find_if(WideRanges.begin(), WideRanges.end(), [&](const auto& wide) {
        return character >= wide.first && character <= wide.second;
    });
    return range != WideRanges.end() ? 2 : 1;
}

} // namespace

int textColumns(const QString& text)
{
    int columns = 0;
    for (const char32_t character : QStringView(text).toUcs4())
        columns += columnsOf(character);
    return columns;
}

QString cutToColumns(const QString& text, int columns)
{
    if (textColumns(text) <= columns)
        return text;
    if (columns <= 0)
        return {};
    const int room = columns - 1; // for what is kept, before the "…"
    QString kept;
    int used = 0;
    for (const char32_t character : QStringView(text).toUcs4()) {
        const int width = columnsOf(character);
        if (used + width > room)
            break;
        used += width;
        kept += QString::fromUcs4(&character, 1);
    }
    return kept + QStringLiteral("…");
}

int terminalColumns(int fd)
{
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    bool number = false;
    const int columns = qEnvironmentVariableIntValue("COLUMNS", &number);
    return number && columns > 0 ? columns : 80;
}

} // namespace qxt::cli
