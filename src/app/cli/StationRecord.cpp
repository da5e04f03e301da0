/*
 * Builds the JSON objects of a station's record: one that opens a run, one for each finished
 * controller and one that closes it. They are made from the arguments alone and no state is kept,
 * so the caller supplies the time and decides where the object goes. An unknown identity or
 * version stays in the object as null, while a reason or refusal that does not apply is left out
 * altogether.
 */
#include "app/cli/StationRecord.h"

#include "app/cli/CliJson.h"
#include "app/cli/StationPrinter.h"

#include <QJsonArray>
#include <QJsonValue>

namespace qxt::cli {

namespace {

// Null instead of a missing key, so a reader finds "before" and "after" in every controller's
// line.
QJsonValue identityValue(const std::optional<DeviceIdentity>& identity)
{
    if (!identity)
        return QJsonValue::Null;
    QJsonObject object;
    insertIdentity(object, *identity);
    return object;
}

} // namespace

QJsonObject stationStartObject(const QDateTime& time, const StationSetup& setup)
{
    // A default QJsonValue is Null, not Undefined, so "version" keeps its key when the file has no
    // identity. An empty port list becomes an empty array.
    QJsonObject object{{QStringLiteral("event"), QStringLiteral("station-start")},
                       {QStringLiteral("time"), time.toUTC().toString(Qt::ISODateWithMs)},
                       {QStringLiteral("file"), setup.firmwarePath},
                       {QStringLiteral("file_sha256"), setup.firmwareSha256},
                       {QStringLiteral("version"), setup.fileIdentity
                                                       ? QJsonValue(setup.fileIdentity->VersionText)
                                                       : QJsonValue()},
                       {QStringLiteral("ports"), QJsonArray::fromStringList(setup.ports)}};
    return object;
}

QJsonObject stationStopObject(const QDateTime& time, const StationTally& tally, ExitStatus status)
{
    // The outcome here is the plain name of the exit status, since a whole run has no
    // StationOutcome of its own to pass to outcomeName().
    QJsonObject object{{QStringLiteral("event"), QStringLiteral("station-stop")},
                       {QStringLiteral("time"), time.toUTC().toString(Qt::ISODateWithMs)},
                       {QStringLiteral("outcome"), statusName(status)},
                       {QStringLiteral("status"), code(status)}};
    insertTally(object, tally);
    return object;
}

QJsonObject stationRecordObject(const StationRecord& record)
{
    const ShownResult& result = record.result;
    // Only a flash that read the new identity knows what the controller is
    // now; a refused one is as it was.
    std::optional<DeviceIdentity> after;
    // Where none of these three cases holds, as after a flash that failed on the way, the identity
    // stays unset and is recorded as null.
    if (result.status == ExitStatus::Succeeded)
        after = result.identity;
    if (result.outcome == SessionOutcome::UpToDate)
        after = result.identityBefore;
    // A non-empty refusal key is what marks a refusal here, whatever the status says.
    if (!result.refusalKey.isEmpty())
        after = result.identityBefore;
    // The duration is kept in milliseconds and recorded in seconds: 12345 becomes 12.345.
    QJsonObject object{{QStringLiteral("time"), record.time.toUTC().toString(Qt::ISODateWithMs)},
                       {QStringLiteral("port"), portValue(record.port, record.device)},
                       {QStringLiteral("device"), record.device},
                       {QStringLiteral("serial"), serialValue(record.serial)},
                       {QStringLiteral("before"), identityValue(result.identityBefore)},
                       {QStringLiteral("after"), identityValue(after)},
                       {QStringLiteral("file"), record.firmwarePath},
                       {QStringLiteral("file_sha256"), record.firmwareSha256},
                       {QStringLiteral("outcome"), outcomeName(record.outcome, result.status)},
                       {QStringLiteral("status"), code(result.status)},
                       {QStringLiteral("message"), result.message},
                       {QStringLiteral("duration_s"), double(record.durationMs) / 1000.0}};
    if (!result.reason.isEmpty())
        object.insert(QStringLiteral("reason"), result.reason);
    if (!result.refusalKey.isEmpty())
        object.insert(QStringLiteral("refusal"), result.refusalKey);
    insertVerdict(object, result);
    return object;
}

} // namespace qxt::cli
