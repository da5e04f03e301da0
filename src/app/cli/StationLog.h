#pragma once

#include "app/cli/ShownResult.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <memory>

namespace qxt::cli {

// What the record keeps of one finished controller.
struct StationRecord
{
    QDateTime time; // when it finished
    QString port;
    QString device;
    QString firmwarePath;
    QString firmwareSha256; // lower-case hex digits
    QString outcome;        // "up-to-date", or the status's name
    ShownResult result;
    qint64 durationMs = 0;
};

// One line of the record: time (UTC, ISO 8601 with milliseconds), port,
// device, before and after (the identities; null where unknown), file,
// file_sha256, outcome, status, message, duration_s; reason and refusal
// where they apply.
QJsonObject stationRecordObject(const StationRecord& record);

// The station's record: a file of JSON lines that only ever grows. Each
// line goes in one write() of an O_APPEND descriptor and is synced before
// the next, so a crash loses at most the line being written, other writers
// of the file never tear it, and a log shipper tailing it reads whole lines.
class StationLog
{
public:
    // Opens `path` for appending, creating it; null with the system's reason.
    static std::unique_ptr<StationLog> open(const QString& path, QString* reason);
    ~StationLog();
    StationLog(const StationLog&) = delete;
    StationLog& operator=(const StationLog&) = delete;

    const QString& path() const { return m_path; }
    // False with the system's reason when the line is not on the disk whole.
    bool append(const QJsonObject& line, QString* reason);

private:
    StationLog(QString path, int descriptor) : m_path(std::move(path)), m_descriptor(descriptor) {}

    const QString m_path;
    const int m_descriptor;
};

} // namespace qxt::cli
