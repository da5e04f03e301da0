#include "flashing/OutputCheck.h"

#include "common/FileName.h"
#include "common/FileReplacement.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstdlib>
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

// Why nothing can be made at `path` whatever the room: what stands there, or
// a name or a path too long. Empty when it can.
QString whyNotThere(const QString& path)
{
    const QString absolute = absoluteFileName(path);
    const QByteArray target = fileNameBytes(absolute);
    const QByteArray folder = fileNameBytes(folderOfFileName(absolute));
    const QByteArray name = fileNameBytes(baseOfFileName(absolute));

    struct stat there = {};
    if (::lstat(target.constData(), &there) == 0) {
        if (S_ISLNK(there.st_mode) && ::stat(target.constData(), &there) != 0)
            return QStringLiteral("Not a regular file");
        if (S_ISDIR(there.st_mode))
            return systemReason(EISDIR);
        if (!S_ISREG(there.st_mode))
            return QStringLiteral("Not a regular file");
    } else if (errno != ENOENT) {
        return systemReason(errno);
    }

    const long nameMax = ::pathconf(folder.constData(), _PC_NAME_MAX);
    if (nameMax > 0 && name.size() > nameMax)
        return systemReason(ENAMETOOLONG);
    // The file is written under a longer name first; a path that just fits
    // leaves no room for it.
    const QString temporary = replacementTemporaryTemplate(absolute);
    if (temporary.isEmpty() || fileNameBytes(temporary).size() >= PATH_MAX)
        return systemReason(ENAMETOOLONG);
    return {};
}

// `fd` grown to `size` bytes; the error, or 0. posix_fallocate returns its
// error; where the file system cannot allocate ahead, the C library writes
// instead.
int grow(int fd, qint64 size)
{
    return size > 0 ? ::posix_fallocate(fd, 0, static_cast<off_t>(size)) : 0;
}

// An open file of `size` bytes beside `path` that has no name, or has lost it
// by the time this returns, so that nothing is left. -1 with the reason in
// errno.
int allocateProbe(const QString& path, qint64 size)
{
    const QString absolute = absoluteFileName(path);
    const QByteArray folder = fileNameBytes(folderOfFileName(absolute));
    int fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    QByteArray name;
    if (fd < 0) {
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return -1;
        // A file system without unnamed files: the name the file's own
        // temporary will have, which the next replacement of the file removes
        // should a kill come before the unlink below.
        name = fileNameBytes(replacementTemporaryTemplate(absolute));
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0)
            return -1;
    }
    // Grown while it still has its name: some file systems (qemu's 9p share
    // among them) act on no file that has lost it.
    const int grown = grow(fd, size);
    if (!name.isEmpty())
        ::unlink(name.constData());
    if (grown != 0) {
        ::close(fd);
        errno = grown;
        return -1;
    }
    return fd;
}

} // namespace

std::optional<Unwritable> whyNotWritable(const std::vector<Destination>& destinations)
{
    std::optional<Unwritable> failure;
    // Every probe open until the last is grown: the room they take is the
    // room the files will take side by side.
    std::vector<int> probes;
    for (const Destination& destination : destinations) {
        QString reason = whyNotThere(destination.path);
        if (reason.isEmpty()) {
            const int probe = allocateProbe(destination.path, destination.size);
            if (probe < 0)
                reason = systemReason(errno);
            else
                probes.push_back(probe);
        }
        if (!reason.isEmpty()) {
            failure = Unwritable{destination.path, reason};
            break;
        }
    }
    for (const int probe : probes)
        ::close(probe);
    return failure;
}

QString whyNotWritable(const QString& path, qint64 size)
{
    const std::optional<Unwritable> failure = whyNotWritable({Destination{path, size}});
    return failure ? failure->reason : QString();
}

} // namespace qxt
