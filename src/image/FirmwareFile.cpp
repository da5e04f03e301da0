#include "image/FirmwareFile.h"

#include "common/FileName.h"
#include "common/SystemError.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qxt {

FirmwareFile readFirmwareFile(const QString& path, qsizetype limit)
{
    const auto cannotOpen = [&path](const QString& reason) {
        return SystemError(errors::cannotOpenFile(path), reason);
    };
    const auto systemReason = [](int error) {
        return QString::fromLocal8Bit(std::strerror(error));
    };
    // Non-blocking, because open(2) of a FIFO waits for a writer and would
    // hang the window; whether it is a file is then asked of what was opened,
    // not of the name, which could be swapped in between. Devices go too:
    // /dev/zero never ends, a tty or a socket is no firmware.
    const int fd =
        ::open(fileNameBytes(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw cannotOpen(systemReason(errno));
    struct stat status = {};
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || flags < 0 ||
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const QString reason = S_ISDIR(status.st_mode)    ? systemReason(EISDIR)
                               : !S_ISREG(status.st_mode) ? QStringLiteral("Not a regular file")
                                                          : systemReason(errno);
        ::close(fd);
        throw cannotOpen(reason);
    }
    // Read-only is all that Linux offers; Windows' deny-write sharing has no
    // equivalent here. The file is read in one go and closed at once, which
    // keeps the window for a concurrent writer small. Unbuffered, so that no
    // read-ahead fetches more than the limit allows.
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw cannotOpen(file.errorString());
    }
    return readFirmware(file, limit);
}

FirmwareFile readFirmware(QIODevice& device, qsizetype limit)
{
    // The size that the file system reports is not trusted: /proc files report
    // 0 and a file may grow while we read. Reading up to one byte past the
    // limit is what decides.
    const qsizetype capacity = limit + 1;
    // The reported size is still a fair first guess of what to hold: the
    // buffer grows as the bytes come, so that each of many controllers
    // flashed at once does not hold the whole limit for a small file.
    const qint64 hint = device.isSequential() ? 0 : device.size();
    FirmwareFile result;
    result.bytes.resize(std::clamp<qsizetype>(qsizetype(std::min<qint64>(hint, capacity - 1)) + 1,
                                              qsizetype(1), capacity));
    qsizetype total = 0;
    while (total < capacity) {
        if (total == result.bytes.size())
            result.bytes.resize(std::min(capacity, 2 * result.bytes.size()));
        const qint64 got = device.read(result.bytes.data() + total, result.bytes.size() - total);
        if (got < 0)
            throw SystemError(errors::streamReadError());
        if (got == 0)
            break;
        total += qsizetype(got);
    }
    if (total > limit) {
        result.bytes.clear();
        result.tooLong = true;
    } else {
        result.bytes.resize(total);
    }
    return result;
}

} // namespace qxt
