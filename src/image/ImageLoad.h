#pragma once

#include "image/DeviceBuffer.h"
#include "image/Identity.h"
#include "image/ImageLayout.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <span>

namespace qxt {

// What a load gives: the checksum and the identity, for a front end to show.
struct ImageLoad
{
    qsizetype size = 0;         // bytes placed at ImageBuffer[0 .. size-1]
    std::uint16_t checksum = 0; // sum of those bytes modulo 65,536
    // Taken from the buffer after the copy; none for a file that ends
    // before the identity bytes (see MinIdentitySize).
    std::optional<FileIdentity> identity;

    friend bool operator==(const ImageLoad&, const ImageLoad&) = default;
};

// The sum of the bytes as unsigned values, keeping the low 16 bits.
std::uint16_t imageChecksum(std::span<const std::uint8_t> bytes);

// FileIdentity from ImageBuffer indices 0x1700..0x1705, as the load shows it.
FileIdentity readFileIdentity(const DeviceBuffer& imageBuffer);

// A file that ends before the six identity bytes that a load reads has no
// identity of its own: judged by the buffer, it would take its identity from
// an earlier, longer file and pass for one that fits. The rest of the 32-byte
// block plays no part in the identity, so a file need not reach its end.
inline constexpr qsizetype MinIdentitySize =
    qsizetype(ImageLayout::FileIdentityOffset + IdentityBlock::DecodedSize);
static_assert(MinIdentitySize == 0x1706);

// The identity a load of `file` would take, read from the file alone: a file
// long enough for one never takes any of it from the buffer.
std::optional<FileIdentity> identityOfFile(const QByteArray& file);

// Copies file to imageBuffer from index 0 (file byte k at index k) and describes
// the result. Bytes past the file's end are left as they were. A file longer
// than the buffer is cut at its end; callers refuse such files beforehand.
ImageLoad loadImage(DeviceBuffer& imageBuffer, const QByteArray& file);

// The load button's core: reads the file at path (at most ImageLayout::MaxLoadSize
// bytes) and loads it. std::nullopt means the file is too long and nothing
// changed. Throws SystemError (see readFirmwareFile) before touching the buffer.
std::optional<ImageLoad> loadFirmwareFile(DeviceBuffer& imageBuffer, const QString& path);

} // namespace qxt
