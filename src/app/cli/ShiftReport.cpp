/*
 * Reads station records line by line and tallies them per hour, per port and in total. readFile()
 * cuts a file into lines, and addLine() skips those that frame a run, lists those recordOf()
 * cannot read and counts the others. The tallies grow with each file read, so several logs make
 * one report. shiftColumn() decides what counts as a failure, both for the counts and for the list
 * of reasons.
 */
#include "app/cli/ShiftReport.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <algorithm>

namespace qxt::cli {

namespace {

// The record line of one controller, or why it is not one.
// The lines a station writes when it starts and stops frame its run; they
// are no controller.
bool framesARun(QByteArrayView line)
{
    // A quick search first, so that most records are parsed once, in recordOf(). The word may also
    // stand elsewhere in a record, hence the real check below.
    if (!line.contains(QByteArrayView("\"event\"")))
        return false;
    const QJsonObject object = QJsonDocument::fromJson(line.toByteArray()).object();
    const QString kind = object.value(QStringLiteral("event")).toString();
    return kind == u"station-start" || kind == u"station-stop";
}

// `why` is set only when no record is returned, and names the first check that failed.
std::optional<ShiftRecord> recordOf(QByteArrayView line, QString* why)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        *why = QStringLiteral("not a JSON object");
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    ShiftRecord record;
    // Times with an offset are brought to UTC, so 06:30+02:00 counts under 04:00.
    record.time =
        QDateTime::fromString(object.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs)
            .toUTC();
    record.outcome = object.value(QStringLiteral("outcome")).toString();
    // A controller without a USB port is kept under its device path.
    record.port = object.value(QStringLiteral("port"))
                      .toString(object.value(QStringLiteral("device")).toString());
    record.message = object.value(QStringLiteral("message")).toString();
    const QJsonValue duration = object.value(QStringLiteral("duration_s"));
    // A missing or non-numeric duration becomes -1 and is refused below; 0 is accepted.
    record.durationSeconds = duration.toDouble(-1);
    if (!record.time.isValid())
        *why = QStringLiteral("no time");
    else if (record.outcome.isEmpty())
        *why = QStringLiteral("no outcome");
    else if (record.port.isEmpty())
        *why = QStringLiteral("no port or device");
    else if (!duration.isDouble() || record.durationSeconds < 0)
        *why = QStringLiteral("no duration_s");
    else
        return record;
    return std::nullopt;
}

// `time` must already be in UTC, as its clock is taken over unconverted: 14:37:12 gives 14:00.
QDateTime hourOf(const QDateTime& time)
{
    const QTime clock = time.time();
    return QDateTime(time.date(), QTime(clock.hour(), 0), Qt::UTC);
}

} // namespace

// An empty result means failed. An outcome not listed here is therefore counted as a failure and
// appears among the reasons.
QString shiftColumn(const QString& outcome)
{
    if (outcome == u"succeeded")
        return QStringLiteral("flashed");
    if (outcome == u"file-refused")
        return QStringLiteral("refused");
    if (outcome == u"up-to-date")
        return QStringLiteral("up to date");
    if (outcome == u"repaired")
        return QStringLiteral("repaired");
    return {};
}

void ShiftCounts::count(const ShiftRecord& record)
{
    const QString column = shiftColumn(record.outcome);
    if (column == u"flashed")
        ++flashed;
    else if (column == u"refused")
        ++refused;
    else if (column == u"up to date")
        ++upToDate;
    else if (column == u"repaired")
        ++repaired;
    else
        ++failed;
    // Kept for every outcome, so the median covers failed and refused controllers too.
    durations.push_back(record.durationSeconds);
}

// Sorts a copy, as the method is const. An odd count gives the middle value (3, 5, 9 give 5), an
// even one the mean of the middle two (2, 4, 6, 10 give 5).
std::optional<double> ShiftCounts::medianSeconds() const
{
    if (durations.empty())
        return std::nullopt;
    std::vector<double> sorted = durations;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t middle = sorted.size() / 2;
    return sorted.size() % 2 == 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

bool ShiftReport::readFile(const QString& path, QString* reason)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *reason = file.errorString();
        return false;
    }
    // Read whole before any line is counted, so a read error adds nothing to the report.
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        *reason = file.errorString();
        return false;
    }
    qint64 number = 0;
    qsizetype start = 0;
    // What follows the last newline is a line too, unless there is nothing:
    // a station that crashed mid-line leaves a part of one there.
    while (start < bytes.size()) {
        qsizetype end = bytes.indexOf('\n', start);
        if (end < 0)
            end = bytes.size();
        // The number rises for skipped and empty lines too, so it matches the line in the file. An
        // empty line between two others ends up as unreadable.
        addLine(path, ++number, QByteArrayView(bytes).sliced(start, end - start));
        start = end + 1;
    }
    return true;
}

void ShiftReport::addLine(const QString& file, qint64 number, QByteArrayView line)
{
    if (framesARun(line))
        return;
    QString why;
    const std::optional<ShiftRecord> record = recordOf(line, &why);
    if (!record) {
        m_unreadable.push_back({file, number, why});
        return;
    }
    m_hours[hourOf(record->time)].count(*record);
    m_ports[record->port].count(*record);
    m_total.count(*record);
    // Compared both ways because the logs may be given in any order.
    if (!m_first.isValid() || record->time < m_first)
        m_first = record->time;
    if (!m_last.isValid() || record->time > m_last)
        m_last = record->time;
    if (!shiftColumn(record->outcome).isEmpty())
        return;
    FailureReason& failure = m_failures[record->outcome];
    // The first record of an outcome supplies the message shown; later ones only raise the count.
    if (failure.count++ == 0) {
        failure.outcome = record->outcome;
        failure.message = record->message;
    }
}

std::vector<FailureReason> ShiftReport::failures() const
{
    std::vector<FailureReason> list;
    for (const auto& [outcome, failure] : m_failures)
        list.push_back(failure);
    // The most frequent reason comes first; equal counts keep the order of m_failures.
    std::stable_sort(list.begin(), list.end(), [](const FailureReason& a, const FailureReason& b) {
        return a.count > b.count;
    });
    return list;
}

} // namespace qxt::cli
