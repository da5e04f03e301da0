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
    QString serial; // the USB serial number; empty where it has none
    QString firmwarePath;
    QString firmwareSha256; // lower-case hex digits
    StationOutcome outcome = StationOutcome::Failed;
    ShownResult result;
    qint64 durationMs = 0;
};

// One line of the record: time (UTC, ISO 8601 with milliseconds), port,
// device, serial (null where none), before and after (the identities; null where unknown), file,
// file_sha256, outcome, status, message, duration_s; reason and refusal
// where they apply.
QJsonObject stationRecordObject(const StationRecord& record);

// The lines that frame a station's run in its record, of their own kind
// ("event": "station-start" or "station-stop"), so that a shift's log shows
// when the station ran and with what, and a reader can tell them from the
// controllers' lines: time, file, file_sha256, the file's identity and the
// ports at the start; time, the tally and the exit status at the stop.
QJsonObject stationStartObject(const QDateTime& time, const StationSetup& setup);
QJsonObject stationStopObject(const QDateTime& time, const StationTally& tally, ExitStatus status);

} // namespace qxt::cli
