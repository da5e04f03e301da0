#pragma once

#include <QByteArray>
#include <QString>

class QIODevice;

namespace qxt {

// What a firmware read produced. A file longer than the caller's limit is
// reported as such and its bytes are not returned, so no caller can use a
// silently truncated image.
struct FirmwareFile
{
    QByteArray bytes; // the whole file; empty when tooLong
    bool tooLong = false;
};

// Reads the whole file at path, opened read-only, for the load button (limit
// ImageLayout::MaxLoadSize) and the flash procedure (ImageLayout::MaxFlashSize).
// At most limit + 1 bytes are ever read, however large the file is, which is
// just enough to tell "too long" from "exactly limit".
// Only regular files are read: a FIFO, a device (/dev/zero) or a socket is
// refused as one that cannot be opened, at once and without blocking.
// Throws SystemError "Cannot open file <path>" (the path as given) when the file
// cannot be opened, and "Stream read error" when reading fails part-way.
FirmwareFile readFirmwareFile(const QString& path, qsizetype limit);

// The same for a device that is already open for reading. A read that returns
// no data counts as the end, so the device must block until data or its end is
// there (files, FIFOs); the device is left open and positioned after what was read.
FirmwareFile readFirmware(QIODevice& device, qsizetype limit);

} // namespace qxt
