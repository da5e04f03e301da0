#include "image/FirmwareFile.h"

#include "common/SystemError.h"

#include <QFile>

namespace qxt {

FirmwareFile readFirmwareFile(const QString& path, qsizetype limit)
{
    // Read-only is all that Linux offers; Windows' deny-write sharing has no
    // equivalent here. The file is read in one go and closed at once, which
    // keeps the window for a concurrent writer small. Unbuffered, so that no
    // read-ahead fetches more than the limit allows.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throw SystemError(QStringLiteral("Cannot open file %1").arg(path));
    return readFirmware(file, limit);
}

FirmwareFile readFirmware(QIODevice& device, qsizetype limit)
{
    // The size that the file system reports is not trusted: /proc files report
    // 0 and a file may grow while we read. Reading up to one byte past the
    // limit is what decides.
    const qsizetype capacity = limit + 1;
    FirmwareFile result;
    result.bytes.resize(capacity);
    qsizetype total = 0;
    while (total < capacity) {
        const qint64 got = device.read(result.bytes.data() + total, capacity - total);
        if (got < 0)
            throw SystemError(QStringLiteral("Stream read error"));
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
