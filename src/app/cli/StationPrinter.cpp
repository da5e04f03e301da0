#include "app/cli/StationPrinter.h"

#include "app/cli/CliJson.h"
#include "app/cli/CliTexts.h"
#include "app/cli/TerminalText.h"

namespace qxt::cli {

namespace {

// A redraw costs a terminal little, but ten a second is all an eye follows.
constexpr qint64 RedrawIntervalMs = 100;

QString named(const QString& port, const QString& device)
{
    return port == device ? device : QStringLiteral("%1  %2").arg(port, device);
}

int percentOf(const SessionProgress& event)
{
    return event.total > 0 ? static_cast<int>(event.done * 100 / event.total) : 0;
}

QString percentText(const SessionProgress& event, int percent)
{
    if (event.phase == FlashPhase::ReadVersion)
        return ProgressPrinter::phaseText(event.phase);
    return QStringLiteral("%1 %2%").arg(ProgressPrinter::phaseText(event.phase)).arg(percent, 3);
}

QString resultText(StationOutcome outcome, const ShownResult& result)
{
    QString text = result.text();
    if (result.status == ExitStatus::Succeeded && result.identity &&
        outcome != StationOutcome::UpToDate)
        text += QStringLiteral("  (version %1)")
                    .arg(hex4(static_cast<std::uint32_t>(displayedVersion(*result.identity))));
    return text + QStringLiteral("  [%1, status %2]")
                      .arg(outcomeName(outcome, result.status))
                      .arg(code(result.status));
}

QJsonObject event(const char* name, const QString& port, const QString& device)
{
    return {{QStringLiteral("event"), QString::fromLatin1(name)},
            {QStringLiteral("port"), portValue(port, device)},
            {QStringLiteral("device"), device}};
}

QString tallyText(const StationTally& tally)
{
    QString text = QStringLiteral("flashed %1  failed %2  refused %3  up to date %4")
                       .arg(tally.flashed)
                       .arg(tally.failed)
                       .arg(tally.refused)
                       .arg(tally.upToDate);
    if (tally.repaired > 0)
        text += QStringLiteral("  repaired %1").arg(tally.repaired);
    if (tally.stopped > 0)
        text += QStringLiteral("  stopped %1").arg(tally.stopped);
    return text;
}

void insertTally(QJsonObject& object, const StationTally& tally)
{
    object.insert(QStringLiteral("flashed"), tally.flashed);
    object.insert(QStringLiteral("failed"), tally.failed);
    object.insert(QStringLiteral("refused"), tally.refused);
    object.insert(QStringLiteral("up_to_date"), tally.upToDate);
    object.insert(QStringLiteral("repaired"), tally.repaired);
    object.insert(QStringLiteral("stopped"), tally.stopped);
}

} // namespace

QString outcomeName(StationOutcome outcome, ExitStatus status)
{
    if (outcome == StationOutcome::UpToDate)
        return QStringLiteral("up-to-date");
    if (outcome == StationOutcome::Repaired)
        return QStringLiteral("repaired");
    return statusName(status);
}

StationPrinter::StationPrinter(Console& console, ProgressPrinter::Form form, bool quiet,
                               std::function<int()> columns)
    : m_console(console), m_form(form), m_quiet(quiet), m_columns(std::move(columns))
{
    m_sinceDraw.start();
}

void StationPrinter::waiting(const QString& file)
{
    const QString text =
        QStringLiteral("Waiting for controllers to flash with %1 (Ctrl+C or SIGTERM ends).")
            .arg(file);
    if (m_form == ProgressPrinter::Form::Json) {
        m_console.out(jsonLine(QJsonObject{{QStringLiteral("event"), QStringLiteral("waiting")},
                                           {QStringLiteral("file"), file}}));
        return;
    }
    if (!m_quiet)
        m_console.out(text + QLatin1Char('\n'));
    if (m_form == ProgressPrinter::Form::Terminal)
        redraw();
}

void StationPrinter::arrived(const QString& port, const QString& device)
{
    Line& line = m_lines[port];
    line = Line{device, QStringLiteral("…"), FlashPhase::Write, -1, true};
    if (m_quiet)
        return;
    switch (m_form) {
    case ProgressPrinter::Form::Json:
        m_console.out(jsonLine(event("plugged", port, device)));
        return;
    case ProgressPrinter::Form::Plain:
        m_console.out(QStringLiteral("%1: plugged in\n").arg(named(port, device)));
        return;
    case ProgressPrinter::Form::Terminal:
        redraw();
        return;
    }
}

void StationPrinter::progress(const QString& port, const QString& device,
                              const SessionProgress& progress)
{
    Line& line = m_lines[port];
    if (!line.busy || line.device != device || m_quiet)
        return; // a port's line belongs to the controller plugged in last
    const bool newPhase = line.percent < 0 || line.phase != progress.phase;
    const int percent = percentOf(progress);
    // The version read has no percent worth telling.
    const bool tenth = newPhase || (percent / 10 != line.percent / 10 &&
                                    progress.phase != FlashPhase::ReadVersion);
    line.phase = progress.phase;
    line.percent = percent;
    line.text = percentText(progress, percent);
    switch (m_form) {
    case ProgressPrinter::Form::Json:
        if (tenth)
            printJson(port, device, progress);
        return;
    case ProgressPrinter::Form::Plain:
        if (newPhase)
            m_console.out(
                QStringLiteral("%1: %2\n")
                    .arg(named(port, device), ProgressPrinter::phaseText(progress.phase)));
        return;
    case ProgressPrinter::Form::Terminal:
        if (newPhase || m_sinceDraw.elapsed() >= RedrawIntervalMs)
            redraw();
        return;
    }
}

void StationPrinter::printJson(const QString& port, const QString& device,
                               const SessionProgress& progress)
{
    QJsonObject object = event("progress", port, device);
    object.insert(QStringLiteral("phase"), ProgressPrinter::phaseKey(progress.phase));
    object.insert(QStringLiteral("bytes_done"), progress.done);
    object.insert(QStringLiteral("bytes_total"), progress.total);
    m_console.out(jsonLine(object));
}

void StationPrinter::finished(const QString& port, const QString& device, StationOutcome outcome,
                              const ShownResult& result, const StationTally& tally)
{
    m_tally = tally;
    Line& line = m_lines[port];
    if (line.device == device) {
        line.busy = false;
        line.text = resultText(outcome, result);
    }
    switch (m_form) {
    case ProgressPrinter::Form::Json: {
        QJsonObject object = outcomeObject(device, result);
        object.insert(QStringLiteral("event"), QStringLiteral("finished"));
        object.insert(QStringLiteral("port"), portValue(port, device));
        object.insert(QStringLiteral("outcome"), outcomeName(outcome, result.status));
        m_console.out(jsonLine(object));
        return;
    }
    case ProgressPrinter::Form::Plain:
        m_console.out(
            QStringLiteral("%1: %2\n").arg(named(port, device), resultText(outcome, result)));
        return;
    case ProgressPrinter::Form::Terminal:
        redraw();
        return;
    }
}

void StationPrinter::eraseDrawing()
{
    // From column 0: the terminal has echoed the key ("^C") where the cursor
    // rested, under the lines, and moved it along.
    QString clear = QStringLiteral("\r");
    if (m_drawnRows > 0)
        clear += QStringLiteral("\x1b[%1A").arg(m_drawnRows);
    m_console.out(clear + QStringLiteral("\x1b[J"));
    m_drawnRows = 0;
}

void StationPrinter::note(const QString& text)
{
    if (m_form != ProgressPrinter::Form::Terminal) {
        m_console.err(text + QLatin1Char('\n'));
        return;
    }
    // Above the lines, which are then drawn again below it.
    eraseDrawing();
    m_console.err(text + QLatin1Char('\n'));
    redraw();
}

void StationPrinter::redraw()
{
    // One column to spare, as for the progress of flash.
    const int width = m_columns ? m_columns() - 1 : -1;
    QStringList rows{tallyText(m_tally)};
    for (const auto& [port, line] : m_lines)
        rows.append(QStringLiteral("%1  %2").arg(named(port, line.device), line.text));
    QString screen = QStringLiteral("\r");
    if (m_drawnRows > 0)
        screen += QStringLiteral("\x1b[%1A").arg(m_drawnRows);
    for (QString& row : rows) {
        if (width >= 0)
            row = cutToColumns(row, width);
        screen += QStringLiteral("\r\x1b[2K%1\n").arg(row);
    }
    m_console.out(screen);
    m_drawnRows = static_cast<int>(rows.size());
    m_sinceDraw.restart();
}

void StationPrinter::summary(const StationTally& tally, ExitStatus status)
{
    m_tally = tally;
    if (m_form == ProgressPrinter::Form::Json) {
        QJsonObject object{{QStringLiteral("event"), QStringLiteral("summary")},
                           {QStringLiteral("outcome"), statusName(status)},
                           {QStringLiteral("status"), code(status)}};
        insertTally(object, tally);
        m_console.out(jsonLine(object));
        return;
    }
    if (m_form == ProgressPrinter::Form::Terminal)
        redraw(); // the last frame, with the last results
    m_console.out(QStringLiteral("%1\nexit status %2 (%3)\n")
                      .arg(tallyText(tally))
                      .arg(code(status))
                      .arg(statusName(status)));
}

} // namespace qxt::cli
