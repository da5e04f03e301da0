#include "flashing/JobDestinations.h"

#include "common/SameFile.h"
#include "flashing/OutputCheck.h"

namespace qxt {

QString dumpNameFor(const HidDeviceInfo& info)
{
    const QString name = QString::fromStdString(info.port.empty() ? info.path : info.port);
    return QStringLiteral("test-%1.bin").arg(name.mid(name.lastIndexOf(QLatin1Char('/')) + 1));
}

namespace {

// Where `job` leaves a file, and its size; none for a job that leaves none
// (a backup for standard output has no file to try).
std::optional<Destination> destinationOf(const SessionJob& job, qint64 dumpSize)
{
    switch (job.kind) {
    case SessionJob::Kind::Flash:
        return Destination{job.dumpPath, dumpSize};
    case SessionJob::Kind::Backup:
        if (job.backupPath == QLatin1String("-"))
            return std::nullopt;
        return Destination{job.backupPath, ControllerSession::BackupSize};
    case SessionJob::Kind::Identify:
    case SessionJob::Kind::Verify:
        break;
    }
    return std::nullopt;
}

} // namespace

std::optional<UnwritableDestination> firstUnwritable(const std::vector<SessionJob>& jobs,
                                                     qint64 dumpSize)
{
    std::vector<Destination> destinations;
    for (const SessionJob& job : jobs) {
        if (job.kind == SessionJob::Kind::Flash && isSameFile(job.dumpPath, job.firmwarePath))
            return UnwritableDestination{job.dumpPath, true, {}};
        if (std::optional<Destination> destination = destinationOf(job, dumpSize))
            destinations.push_back(*destination);
    }
    // All at once: files written side by side need the room of them all.
    if (std::optional<Unwritable> failure = whyNotWritable(destinations))
        return UnwritableDestination{failure->path, false, failure->reason};
    return std::nullopt;
}

std::optional<DumpResult> unwritableDump(const QString& dumpPath, const QString& firmwarePath,
                                         qint64 dumpSize)
{
    SessionJob flash;
    flash.kind = SessionJob::Kind::Flash;
    flash.dumpPath = dumpPath;
    flash.firmwarePath = firmwarePath;
    if (std::optional<UnwritableDestination> unwritable = firstUnwritable({flash}, dumpSize))
        return DumpResult{unwritable->path, false, unwritable->isTheFirmware, unwritable->reason};
    return std::nullopt;
}

} // namespace qxt
