#pragma once

#include "app/DemoIdentity.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <algorithm>
#include <iterator>

namespace qxt::bench {

// A full 65,280-byte image carrying the demo controller's identity, written
// to image.bin in `folder`; its path, or empty when it could not be written.
inline QString writeDemoImage(const QString& folder)
{
    constexpr int size = 65280;
    QByteArray bytes(size, '\0');
    for (int index = 0; index < size; ++index)
        bytes[index] = char(index * 7 + 3);
    const char identity[] = {char(demo::VendorId >> 8),        char(demo::VendorId & 0xFF),
                             char(demo::ProductId >> 8),       char(demo::ProductId & 0xFF),
                             char(demo::FirmwareVersion >> 8), char(demo::FirmwareVersion & 0xFF)};
    std::copy(std::begin(identity), std::end(identity), bytes.begin() + 0x1700);
    const QString image = QDir(folder).filePath(QStringLiteral("image.bin"));
    QFile file(image);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return image;
}

} // namespace qxt::bench
