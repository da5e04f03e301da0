#include "image/ImageLoad.h"

#include "common/HexText.h"
#include "image/FirmwareFile.h"

#include <numeric>

namespace qxt {

std::uint16_t imageChecksum(std::span<const std::uint8_t> bytes)
{
    // 65,536 bytes of 0xFF sum to under 2^24, so 32 bits never overflow.
    return std::uint16_t(std::accumulate(bytes.begin(), bytes.end(), std::uint32_t(0)));
}

FileIdentity readFileIdentity(const DeviceBuffer& imageBuffer)
{
    const auto block =
        imageBuffer.range(ImageLayout::FileIdentityOffset, IdentityBlock::DecodedSize);
    return fileIdentityOf(decodeIdentityBlock(block).value());
}

std::optional<FileIdentity> identityOfFile(const QByteArray& file)
{
    if (file.size() < MinIdentitySize)
        return std::nullopt;
    const auto block =
        std::span(reinterpret_cast<const std::uint8_t*>(file.constData()), std::size_t(file.size()))
            .subspan(ImageLayout::FileIdentityOffset, IdentityBlock::DecodedSize);
    return fileIdentityOf(decodeIdentityBlock(block).value());
}

ImageLoad loadImage(DeviceBuffer& imageBuffer, const QByteArray& file)
{
    ImageLoad load;
    load.size = qsizetype(imageBuffer.write(0, file));
    // Limited to the bytes just copied: leftovers of an earlier, longer file beyond them must not
    // change the sum.
    load.checksum = imageChecksum(imageBuffer.range(0, std::size_t(load.size)));
    if (load.size >= MinIdentitySize)
        load.identity = readFileIdentity(imageBuffer);
    return load;
}

std::optional<ImageLoad> loadFirmwareFile(DeviceBuffer& imageBuffer, const QString& path)
{
    const FirmwareFile file = readFirmwareFile(path, ImageLayout::MaxLoadSize);
    if (file.tooLong)
        return std::nullopt;
    return loadImage(imageBuffer, file.bytes);
}

} // namespace qxt
