#pragma once

#include "app/cli/ShownResult.h"
#include "flashing/StationJobs.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

namespace qxt::cli {

// What the record keeps of one finished controller.
struct StationRecord
{
    QDateTime time; // when it finished
    QString port;
    QString device;
    QString firmwarePath;
    QString firmwareSha256; // lower-case hex digits
    StationOutcome outcome = StationOutcome::Failed;
    ShownResult result;
    qint64 durationMs = 0;
};

// One line of the record: time (UTC, ISO 8601 with milliseconds), port,
// device, before and after (the identities; null where unknown), file,
// file_sha256, outcome, status, message, duration_s; reason and refusal
// where they apply.
QJsonObject stationRecordObject(const StationRecord& record);

} // namespace qxt::cli
