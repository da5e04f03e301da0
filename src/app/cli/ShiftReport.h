#pragma once

#include <QByteArrayView>
#include <QDateTime>
#include <QString>

#include <map>
#include <optional>
#include <vector>

namespace qxt::cli {

// What a station's record says of one controller, as far as a shift report
// needs it.
struct ShiftRecord
{
    QDateTime time; // UTC, when it finished
    QString port;   // the device path for a controller without a port
    QString outcome;
    QString message;
    double durationSeconds = 0;
};

// The controllers of one row of a report, by how each ended.
struct ShiftCounts
{
    int flashed = 0;
    // Every outcome that is not one of the others, stopped ones included.
    int failed = 0;
    int refused = 0;
    int upToDate = 0;
    int repaired = 0;
    std::vector<double> durations; // seconds, one per controller

    void count(const ShiftRecord& record);
    int controllers() const { return static_cast<int>(durations.size()); }
    // The median of the durations; none without a controller.
    std::optional<double> medianSeconds() const;
};

// A line of a record that is not a station's record line.
struct UnreadableLine
{
    QString file;    // as the user named it
    qint64 line = 0; // counting from 1
    QString why;
};

// The failures of one outcome, with the message the first of them had.
struct FailureReason
{
    QString outcome;
    QString message;
    int count = 0;
};

// The tally of a shift from the station's JSON lines: per hour (UTC) and per
// port, the failures by their outcome, and every line it could not read.
class ShiftReport
{
public:
    // Reads every line of the file at `path`; false with the system's words
    // in `reason` when it cannot be opened or read (nothing of it counts then).
    bool readFile(const QString& path, QString* reason);
    // One line of `file`, number `number`.
    void addLine(const QString& file, qint64 number, QByteArrayView line);

    // By the hour's start, in time order.
    const std::map<QDateTime, ShiftCounts>& hours() const { return m_hours; }
    // By port, in the order of their names.
    const std::map<QString, ShiftCounts>& ports() const { return m_ports; }
    const ShiftCounts& total() const { return m_total; }
    // The most frequent first.
    std::vector<FailureReason> failures() const;
    const std::vector<UnreadableLine>& unreadable() const { return m_unreadable; }
    // The first and the last controller's time; invalid without any.
    QDateTime first() const { return m_first; }
    QDateTime last() const { return m_last; }

private:
    std::map<QDateTime, ShiftCounts> m_hours;
    std::map<QString, ShiftCounts> m_ports;
    ShiftCounts m_total;
    std::map<QString, FailureReason> m_failures;
    std::vector<UnreadableLine> m_unreadable;
    QDateTime m_first;
    QDateTime m_last;
};

// How the report names an outcome's column; empty for a failure.
QString shiftColumn(const QString& outcome);

} // namespace qxt::cli
