/*
 * Shows how far each controller has come, keeping one line of state per controller and writing
 * through the two functions of the console. progress() works out the percent and whether a phase
 * has just begun, then hands over to the chosen form. outcome() closes a controller's line, after
 * which progress() ignores that controller. On a terminal, redraw() and note() share m_drawn,
 * which tells whether the lines stand on the screen with the cursor below them.
 */
#include "app/cli/ProgressPrinter.h"

#include "app/cli/CliJson.h"
#include "app/cli/CliTexts.h"
#include "app/cli/TerminalText.h"
#include "protocol/CommandSender.h"
#include "protocol/Report.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace qxt::cli {

namespace {

// A redraw costs a terminal little, but ten a second is all an eye follows.
constexpr qint64 RedrawIntervalMs = 100;

} // namespace

// The text is serialized as an array of one, as in ["a"], and the two brackets are cut off, which
// leaves the escaping to Qt.
QString jsonString(const QString& text)
{
    const QString array =
        QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact));
    return array.mid(1, array.size() - 2);
}

// A controller's place in `devices` is the number progress() and outcome() take for it. The
// console is held by reference and must outlive the printer.
ProgressPrinter::ProgressPrinter(Console& console, Form form, std::vector<ControllerName> devices,
                                 std::function<int()> columns)
    : m_console(console), m_form(form), m_columns(std::move(columns))
{
    for (ControllerName& device : devices) {
        Line line;
        line.device = std::move(device);
        line.text = QStringLiteral("…");
        m_lines.push_back(line);
    }
    m_sinceDraw.start();
}

QString ProgressPrinter::phaseKey(FlashPhase phase)
{
    switch (phase) {
    case FlashPhase::Write:
        return QStringLiteral("write");
    case FlashPhase::ReadBack:
        return QStringLiteral("verify");
    case FlashPhase::ReadVersion:
        return QStringLiteral("read-version");
    case FlashPhase::Read:
        return QStringLiteral("read");
    }
    return {};
}

QString ProgressPrinter::phaseText(FlashPhase phase)
{
    switch (phase) {
    case FlashPhase::Write:
        return texts::PhaseWriting;
    case FlashPhase::ReadBack:
        return texts::PhaseVerifying;
    case FlashPhase::ReadVersion:
        return texts::PhaseReadingVersion;
    case FlashPhase::Read:
        return texts::PhaseReading;
    }
    return {};
}

bool drawsInPlace(bool outputIsTerminal, const QByteArray& term)
{
    return outputIsTerminal && !term.isEmpty() && term != "dumb";
}

// The version read returns its bare phase text, with neither percent nor time. Otherwise the time
// left is added once there is an estimate; -1 stands for none.
QString ProgressPrinter::progressText(Line& line, const SessionProgress& event) const
{
    const int percent = event.total > 0 ? static_cast<int>(event.done * 100 / event.total) : 0;
    QString text = QStringLiteral("%1 %2%").arg(phaseText(event.phase)).arg(percent, 3);
    if (event.phase == FlashPhase::ReadVersion)
        return phaseText(event.phase);
    qint64 secondsLeft = -1;
    if (event.phase == FlashPhase::Write) {
        secondsLeft = CommandSender::secondsLeft(event.done, event.total);
    } else if (event.done > 0 && line.phaseClock.isValid()) {
        const qint64 elapsed = line.phaseClock.elapsed();
        // The phase's average speed so far, rounded up to whole seconds: 250 of 1000 bytes in 1500
        // ms leave 4500 ms, shown as 5 s. `done` is above 0 here, so the division holds.
        secondsLeft = ((event.total - event.done) * elapsed / event.done + 999) / 1000;
    }
    if (secondsLeft >= 0)
        text += QStringLiteral("  %1 s").arg(secondsLeft);
    return text;
}

