/*
 * Checks how a firmware file is read into memory under a size limit, and which error text comes
 * out when that fails. readFirmware is driven with a ScriptedDevice where the test needs short
 * reads, a failure at a chosen byte or a count of the bytes taken. readFirmwareFile is driven with
 * real paths in a temporary directory, and with device nodes and a process file. Being too long is
 * a result, reported in the tooLong flag, while a failed open or read is a SystemError whose exact
 * text is compared.
 */
#include "ScriptedDevice.h"

#include "common/SystemError.h"
#include "image/FirmwareFile.h"
#include "image/ImageLayout.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace qxt;

namespace {

// The k / 256 term makes neighbouring 256-byte blocks differ: byte 0 is 0, but byte 256 is 3329
// cut to 8 bits, which is 1. Without it a block that was dropped or read twice would go unnoticed.
QByteArray pattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype k = 0; k < size; ++k)
        bytes[k] = char(k * 13 + k / 256);
    return bytes;
}

// The name is fixed, so a second call in the same directory replaces the first file. The QFile
// closes on return, so the bytes are on disk before a reader opens the path.
QString writeFile(const QTemporaryDir& dir, const QByteArray& bytes)
{
    const QString path = dir.filePath(QStringLiteral("firmware.bin"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    EXPECT_EQ(file.write(bytes), bytes.size());
    return path;
}

// Turns the outcome into text that can be compared. The fallback matches none of the expected
// messages, so a call that fails to throw shows up as a readable mismatch; other exception types
// pass through and fail the test.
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
    // A file over the limit yields no bytes at all, not its first part.
    EXPECT_EQ(file.bytes, c.tooLong ? QByteArray() : content);
}

// Each limit is tried at its exact value and one above: 65536 for a load, 65280 for a flash. An
// empty file is read without complaint here.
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
    // The one extra byte is how the reader learns that the file is too long. The device offers up
    // to 4096 bytes a call, so the count stops at 65537 only if the last request is cut to what is
    // still needed.
    EXPECT_EQ(endless.served(), ImageLayout::MaxLoadSize + 1);
}

TEST(FirmwareFile, GathersShortReads)
{
    // At seven bytes a call, 5000 bytes take at least 715 reads, the last giving two. A reader
    // that took a short read for the end would stop at seven.
    ScriptedDevice trickle(5000, 7);
    const FirmwareFile file = readFirmware(trickle, ImageLayout::MaxLoadSize);
    // Both checks must stop the test: with no bytes the loop below would compare nothing and pass.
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

// What is not a regular file is refused at once: a FIFO without a writer
// would block open(2) for ever, /dev/zero never ends.
TEST(FirmwareFile, AnythingButARegularFileIsRefusedWithoutBlocking)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("fifo.bin"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The link shows that the type is judged on the target, not on the link itself.
    const QString fifoLink = dir.filePath(QStringLiteral("link.bin"));
    ASSERT_TRUE(QFile::link(fifo, fifoLink));
    for (const QString& path : {fifo, fifoLink, QStringLiteral("/dev/zero"),
                                QStringLiteral("/dev/null"), QStringLiteral("/dev/tty")}) {
        // Some of these nodes can be absent, as in a container.
        if (!QFileInfo::exists(path))
            continue;
        SCOPED_TRACE(path.toStdString());
        for (const qsizetype limit : {ImageLayout::MaxLoadSize, ImageLayout::MaxFlashSize})
            EXPECT_EQ(systemErrorOf([&] { readFirmwareFile(path, limit); }),
                      QStringLiteral("Cannot open file ") + path);
    }

    // A link to a regular file is read like the file.
    const QString real = writeFile(dir, pattern(100));
    const QString realLink = dir.filePath(QStringLiteral("real-link.bin"));
    ASSERT_TRUE(QFile::link(real, realLink));
    EXPECT_EQ(readFirmwareFile(realLink, ImageLayout::MaxLoadSize).bytes, pattern(100));
}

TEST(FirmwareFile, ReadFailureIsAStreamReadError)
{
    // At the first read, part-way, and exactly at the limit (the reader still
    // needs the next byte to know the file is not too long).
    for (const qint64 failAfter : {qint64(0), qint64(1000), qint64(ImageLayout::MaxLoadSize)}) {
        // With 300 bytes a call, failing after 1000 lets through three full reads and one of 100
        // before the error. The device claims 100000 bytes, so none of the failures can pass for
        // the end of the data.
        ScriptedDevice failing(100000, 300, failAfter);
        EXPECT_EQ(systemErrorOf([&] { readFirmware(failing, ImageLayout::MaxLoadSize); }),
                  QStringLiteral("Stream read error"))
            << "failing after " << failAfter;
    }

    // Through a real file: the kernel refuses reads of the unmapped first page.
    const QString memory = QStringLiteral("/proc/self/mem");
    if (!QFile(memory).open(QIODevice::ReadOnly))
        GTEST_SKIP() << "no process memory file to fail on";
    // The kernel presents this as a regular file, so it gets past the check that refuses devices
    // and fails at the read.
    EXPECT_EQ(systemErrorOf([&] { readFirmwareFile(memory, ImageLayout::MaxLoadSize); }),
              QStringLiteral("Stream read error"));
}
