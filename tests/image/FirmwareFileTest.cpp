#include "ScriptedDevice.h"

#include "common/SystemError.h"
#include "image/FirmwareFile.h"
#include "image/ImageLayout.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qxt;

namespace {

QByteArray pattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype k = 0; k < size; ++k)
        bytes[k] = char(k * 13 + k / 256);
    return bytes;
}

QString writeFile(const QTemporaryDir& dir, const QByteArray& bytes)
{
    const QString path = dir.filePath(QStringLiteral("firmware.bin"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    EXPECT_EQ(file.write(bytes), bytes.size());
    return path;
}

template <typename Call> QString systemErrorOf(Call call)
{
    try {
        call();
    } catch (const SystemError& error) {
        return error.text();
    }
    return QStringLiteral("(no error)");
}

struct SizeCase
{
    qsizetype size;
    qsizetype limit;
    bool tooLong;
};

class FirmwareFileSize : public testing::TestWithParam<SizeCase>
{
};

} // namespace

// The load button and the flash procedure share the reader with their own
// limits; exactly the limit is accepted, one byte more is not.
TEST_P(FirmwareFileSize, ReadsWholeFileUpToTheLimit)
{
    const SizeCase c = GetParam();
    QTemporaryDir dir;
    const QByteArray content = pattern(c.size);
    const FirmwareFile file = readFirmwareFile(writeFile(dir, content), c.limit);
    EXPECT_EQ(file.tooLong, c.tooLong);
    EXPECT_EQ(file.bytes, c.tooLong ? QByteArray() : content);
}

INSTANTIATE_TEST_SUITE_P(Limits, FirmwareFileSize,
                         testing::Values(SizeCase{0, ImageLayout::MaxLoadSize, false},
                                         SizeCase{3, ImageLayout::MaxLoadSize, false},
                                         SizeCase{65536, ImageLayout::MaxLoadSize, false},
                                         SizeCase{65537, ImageLayout::MaxLoadSize, true},
                                         SizeCase{300000, ImageLayout::MaxLoadSize, true},
                                         SizeCase{65280, ImageLayout::MaxFlashSize, false},
                                         SizeCase{65281, ImageLayout::MaxFlashSize, true}));

TEST(FirmwareFile, NeverReadsPastOneByteBeyondTheLimit)
{
    ScriptedDevice endless(ScriptedDevice::Endless, 4096);
    EXPECT_TRUE(readFirmware(endless, ImageLayout::MaxLoadSize).tooLong);
    EXPECT_EQ(endless.served(), ImageLayout::MaxLoadSize + 1);

    // A real file without an end: the reader must stop on its own.
    const QString zero = QStringLiteral("/dev/zero");
    if (QFile::exists(zero)) {
        EXPECT_TRUE(readFirmwareFile(zero, ImageLayout::MaxLoadSize).tooLong);
    }
}

TEST(FirmwareFile, GathersShortReads)
{
    ScriptedDevice trickle(5000, 7);
    const FirmwareFile file = readFirmware(trickle, ImageLayout::MaxLoadSize);
    ASSERT_FALSE(file.tooLong);
    ASSERT_EQ(file.bytes.size(), 5000);
    for (qsizetype k = 0; k < file.bytes.size(); ++k)
        ASSERT_EQ(std::uint8_t(file.bytes[k]), k % 251) << "at " << k;
}

TEST(FirmwareFile, UnopenablePathIsNamedInTheError)
{
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("no such file.bin"));
    const QString directory = dir.path();
    for (const QString& path : {missing, directory}) {
        EXPECT_EQ(systemErrorOf([&] { readFirmwareFile(path, ImageLayout::MaxLoadSize); }),
                  QStringLiteral("Cannot open file ") + path);
    }
}

TEST(FirmwareFile, ReadFailureIsAStreamReadError)
{
    // At the first read, part-way, and exactly at the limit (the reader still
    // needs the next byte to know the file is not too long).
    for (const qint64 failAfter : {qint64(0), qint64(1000), qint64(ImageLayout::MaxLoadSize)}) {
        ScriptedDevice failing(100000, 300, failAfter);
        EXPECT_EQ(systemErrorOf([&] { readFirmware(failing, ImageLayout::MaxLoadSize); }),
                  QStringLiteral("Stream read error"))
            << "failing after " << failAfter;
    }

    // Through a real file: the kernel refuses reads of the unmapped first page.
    const QString memory = QStringLiteral("/proc/self/mem");
    if (!QFile(memory).open(QIODevice::ReadOnly))
        GTEST_SKIP() << "no process memory file to fail on";
    EXPECT_EQ(systemErrorOf([&] { readFirmwareFile(memory, ImageLayout::MaxLoadSize); }),
              QStringLiteral("Stream read error"));
}