void ProgressPrinter::progress(int device, const SessionProgress& event)
{
    Line& line = m_lines.at(static_cast<std::size_t>(device));
    if (line.finished)
        return;
    const bool newPhase = !line.started || line.phase != event.phase;
    if (newPhase) {
        line.started = true;
        line.phase = event.phase;
        // No real percent is -1, so nothing of the phase before is left to compare with.
        line.percent = -1;
        line.phaseClock.start();
    }
    const int percent = event.total > 0 ? static_cast<int>(event.done * 100 / event.total) : 0;
    switch (m_form) {
    case Form::Json:
        printJson(line, event, percent, newPhase);
        return;
    case Form::Plain:
        printPlain(line, event, percent, newPhase);
        return;
    case Form::Terminal:
        line.percent = percent;
        line.text = progressText(line, event);
        // A skipped redraw loses nothing: the line keeps its text, and the next redraw of any
        // controller shows it.
        if (newPhase || m_sinceDraw.elapsed() >= RedrawIntervalMs)
            redraw();
        return;
    }
}

void ProgressPrinter::printJson(Line& line, const SessionProgress& event, int percent,
                                bool newPhase)
{
    if (percent == line.percent && !newPhase)
        return;
    line.percent = percent;
    QJsonObject object{{QStringLiteral("phase"), phaseKey(event.phase)},
                       {QStringLiteral("bytes_done"), event.done},
                       {QStringLiteral("bytes_total"), event.total}};
    line.device.insertInto(object);
    m_console.out(jsonLine(object));
}

void ProgressPrinter::printPlain(Line& line, const SessionProgress& event, int percent,
                                 bool newPhase)
{
    // The version read shows no percent: its first line says all there is.
    const bool showsPercent = event.phase != FlashPhase::ReadVersion;
    // Compares tens: 19 to 20 prints, 20 to 29 does not. newPhase has to be tested as well,
    // because -1 / 10 is 0 and the first line of a phase at 0 % would otherwise be dropped.
    if (!newPhase && (!showsPercent || percent / 10 == line.percent / 10))
        return;
    line.percent = percent;
    m_console.out(QStringLiteral("%1: %2\n").arg(line.device.label(), progressText(line, event)));
}

void ProgressPrinter::outcome(int device, const ShownResult& result)
{
    Line& line = m_lines.at(static_cast<std::size_t>(device));
    line.finished = true;
    line.text = result.message; // the report below gives the reason
    switch (m_form) {
    case Form::Json:
        m_console.out(jsonLine(outcomeObject(line.device, result)));
        return;
    case Form::Plain:
        m_console.out(QStringLiteral("%1: %2\n").arg(line.device.label(), result.text()));
        return;
    case Form::Terminal:
        // Drawn regardless of the redraw interval, as no later event of this controller would
        // bring its outcome to the screen.
        redraw();
        return;
    }
}

void ProgressPrinter::note(const QString& text)
{
    if (m_form != Form::Terminal) {
        m_console.err(text + QLatin1Char('\n'));
        return;
    }
    // Above the progress lines, which are then drawn again below it. From
    // column 0: the terminal has echoed the key ("^C") where the cursor
    // rested, under the lines, and moved it along.
    QString clear = QStringLiteral("\r");
    // Up one row per controller to the first progress line; the code after it clears from there to
    // the end of the screen.
    if (m_drawn)
        clear += QStringLiteral("\x1b[%1A").arg(m_lines.size());
    m_console.out(clear + QStringLiteral("\x1b[J"));
    m_console.err(text + QLatin1Char('\n'));
    if (m_drawn) {
        // The cursor now stands under the note. Were m_drawn still true, redraw() would move up
        // again and write over the note.
        m_drawn = false;
        redraw();
    }
}

void ProgressPrinter::redraw()
{
    // One column to spare: a terminal that wraps as soon as the last column
    // is written, or one that gives "…" two columns, still keeps each line
    // on its row.
    const int width = m_columns ? m_columns() - 1 : -1;
    QString screen = QStringLiteral("\r");
    if (m_drawn)
        screen += QStringLiteral("\x1b[%1A").arg(m_lines.size());
    for (const Line& line : m_lines) {
        QString text = QStringLiteral("%1  %2").arg(line.device.label(), line.text);
        if (width >= 0)
            text = cutToColumns(text, width);
        screen += QStringLiteral("\r\x1b[2K%1\n").arg(text);
    }
    m_console.out(screen);
    m_drawn = true;
    m_sinceDraw.restart();
}

} // namespace qxt::cli
