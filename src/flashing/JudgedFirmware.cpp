#include "flashing/JudgedFirmware.h"

#include "common/FileName.h"
#include "image/DeviceBuffer.h"

#include <QCryptographicHash>

namespace qxt {

QString JudgedFirmware::sha256() const
{
    return QString::fromLatin1(
        QCryptographicHash::hash(file.bytes, QCryptographicHash::Sha256).toHex());
}

JudgedFirmware judgeFirmware(const QString& path)
{
    JudgedFirmware firmware;
    firmware.path = absoluteFileName(path);
    firmware.file = readFlashFile(path);
    if (!firmware.file.tooLong) {
        DeviceBuffer buffer;
        firmware.load = loadImage(buffer, firmware.file.bytes);
    }
    return firmware;
}

} // namespace qxt
