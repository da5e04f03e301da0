#include "app/cli/StationLog.h"

#include "app/cli/CliJson.h"

#include <QFile>
#include <QJsonValue>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace qxt::cli {

namespace {

QJsonValue identityValue(const std::optional<DeviceIdentity>& identity)
{
    if (!identity)
        return QJsonValue::Null;
    QJsonObject object;
    insertIdentity(object, *identity);
    return object;
}

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

QJsonObject stationRecordObject(const StationRecord& record)
{
    const ShownResult& result = record.result;
    // Only a flash that read the new identity knows what the controller is
    // now; a refused one is as it was.
    std::optional<DeviceIdentity> after;
    if (result.status == ExitStatus::Succeeded)
        after = result.identity;
    if (!result.refusalKey.isEmpty())
        after = result.identityBefore;
    QJsonObject object{{QStringLiteral("time"), record.time.toUTC().toString(Qt::ISODateWithMs)},
                       {QStringLiteral("port"), portValue(record.port, record.device)},
                       {QStringLiteral("device"), record.device},
                       {QStringLiteral("before"), identityValue(result.identityBefore)},
                       {QStringLiteral("after"), identityValue(after)},
                       {QStringLiteral("file"), record.firmwarePath},
                       {QStringLiteral("file_sha256"), record.firmwareSha256},
                       {QStringLiteral("outcome"), record.outcome},
                       {QStringLiteral("status"), code(result.status)},
                       {QStringLiteral("message"), result.message},
                       {QStringLiteral("duration_s"), double(record.durationMs) / 1000.0}};
    if (!result.reason.isEmpty())
        object.insert(QStringLiteral("reason"), result.reason);
    if (!result.refusalKey.isEmpty())
        object.insert(QStringLiteral("refusal"), result.refusalKey);
    return object;
}

std::unique_ptr<StationLog> StationLog::open(const QString& path, QString* reason)
{
    const int descriptor = ::open(QFile::encodeName(path).constData(),
                                  O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (descriptor < 0) {
        *reason = systemReason(errno);
        return nullptr;
    }
    return std::unique_ptr<StationLog>(new StationLog(path, descriptor));
}

StationLog::~StationLog()
{
    ::close(m_descriptor);
}

bool StationLog::append(const QJsonObject& line, QString* reason)
{
    const QByteArray bytes = jsonLine(line).toUtf8();
    ssize_t written = -1;
    do {
        written = ::write(m_descriptor, bytes.constData(), static_cast<std::size_t>(bytes.size()));
    } while (written < 0 && errno == EINTR);
    if (written < 0) {
        *reason = systemReason(errno);
        return false;
    }
    // A part of a line would be glued to the next one: a reader could no
    // longer tell where either begins. Only a full disk or a size limit cuts
    // a write short, and the rest would fail the same way.
    if (written != bytes.size()) {
        *reason = systemReason(ENOSPC);
        return false;
    }
    if (::fsync(m_descriptor) != 0) {
        *reason = systemReason(errno);
        return false;
    }
    return true;
}

} // namespace qxt::cli
