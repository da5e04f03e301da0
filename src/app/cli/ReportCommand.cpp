/*
 * Adds station records up into one ShiftReport and prints it as text tables or as JSON lines, with
 * an HTML page on request. take() puts the file names into the command line, and run() passes that
 * line to report(), which does the work. Each log is read before anything is printed, so a file
 * that cannot be read ends the command without half a tally. The text and JSON forms draw on the
 * same report, and errors leave through refuse(), which also gives the exit status.
 */
#include "app/cli/ReportCommand.h"

#include "app/cli/CommandRun.h"

#include "app/cli/CliJson.h"
#include "app/cli/CliTexts.h"
#include "app/cli/ExitStatus.h"
#include "app/cli/ShiftReport.h"
#include "app/cli/ShiftReportPage.h"
#include "common/FileReplacement.h"

#include <QDir>
#include <QJsonObject>

namespace qxt::cli {

namespace {

const QString ProgramName = QStringLiteral("qxt-bt-isp-cli");

// The columns of the tables after the row's name, as the station's tally
// words them.
const QStringList Columns = {QStringLiteral("controllers"), QStringLiteral("flashed"),
                             QStringLiteral("failed"),      QStringLiteral("refused"),
                             QStringLiteral("up to date"),  QStringLiteral("repaired"),
                             QStringLiteral("median s")};

// Without a duration there is no median, and a dash keeps the column filled. Otherwise one decimal
// is shown, so 41.27 reads 41.3.
QString medianText(const ShiftCounts& counts)
{
    const std::optional<double> median = counts.medianSeconds();
    return median ? QString::number(*median, 'f', 1) : QStringLiteral("-");
}

// The values must stand in the order of Columns and be as many, because table() pairs the two by
// index.
QStringList cells(const ShiftCounts& counts)
{
    return {QString::number(counts.controllers()),
            QString::number(counts.flashed),
            QString::number(counts.failed),
            QString::number(counts.refused),
            QString::number(counts.upToDate),
            QString::number(counts.repaired),
            medianText(counts)};
}

using Rows = std::vector<std::pair<QString, const ShiftCounts*>>;

// A table with the name of each row in the first column, the numbers right
// under the ends of their headings, and the total last.
QString table(const QString& heading, const Rows& rows, const ShiftCounts& total)
{
    // Five is the length of "total", the name of the last row, which is not among `rows`.
    qsizetype width = std::max(heading.size(), qsizetype(5));
    for (const auto& [name, counts] : rows)
        width = std::max(width, name.size());
    // Each value is padded on the left to the length of its heading: 12 under "flashed" gets five
    // spaces before it. A value longer than its heading is not cut but pushes the rest of its row
    // to the right. The heading row goes through the same function and fits exactly.
    auto line = [&](const QString& name, const QStringList& values) {
        QString text = name.leftJustified(width);
        for (qsizetype column = 0; column < Columns.size(); ++column)
            text +=
                QStringLiteral("  ") + values.at(column).rightJustified(Columns.at(column).size());
        return text + QLatin1Char('\n');
    };
    QString text = line(heading, Columns);
    for (const auto& [name, counts] : rows)
        text += line(name, cells(*counts));
    return text + line(QStringLiteral("total"), cells(total));
}

// The rows point at the report's own counts instead of copying them, so the report must stay
// unchanged and alive while they are in use.
Rows hourRows(const ShiftReport& report)
{
    Rows rows;
    for (const auto& [hour, counts] : report.hours())
        rows.emplace_back(hour.toString(QStringLiteral("yyyy-MM-dd HH:mm")), &counts);
    return rows;
}

// The rows point into the report here too.
Rows portRows(const ShiftReport& report)
{
    Rows rows;
    for (const auto& [port, counts] : report.ports())
        rows.emplace_back(port, &counts);
    return rows;
}

// Both tables are printed even for a shift without controllers, where the heading line leaves out
// the first and last time. The sections on failures and unreadable lines appear only when they
// have something to list.
QString reportText(const ShiftReport& report)
{
    const ShiftCounts& total = report.total();
    QString text = total.controllers() == 0
                       ? QStringLiteral("Shift report: no controllers\n")
                       : QStringLiteral("Shift report: %1 controllers, %2 to %3 UTC\n")
                             .arg(total.controllers())
                             .arg(report.first().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                  report.last().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    text += QLatin1Char('\n') + table(QStringLiteral("hour (UTC)"), hourRows(report), total);
    text += QLatin1Char('\n') + table(QStringLiteral("port"), portRows(report), total);
    const std::vector<FailureReason> failures = report.failures();
    if (!failures.empty()) {
        text += QStringLiteral("\nfailures by reason\n");
        // The longest outcome sets the width, so that the messages after it start in one column.
        qsizetype width = 0;
        for (const FailureReason& failure : failures)
            width = std::max(width, failure.outcome.size());
        for (const FailureReason& failure : failures)
            text += QStringLiteral("%1  %2  %3\n")
                        .arg(failure.count, 5)
                        .arg(failure.outcome.leftJustified(width), failure.message);
    }
    if (!report.unreadable().empty()) {
        text += QStringLiteral("\n%1 unreadable lines, left out of the tables:\n")
                    .arg(report.unreadable().size());
        for (const UnreadableLine& line : report.unreadable())
            text += QStringLiteral("  %1:%2: %3\n")
                        .arg(QDir::toNativeSeparators(line.file))
                        .arg(line.line)
                        .arg(line.why);
    }
    return text;
}

// `object` comes in with the key that names the row, and the counts are added to it. Without a
// median, median_s is still there but null, so each row of counts has the same keys.
QJsonObject countsObject(const ShiftCounts& counts, QJsonObject object)
{
    const std::optional<double> median = counts.medianSeconds();
    object.insert(QStringLiteral("controllers"), counts.controllers());
    object.insert(QStringLiteral("flashed"), counts.flashed);
    object.insert(QStringLiteral("failed"), counts.failed);
    object.insert(QStringLiteral("refused"), counts.refused);
    object.insert(QStringLiteral("up_to_date"), counts.upToDate);
    object.insert(QStringLiteral("repaired"), counts.repaired);
    object.insert(QStringLiteral("median_s"), median ? QJsonValue(*median) : QJsonValue());
    return object;
}

// One object a row: the hours, the ports, the total, each failure's reason
// and each unreadable line.
QString reportJson(const ShiftReport& report)
{
    // A reader tells the kinds of row apart by their key: hour, port, total, failure or
    // unreadable. The hours are in UTC and end in "Z", as in 06:00:00Z.
    QString text;
    for (const auto& [hour, counts] : report.hours())
        text +=
            jsonLine(countsObject(counts, {{QStringLiteral("hour"), hour.toString(Qt::ISODate)}}));
    for (const auto& [port, counts] : report.ports())
        text += jsonLine(countsObject(counts, {{QStringLiteral("port"), port}}));
    text += jsonLine(countsObject(report.total(), {{QStringLiteral("total"), true}}));
    for (const FailureReason& failure : report.failures())
        text += jsonLine({{QStringLiteral("failure"), failure.outcome},
                          {QStringLiteral("message"), failure.message},
                          {QStringLiteral("count"), failure.count}});
    for (const UnreadableLine& line : report.unreadable())
        text += jsonLine({{QStringLiteral("unreadable"), line.file},
                          {QStringLiteral("line"), line.line},
                          {QStringLiteral("why"), line.why}});
    return text;
}

// The message goes to standard error in either form; with JSON an object on standard output
// carries it as well, so a script reading only that stream learns of the failure. The status comes
// back as a number for the caller to return at once.
int refuse(const CommandLine& line, Console& console, ExitStatus status, const QString& text,
           const QString& file)
{
    console.err(ProgramName + QStringLiteral(": ") + text + QLatin1Char('\n'));
    if (line.json)
        console.out(jsonLine(errorObject(status, text, {{QStringLiteral("log"), file}})));
    return code(status);
}

} // namespace

QStringList ReportCommand::summary() const
{
    return {QStringLiteral("print a shift's tally from station records (--log):"),
            QStringLiteral("per hour and per port the controllers flashed, failed,"),
            QStringLiteral("refused, up to date and repaired, the median time per"),
            QStringLiteral("controller, and the failures by reason")};
}

// The last text of the option names its value, and that is what makes the parser expect one after
// --html.
QList<QCommandLineOption> ReportCommand::options() const
{
    return {{QStringLiteral("html"),
             QStringLiteral("write the same tables, with a chart of the controllers per hour, to "
                            "FILE as one page that needs no script and no network"),
             QStringLiteral("FILE")}};
}

// Returns what is wrong with the arguments, or an empty string when they are accepted.
QString ReportCommand::take(const QCommandLineParser& parser, CommandLine& line) const
{
    line.logs = parser.positionalArguments();
    if (line.logs.isEmpty())
        return QStringLiteral("missing station record (LOG)");
    if (parser.isSet(QStringLiteral("html"))) {
        line.htmlPath = parser.value(QStringLiteral("html"));
        // An empty value has to be refused here, since report() takes an empty htmlPath to mean
        // that no page was asked for.
        if (line.htmlPath.isEmpty())
            return QStringLiteral("--html needs a file name");
    }
    return {};
}

int ReportCommand::run(CommandRun& run) const
{
    return report(run.line(), run.console());
}

// Needs only the line and the console, so it can be called without a CommandRun. A log that cannot
// be read ends the command, while a bad line within a log is only listed in the report.
int ReportCommand::report(const CommandLine& line, Console& console)
{
    ShiftReport report;
    for (const QString& log : line.logs) {
        QString reason;
        if (!report.readFile(log, &reason))
            return refuse(line, console, ExitStatus::UsageError,
                          errors::cannotOpenFile(QDir::toNativeSeparators(log)) +
                              QStringLiteral(": ") + reason + QLatin1Char('.'),
                          log);
    }
    // Printed before the page is written: when the page fails, the tally is already out and only
    // the exit status and the error tell of it.
    console.out(line.json ? reportJson(report) : reportText(report));
    if (line.htmlPath.isEmpty())
        return code(ExitStatus::Succeeded);
    QString reason;
    if (!replaceFile(line.htmlPath, shiftReportPage(report, line.logs), &reason))
        return refuse(line, console, ExitStatus::FileNotWritten,
                      texts::cannotCreateFile(QDir::toNativeSeparators(line.htmlPath), reason),
                      line.htmlPath);
    // The page's name follows the form of the output, so that JSON output stays one object a line
    // to its end.
    if (line.json)
        console.out(jsonLine({{QStringLiteral("page"), line.htmlPath}}));
    else
        console.out(QStringLiteral("\npage: %1\n").arg(QDir::toNativeSeparators(line.htmlPath)));
    return code(ExitStatus::Succeeded);
}

} // namespace qxt::cli
