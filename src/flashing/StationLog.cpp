#include "flashing/StationLog.h"

#include "common/FileName.h"

#include <QFile>
#include <QJsonDocument>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qxt {

namespace {

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Why what `status` describes cannot be a record.
QString notARecord(const struct stat& status)
{
    return S_ISDIR(status.st_mode) ? systemReason(EISDIR) : QStringLiteral("Not a regular file");
}

// Whether the file `name` of `size` bytes ends inside a line. Where it cannot
// be read (a file only its writers may write), it is taken to end at one.
bool endsMidLine(const QByteArray& name, off_t size)
{
    if (size == 0)
        return false;
    const int reader = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (reader < 0)
        return false;
    char last = '\n';
    const bool read = ::pread(reader, &last, 1, size - 1) == 1;
    ::close(reader);
    return read && last != '\n';
}

} // namespace

std::unique_ptr<StationLog> StationLog::open(const QString& path, QString* reason)
{
    const QByteArray name = fileNameBytes(path);
    // Only a file that grows is a record: a FIFO, a device or a terminal (a
    // symlink to one included) is refused at once, and looked at again once
    // open, in case one took the file's place meanwhile.
    struct stat status = {};
    if (::stat(name.constData(), &status) == 0 && !S_ISREG(status.st_mode)) {
        *reason = notARecord(status);
        return nullptr;
    }
    // Never waits: opening a FIFO for writing would wait for a reader for ever.
    const int descriptor = ::open(
        name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (descriptor < 0) {
        *reason = systemReason(errno);
        return nullptr;
    }
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) ||
        ::fcntl(descriptor, F_SETFL, O_APPEND) != 0) {
        *reason = S_ISREG(status.st_mode) ? systemReason(errno) : notARecord(status);
        ::close(descriptor);
        return nullptr;
    }
    auto log = std::unique_ptr<StationLog>(new StationLog(path, descriptor));
    log->m_midLine = endsMidLine(name, status.st_size);
    return log;
}

StationLog::~StationLog()
{
    ::close(m_descriptor);
}

bool StationLog::append(const QJsonObject& line, QString* reason)
{
    // A line left without its end (by a crash, or a cut that could not be
    // undone) would otherwise have this one glued to it, and both be lost.
    const QByteArray bytes = (m_midLine ? QByteArray("\n") : QByteArray()) +
                             QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
    ssize_t written = -1;
    do {
        written = ::write(m_descriptor, bytes.constData(), static_cast<std::size_t>(bytes.size()));
    } while (written < 0 && errno == EINTR);
    if (written < 0) {
        *reason = systemReason(errno);
        return false;
    }
    if (written != bytes.size()) {
        // Only a full disk or a size limit cuts a write short: the rest meets
        // it too, and its error says which.
        const int error = writeRest(bytes.sliced(written), &written);
        if (error != 0) {
            takeBack(written);
            *reason = systemReason(error);
            return false;
        }
    }
    m_midLine = false;
    if (::fsync(m_descriptor) != 0) {
        *reason = systemReason(errno);
        return false;
    }
    return true;
}

int StationLog::writeRest(QByteArrayView rest, ssize_t* written) const
{
    while (!rest.isEmpty()) {
        const ssize_t more =
            ::write(m_descriptor, rest.data(), static_cast<std::size_t>(rest.size()));
        if (more < 0 && errno == EINTR)
            continue;
        if (more <= 0)
            return more < 0 ? errno : ENOSPC;
        *written += more;
        rest = rest.sliced(more);
    }
    return 0;
}

void StationLog::takeBack(ssize_t written)
{
    // The part ends where this descriptor's offset stands. It is cut off only
    // while it is still the end of the file: a line another station appended
    // since is not ours to take. Otherwise the next line starts a fresh one.
    const off_t end = ::lseek(m_descriptor, 0, SEEK_CUR);
    struct stat status = {};
    if (end >= written && ::fstat(m_descriptor, &status) == 0 && status.st_size == end &&
        ::ftruncate(m_descriptor, end - written) == 0)
        return;
    m_midLine = true;
}

} // namespace qxt
