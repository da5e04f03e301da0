#include "image/ImageLoad.h"
#include "common/SystemError.h"
#include "image/DeviceBuffer.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

using namespace qxt;

namespace {

// Heap-allocated: a 64 KiB buffer is part of the window, not of a stack frame.
std::unique_ptr<DeviceBuffer> bufferFilledWith(std::uint8_t value)
{
    auto buffer = std::make_unique<DeviceBuffer>();
    std::fill(buffer->bytes().begin(), buffer->bytes().end(), value);
    return buffer;
}

QByteArray fileWithIdentity(qsizetype size, QByteArrayView identity, char fill = '\x01')
{
    QByteArray bytes(size, fill);
    for (qsizetype k = 0; k < identity.size() && 0x1700 + k < size; ++k)
        bytes[0x1700 + k] = identity[k];
    return bytes;
}

FileIdentity identity(std::int32_t vendor, std::int32_t product, std::int32_t revision,
                      const char* version)
{
    const QString text = QString::fromLatin1(version);
    return FileIdentity{vendor, product, revision, text, text.toInt(nullptr, 16)};
}

const QByteArrayView kIdentityBytes("\x12\x34\x56\x78\x21\x05", 6);

struct ChecksumCase
{
    QByteArray file;
    std::uint16_t checksum;
};

} // namespace

TEST(ImageLoad, ChecksumIsTheByteSumModulo65536)
{
    const ChecksumCase cases[] = {
        {QByteArray(), 0x0000},
        {QByteArray("abc"), 0x0126},
        {QByteArray(257, '\xFF'), 0xFFFF},
        {QByteArray(258, '\xFF'), 0x00FE},
        {QByteArray(300, '\xFF'), 0x2AD4},
        {QByteArray(65536, '\xFF'), 0x0000},
    };
    for (const ChecksumCase& c : cases) {
        // Bytes already in the buffer beyond the file must not count.
        const auto buffer = bufferFilledWith(0x77);
        const ImageLoad load = loadImage(*buffer, c.file);
        EXPECT_EQ(load.size, c.file.size());
        EXPECT_EQ(load.checksum, c.checksum) << "file of " << c.file.size() << " bytes";
    }
}

TEST(ImageLoad, OnlyAFileThatHoldsTheSixIdentityBytesHasAnIdentity)
{
    // An empty file on a fresh buffer has none, though the buffer is all zero.
    DeviceBuffer fresh;
    EXPECT_EQ(loadImage(fresh, QByteArray()).identity, std::nullopt);

    // From 5,894 bytes (0x1706) on, the identity comes from the file alone,
    // whether or not it reaches the end of the 32-byte block; the hardware
    // revision keeps its place in the high nibble. One byte shorter, and what
    // the buffer held does not make up the rest.
    struct Case
    {
        qsizetype size;
        bool hasIdentity;
    };
    const Case cases[] = {
        {0x1705, false}, {0x1706, true}, {0x171F, true}, {0x1720, true}, {0x2000, true}};
    for (const Case& c : cases) {
        const auto buffer = bufferFilledWith(0xEE);
        const auto expected =
            c.hasIdentity ? std::optional(identity(0x1234, 0x5678, 0x20, "2105")) : std::nullopt;
        EXPECT_EQ(loadImage(*buffer, fileWithIdentity(c.size, kIdentityBytes)).identity, expected)
            << c.size << " bytes";
    }
}

TEST(ImageLoad, ShortFileAfterLongerOneKeepsTheRestOfTheBuffer)
{
    DeviceBuffer buffer;
    const QByteArray longer =
        fileWithIdentity(8000, QByteArrayView("\xA1\xB2\xC3\xD4\xE5\xF6", 6), '\x33');
    loadImage(buffer, longer);

    const ImageLoad shorter = loadImage(buffer, QByteArray(100, '\x01'));
    EXPECT_EQ(shorter.checksum, 100);
    EXPECT_EQ(shorter.identity, std::nullopt) << "the longer file's identity is not the shorter's";
    for (std::size_t k = 0; k < 8000; ++k)
        ASSERT_EQ(buffer[k], k < 100 ? 0x01 : std::uint8_t(longer[qsizetype(k)])) << "at " << k;
    EXPECT_EQ(buffer[8000], 0);
}

TEST(ImageLoad, FileIsLoadedFromItsPathOrLeavesTheBufferAlone)
{
    QTemporaryDir dir;
    const auto save = [&](const QByteArray& bytes) {
        const QString path = dir.filePath(QString::number(bytes.size()) + QStringLiteral(".bin"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        return path;
    };

    // The largest file fills the buffer to its last index.
    QByteArray full(65536, '\x00');
    for (qsizetype k = 0; k < full.size(); ++k)
        full[k] = char(k ^ (k >> 8));
    const QString fullPath = save(full);
    auto buffer = bufferFilledWith(0xEE);
    const std::optional<ImageLoad> load = loadFirmwareFile(*buffer, fullPath);
    ASSERT_TRUE(load);
    EXPECT_EQ(load->size, 65536);
    EXPECT_TRUE(std::equal(buffer->bytes().begin(), buffer->bytes().end(),
                           reinterpret_cast<const std::uint8_t*>(full.constData())));
    // Loading the same file again shows the same.
    EXPECT_EQ(loadFirmwareFile(*buffer, fullPath), load);

    // Refusals change nothing: one byte too many, and a path that cannot be opened.
    buffer = bufferFilledWith(0xEE);
    EXPECT_EQ(loadFirmwareFile(*buffer, save(QByteArray(65537, '\x01'))), std::nullopt);
    EXPECT_THROW(loadFirmwareFile(*buffer, dir.filePath(QStringLiteral("missing.bin"))),
                 SystemError);
    EXPECT_TRUE(std::all_of(buffer->bytes().begin(), buffer->bytes().end(),
                            [](std::uint8_t b) { return b == 0xEE; }));
}
