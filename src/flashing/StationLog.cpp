#include "flashing/StationLog.h"

#include <QFile>
#include <QJsonDocument>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace qxt {

namespace {

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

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
    const QByteArray bytes = QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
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

} // namespace qxt
