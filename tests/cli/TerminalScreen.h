#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace qxt::test {

// What a terminal shows after the command line's output: as much of a VT100
// as the progress lines use. Any other control character or sequence fails
// the test, so that a new one cannot slip by unchecked. Given a width, it
// wraps as xterm does: a character that no longer fits goes to the start of
// the next row, and Chinese characters take two columns.
class TerminalScreen
{
public:
    // `columns` 0: rows without end.
    explicit TerminalScreen(int columns = 0) : m_width(columns) {}

    void feed(const QString& text)
    {
        for (qsizetype at = 0; at < text.size(); ++at) {
            const QChar c = text.at(at);
            if (c == QLatin1Char('\x1b'))
                at = sequence(text, at);
            else if (c == QLatin1Char('\r'))
                m_column = 0;
            else if (c == QLatin1Char('\n'))
                moveTo(m_row + 1);
            else if (c == QLatin1Char('\a'))
                ++m_bells;
            else if (c.unicode() < 0x20)
                ADD_FAILURE() << "control character " << int(c.unicode());
            else if (c.isHighSurrogate() && at + 1 < text.size()) {
                put(text.mid(at, 2), 2); // emoji and the rarer ideographs
                ++at;
            } else
                put(QString(c), isWide(c) ? 2 : 1);
        }
    }

    // The rows from the top; the empty row the cursor rests on is not one.
    QStringList rows() const
    {
        QStringList rows;
        for (const Row& cells : m_rows) {
            QString row;
            for (const Cell& cell : cells)
                row += cell.glyph; // the second half of a wide one is empty
            rows.append(row);
        }
        while (!rows.isEmpty() && rows.last().isEmpty())
            rows.removeLast();
        return rows;
    }

    // The same, for matchers.
    std::vector<std::string> lines() const
    {
        std::vector<std::string> lines;
        for (const QString& row : rows())
            lines.push_back(row.toStdString());
        return lines;
    }

    int bells() const { return m_bells; }
    int colourChanges() const { return m_colourChanges; }

private:
    // One column; a wide character's second column has no glyph of its own.
    struct Cell
    {
        QString glyph = QStringLiteral(" ");
        bool secondHalf = false;
    };
    using Row = QList<Cell>;

    // As xterm shows them: the CJK blocks and the fullwidth forms.
    static bool isWide(QChar c)
    {
        const char16_t u = c.unicode();
        return (u >= 0x1100 && u <= 0x115F) || (u >= 0x2E80 && u <= 0xA4CF) ||
               (u >= 0xAC00 && u <= 0xD7A3) || (u >= 0xF900 && u <= 0xFAFF) ||
               (u >= 0xFE30 && u <= 0xFE4F) || (u >= 0xFF00 && u <= 0xFF60) ||
               (u >= 0xFFE0 && u <= 0xFFE6);
    }

    qsizetype sequence(const QString& text, qsizetype at)
    {
        qsizetype end = at + 1;
        if (end >= text.size() || text.at(end) != QLatin1Char('[')) {
            ADD_FAILURE() << "escape without '['";
            return end;
        }
        QString digits;
        while (++end < text.size() && text.at(end).isDigit())
            digits += text.at(end);
        if (end >= text.size()) {
            ADD_FAILURE() << "unfinished escape sequence";
            return end;
        }
        const int count = digits.isEmpty() ? -1 : digits.toInt();
        switch (text.at(end).unicode()) {
        case 'A': // up, staying in the column (a wrap still due is dropped)
            m_row = std::max(0, m_row - std::max(count, 1));
            if (m_width > 0)
                m_column = std::min(m_column, m_width - 1);
            break;
        case 'K': // 2: the whole row
            if (count == 2)
                m_rows[m_row].clear();
            else
                ADD_FAILURE() << "erase in line " << count;
            break;
        case 'm': // colours: what the rows say stays the same
            ++m_colourChanges;
            break;
        case 'J': // from the cursor to the end of the screen
            if (count > 0)
                ADD_FAILURE() << "erase in display " << count;
            truncate(m_rows[m_row], m_column);
            m_rows.resize(m_row + 1);
            break;
        default:
            ADD_FAILURE() << "escape sequence ending in " << text.at(end).toLatin1();
        }
        return end;
    }

    void moveTo(int row)
    {
        m_row = row;
        m_column = 0;
        while (m_rows.size() <= m_row)
            m_rows.append(Row());
    }

    void put(const QString& glyph, int width)
    {
        if (m_width > 0 && m_column + width > m_width)
            moveTo(m_row + 1);
        Row& row = m_rows[m_row];
        while (row.size() < m_column + width)
            row.append(Cell());
        for (int column = m_column; column < m_column + width; ++column)
            blankOtherHalf(row, column);
        row[m_column] = Cell{glyph, false};
        if (width == 2)
            row[m_column + 1] = Cell{QString(), true};
        m_column += width;
    }

    // A wide character of which one half is overwritten loses the other.
    static void blankOtherHalf(Row& row, int column)
    {
        if (row[column].secondHalf)
            row[column - 1] = Cell();
        else if (column + 1 < row.size() && row[column + 1].secondHalf)
            row[column + 1] = Cell();
    }

    static void truncate(Row& row, int column)
    {
        if (column >= row.size())
            return;
        if (row[column].secondHalf)
            row[column - 1] = Cell();
        row.resize(column);
    }

    int m_width;
    QList<Row> m_rows{Row()};
    int m_row = 0;
    int m_column = 0;
    int m_bells = 0;
    int m_colourChanges = 0;
};

} // namespace qxt::test
