#include "flashing/JobDestinations.h"

#include "common/SameFile.h"
#include "flashing/OutputCheck.h"

namespace qxt {

namespace {

std::optional<UnwritableDestination> unwritable(const SessionJob& job, qint64 dumpSize)
{
    switch (job.kind) {
    case SessionJob::Kind::Flash:
        if (isSameFile(job.dumpPath, job.firmwarePath))
            return UnwritableDestination{job.dumpPath, true, {}};
        if (QString reason = whyNotWritable(job.dumpPath, dumpSize); !reason.isEmpty())
            return UnwritableDestination{job.dumpPath, false, reason};
        return std::nullopt;
    case SessionJob::Kind::Backup:
        if (job.backupPath == QLatin1String("-"))
            return std::nullopt;
        if (QString reason = whyNotWritable(job.backupPath, ControllerSession::BackupSize);
            !reason.isEmpty())
            return UnwritableDestination{job.backupPath, false, reason};
        return std::nullopt;
    case SessionJob::Kind::Identify:
        break;
    }
    return std::nullopt;
}

} // namespace

std::optional<UnwritableDestination> firstUnwritable(const std::vector<SessionJob>& jobs,
                                                     qint64 dumpSize)
{
    for (const SessionJob& job : jobs) {
        if (std::optional<UnwritableDestination> found = unwritable(job, dumpSize))
            return found;
    }
    return std::nullopt;
}

} // namespace qxt
