#include "flashing/JudgedFirmware.h"

#include "image/DeviceBuffer.h"

#include <QCryptographicHash>
#include <QFileInfo>

namespace qxt {

QString JudgedFirmware::sha256() const
{
    return QString::fromLatin1(
        QCryptographicHash::hash(file.bytes, QCryptographicHash::Sha256).toHex());
}

JudgedFirmware judgeFirmware(const QString& path)
{
    JudgedFirmware firmware;
    firmware.path = QFileInfo(path).absoluteFilePath();
    firmware.file = readFlashFile(path);
    if (!firmware.file.tooLong) {
        DeviceBuffer buffer;
        firmware.load = loadImage(buffer, firmware.file.bytes);
    }
    return firmware;
}

} // namespace qxt
