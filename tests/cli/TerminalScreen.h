#pragma once

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace qxt::test {

// What a terminal shows after the command line's output: as much of a VT100
// as the progress lines use. Any other control character or sequence fails
// the test, so that a new one cannot slip by unchecked.
class TerminalScreen
{
public:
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
            else if (c.unicode() < 0x20)
                ADD_FAILURE() << "control character " << int(c.unicode());
            else
                put(c);
        }
    }

    // The rows from the top; the empty row the cursor rests on is not one.
    QStringList rows() const
    {
        QStringList rows = m_rows;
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

private:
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
        case 'A': // up, staying in the column
            m_row = std::max(0, m_row - std::max(count, 1));
            break;
        case 'K': // 2: the whole row
            if (count == 2)
                m_rows[m_row].clear();
            else
                ADD_FAILURE() << "erase in line " << count;
            break;
        case 'J': // from the cursor to the end of the screen
            if (count > 0)
                ADD_FAILURE() << "erase in display " << count;
            m_rows[m_row].truncate(m_column);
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
            m_rows.append(QString());
    }

    void put(QChar c)
    {
        QString& row = m_rows[m_row];
        if (row.size() <= m_column)
            row = row.leftJustified(m_column) + c;
        else
            row[m_column] = c;
        ++m_column;
    }

    QStringList m_rows{QString()};
    int m_row = 0;
    int m_column = 0;
};

} // namespace qxt::test
