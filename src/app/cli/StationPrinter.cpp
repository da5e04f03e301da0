#include "app/cli/StationPrinter.h"

#include "app/cli/CliJson.h"
#include "app/cli/CliTexts.h"
#include "app/cli/TerminalText.h"
#include "common/HexText.h"

#include <QDateTime>
#include <QJsonArray>

namespace qxt::cli {

namespace {

// A redraw costs a terminal little, but ten a second is all an eye follows.
constexpr qint64 RedrawIntervalMs = 100;
// The elapsed times count whole seconds.
constexpr int TickIntervalMs = 1000;

// Green for a port whose controller is done and good, red for one to put
// aside: either way it is free to unplug.
const QString GoodColour = QStringLiteral("\x1b[32m");
const QString BadColour = QStringLiteral("\x1b[31m");
const QString NoColour = QStringLiteral("\x1b[0m");

QString named(const QString& port, const QString& device, const QString& serial = {})
{
    QString name = port == device ? device : QStringLiteral("%1  %2").arg(port, device);
    if (!serial.isEmpty())
        name += QStringLiteral("  %1").arg(serial);
    return name;
}

// Multiplies before the integer division, which would otherwise give 0 until the end: 512 of 2048
// gives 25. An unknown or empty total gives 0 instead of a division by zero.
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

QString messageText(StationOutcome outcome, const ShownResult& result)
{
    QString text = result.text();
    if (result.status == ExitStatus::Succeeded && result.identity &&
        outcome != StationOutcome::UpToDate)
        text += QStringLiteral("  (version %1)")
                    .arg(hex4(static_cast<std::uint32_t>(displayedVersion(*result.identity))));
    return text;
}

QString tagText(StationOutcome outcome, const ShownResult& result)
{
    return QStringLiteral("[%1, status %2]")
        .arg(outcomeName(outcome, result.status))
        .arg(code(result.status));
}

// m:ss, or h:mm:ss past an hour.
QString elapsedText(qint64 ms)
{
    const qint64 seconds = ms / 1000;
    if (seconds < 3600)
        return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2:%3")
        .arg(seconds / 3600)
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QJsonObject event(const char* name, const QString& port, const QString& device,
                  const QString& serial)
{
    return {{QStringLiteral("event"), QString::fromLatin1(name)},
            {QStringLiteral("port"), portValue(port, device)},
            {QStringLiteral("device"), device},
            {QStringLiteral("serial"), serialValue(serial)}};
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

int finishedCount(const StationTally& tally)
{
    return tally.flashed + tally.failed + tally.refused + tally.upToDate + tally.repaired +
           tally.stopped;
}

QJsonObject headerObject(const StationHeader& header)
{
    QJsonObject object{{QStringLiteral("event"), QStringLiteral("waiting")},
                       {QStringLiteral("file"), header.file},
                       {QStringLiteral("file_sha256"), header.sha256}};
    if (header.identity) {
        object.insert(QStringLiteral("vendor"),
                      hex4(static_cast<std::uint32_t>(header.identity->VendorID)));
        object.insert(QStringLiteral("product"),
                      hex4(static_cast<std::uint32_t>(header.identity->ProductID)));
        object.insert(QStringLiteral("version"), header.identity->VersionText);
        object.insert(QStringLiteral("hardware_revision"),
                      hex2(static_cast<std::uint32_t>(header.identity->HardwareRevision)));
    }
    if (!header.ports.isEmpty())
        object.insert(QStringLiteral("ports"), QJsonArray::fromStringList(header.ports));
    return object;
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

void insertTally(QJsonObject& object, const StationTally& tally)
{
    object.insert(QStringLiteral("flashed"), tally.flashed);
    object.insert(QStringLiteral("failed"), tally.failed);
    object.insert(QStringLiteral("refused"), tally.refused);
    object.insert(QStringLiteral("up_to_date"), tally.upToDate);
    object.insert(QStringLiteral("repaired"), tally.repaired);
    object.insert(QStringLiteral("stopped"), tally.stopped);
}

QString headerText(const StationHeader& header)
{
    QString text;
    if (header.identity)
        text = QStringLiteral("vendor %1  product %2  hardware %3  version %4")
                   .arg(hex4(static_cast<std::uint32_t>(header.identity->VendorID)),
                        hex4(static_cast<std::uint32_t>(header.identity->ProductID)),
                        hex2(static_cast<std::uint32_t>(header.identity->HardwareRevision)),
                        header.identity->VersionText);
    else
        text = QStringLiteral("no identity block");
    // On a line of its own, which 80 columns hold whole.
    return text + QStringLiteral("\n  SHA-256 %1").arg(header.sha256);
}

StationPrinter::StationPrinter(Console& console, ProgressPrinter::Form form, Options options)
    : m_console(console), m_form(form), m_options(std::move(options))
{
    m_sinceDraw.start();
    m_sinceStart.start();
    m_ticker.setInterval(TickIntervalMs);
    QObject::connect(&m_ticker, &QTimer::timeout, &m_ticker, [this] { tick(); });
}

void StationPrinter::waiting(const StationHeader& header)
{
    m_sinceStart.restart();
    if (m_form == ProgressPrinter::Form::Json) {
        m_console.out(jsonLine(headerObject(header)));
        return;
    }
    QString text =
        QStringLiteral("Waiting for controllers to flash with %1 (Ctrl+C or SIGTERM ends).\n")
            .arg(header.file);
    text += QStringLiteral("  %1\n").arg(headerText(header));
    if (!header.ports.isEmpty())
        text += QStringLiteral("  only on ports %1\n").arg(header.ports.join(QStringLiteral(", ")));
    if (!m_options.quiet)
        m_console.out(text);
    if (m_form == ProgressPrinter::Form::Terminal) {
        m_ticker.start();
        redraw();
    }
}

void StationPrinter::printPlain(const QString& text)
{
    m_console.out(
        QStringLiteral("%1  %2\n")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                 text));
}

void StationPrinter::arrived(const QString& port, const QString& device, const QString& serial)
{
    Line& line = m_lines[port];
    line = Line();
    line.device = device;
    line.serial = serial;
    line.text = QStringLiteral("…");
    line.busy = true;
    line.clock.start();
    if (m_options.quiet)
        return;
    switch (m_form) {
    case ProgressPrinter::Form::Json:
        m_console.out(jsonLine(event("plugged", port, device, serial)));
        return;
    case ProgressPrinter::Form::Plain:
        printPlain(QStringLiteral("%1: plugged in").arg(named(port, device, serial)));
        return;
    case ProgressPrinter::Form::Terminal:
        redraw();
        return;
    }
}

void StationPrinter::ignored(const QString& port, const QString& device, const QString& serial)
{
    const QString text = QStringLiteral("%1: ignored (not on this station's ports)")
                             .arg(named(port, device, serial));
    switch (m_form) {
    case ProgressPrinter::Form::Json:
        m_console.out(jsonLine(event("ignored", port, device, serial)));
        return;
    case ProgressPrinter::Form::Plain:
        printPlain(text);
        return;
    case ProgressPrinter::Form::Terminal:
        above(text);
        return;
    }
}

void StationPrinter::progress(const QString& port, const QString& device,
                              const SessionProgress& progress)
{
    Line& line = m_lines[port];
    if (!line.busy || line.device != device || m_options.quiet)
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
            printPlain(QStringLiteral("%1: %2").arg(named(port, device, line.serial),
                                                    ProgressPrinter::phaseText(progress.phase)));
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
    QJsonObject object = event("progress", port, device, m_lines[port].serial);
    object.insert(QStringLiteral("phase"), ProgressPrinter::phaseKey(progress.phase));
    object.insert(QStringLiteral("bytes_done"), progress.done);
    object.insert(QStringLiteral("bytes_total"), progress.total);
    m_console.out(jsonLine(object));
}

void StationPrinter::finished(const QString& port, const Unit& unit, StationOutcome outcome,
                              const ShownResult& result, const StationTally& tally)
{
    const QString& device = unit.device;
    m_tally = tally;
    Line& line = m_lines[port];
    if (line.device == device) {
        line.busy = false;
        line.good = outcome == StationOutcome::Flashed || outcome == StationOutcome::UpToDate;
        line.text = messageText(outcome, result);
        line.tag = tagText(outcome, result);
        line.elapsedMs = line.clock.isValid() ? line.clock.elapsed() : 0;
    }
    if (m_options.bell && m_form != ProgressPrinter::Form::Json)
        m_console.out(QStringLiteral("\a"));
    switch (m_form) {
    case ProgressPrinter::Form::Json: {
        QJsonObject object = outcomeObject(device, result);
        object.insert(QStringLiteral("event"), QStringLiteral("finished"));
        object.insert(QStringLiteral("port"), portValue(port, device));
        object.insert(QStringLiteral("serial"), serialValue(unit.serial));
        object.insert(QStringLiteral("outcome"), outcomeName(outcome, result.status));
        m_console.out(jsonLine(object));
        return;
    }
    case ProgressPrinter::Form::Plain:
        printPlain(QStringLiteral("%1: %2  %3")
                       .arg(named(port, device, unit.serial), messageText(outcome, result),
                            tagText(outcome, result)));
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
    // The move is left out when nothing is drawn, because terminals commonly take a count of 0 as
    // 1 and would go up into a foreign row.
    if (m_drawnRows > 0)
        clear += QStringLiteral("\x1b[%1A").arg(m_drawnRows);
    m_console.out(clear + QStringLiteral("\x1b[J"));
    // The cursor now stands where the frame began, so the next redraw() must not move up again.
    m_drawnRows = 0;
}

void StationPrinter::above(const QString& text)
{
    eraseDrawing();
    m_console.out(text + QLatin1Char('\n'));
    redraw();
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

QString StationPrinter::tallyRow() const
{
    // Over a minute at least: the first controller of a shift would make
    // anything shorter promise thousands an hour.
    const qint64 ms = std::max<qint64>(m_sinceStart.elapsed(), 60'000);
    const qint64 perHour = finishedCount(m_tally) * 3'600'000LL / ms;
    return QStringLiteral("flashed %1  failed %2  refused %3  up to date %4  stopped %5  %6/h")
        .arg(m_tally.flashed)
        .arg(m_tally.failed)
        .arg(m_tally.refused)
        .arg(m_tally.upToDate)
        .arg(m_tally.stopped)
        .arg(perHour);
}

// The port, its controller and the outcome tag stay whole; only the message
// between them gives way to a narrow terminal.
QString StationPrinter::row(const QString& port, const Line& line, int width) const
{
    const QString head = named(port, line.device, line.serial) + QStringLiteral("  ");
    QString tail =
        QStringLiteral("  ") + elapsedText(line.busy ? line.clock.elapsed() : line.elapsedMs);
    if (!line.tag.isEmpty())
        tail += QStringLiteral("  ") + line.tag;
    QString text = head + line.text + tail;
    if (width >= 0 && textColumns(text) > width) {
        const int room = width - textColumns(head) - textColumns(tail);
        text = room > 0 ? head + cutToColumns(line.text, room) + tail : cutToColumns(text, width);
    }
    if (!m_options.colour || line.busy)
        return text;
    return (line.good ? GoodColour : BadColour) + text + NoColour;
}

void StationPrinter::redraw()
{
    // One column to spare, as for the progress of flash.
    const int width = m_options.columns ? m_options.columns() - 1 : -1;
    QStringList rows{width >= 0 ? cutToColumns(tallyRow(), width) : tallyRow()};
    for (const auto& [port, line] : m_lines)
        rows.append(row(port, line, width));
    QString screen = QStringLiteral("\r");
    if (m_drawnRows > 0)
        screen += QStringLiteral("\x1b[%1A").arg(m_drawnRows);
    for (const QString& each : rows)
        screen += QStringLiteral("\r\x1b[2K%1\n").arg(each);
    m_console.out(screen);
    m_drawnRows = static_cast<int>(rows.size());
    m_sinceDraw.restart();
}

void StationPrinter::tick()
{
    const bool busy = std::any_of(m_lines.begin(), m_lines.end(),
                                  [](const auto& entry) { return entry.second.busy; });
    if (busy)
        redraw();
}

void StationPrinter::summary(const StationTally& tally, ExitStatus status)
{
    m_ticker.stop();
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
