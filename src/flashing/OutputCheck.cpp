#include "flashing/OutputCheck.h"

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

// A file in `folder` that has no name, or loses it at once, so that nothing
// is left even by a kill. -1 with the reason in errno.
int createProbe(const QByteArray& folder)
{
    const int fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return fd;
    // A file system without unnamed files.
    QByteArray name = folder + "/.qxt-bt-isp-probe-XXXXXX";
    const int named = ::mkostemp(name.data(), O_CLOEXEC);
    if (named >= 0)
        ::unlink(name.constData());
    return named;
}

} // namespace

QString whyNotWritable(const QString& path, qint64 size)
{
    const QFileInfo info(path);
    const QByteArray target = QFile::encodeName(info.absoluteFilePath());
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    const QByteArray name = QFile::encodeName(info.fileName());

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

    const int probe = createProbe(folder);
    if (probe < 0)
        return systemReason(errno);
    // posix_fallocate returns its error; where the file system cannot
    // allocate ahead, the C library writes instead.
    const int grown = size > 0 ? ::posix_fallocate(probe, 0, static_cast<off_t>(size)) : 0;
    ::close(probe);
    if (grown != 0)
        return systemReason(grown);
    return {};
}

} // namespace qxt
