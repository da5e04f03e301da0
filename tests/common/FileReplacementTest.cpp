#include "common/ChildProcess.h"

#include "common/FileReplacement.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>

namespace qxt {
namespace {

using test::runWithFileSizeLimit;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

class FileReplacement : public ::testing::Test
{
protected:
    QString path(const QString& name = QStringLiteral("settings.ini")) const
    {
        return m_dir.filePath(name);
    }
    void write(const QString& name, const QByteArray& bytes) const
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    QByteArray read(const QString& name = QStringLiteral("settings.ini")) const
    {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
    }
    QStringList entries() const
    {
        return QDir(m_dir.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
    static mode_t modeOf(const QString& file)
    {
        struct stat status = {};
        EXPECT_EQ(::lstat(QFile::encodeName(file).constData(), &status), 0);
        return status.st_mode & 07777;
    }

    QTemporaryDir m_dir;
};

TEST_F(FileReplacement, ReplacesTheWholeFileAndKeepsItsPermissions)
{
    for (const mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0604), mode_t(0400)}) {
        SCOPED_TRACE(mode);
        write(QStringLiteral("settings.ini"), QByteArray(5000, 'o'));
        ASSERT_EQ(::chmod(QFile::encodeName(path()).constData(), mode), 0);

        QString reason;
        ASSERT_TRUE(replaceFile(path(), "new", &reason)) << reason.toStdString();
        EXPECT_EQ(read(), "new");
        EXPECT_EQ(modeOf(path()), mode);
        EXPECT_THAT(entries(), UnorderedElementsAre(QStringLiteral("settings.ini")));
        ASSERT_TRUE(QFile::remove(path()));
    }
}

TEST_F(FileReplacement, ANewFileGetsTheUmasksPermissions)
{
    const mode_t previous = ::umask(027);
    const bool replaced = replaceFile(path(), "new");
    ::umask(previous);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(read(), "new");
    EXPECT_EQ(modeOf(path()), mode_t(0640));
}

// A link planted under the name is replaced; what it points to stays as it was.
TEST_F(FileReplacement, ReplacesASymlinkInsteadOfWritingThroughIt)
{
    write(QStringLiteral("victim"), "precious");
    ASSERT_EQ(::chmod(QFile::encodeName(path(QStringLiteral("victim"))).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(path(QStringLiteral("victim")), path(QStringLiteral("test.bin"))));

    ASSERT_TRUE(replaceFile(path(QStringLiteral("test.bin")), "dump"));
    EXPECT_FALSE(QFileInfo(path(QStringLiteral("test.bin"))).isSymLink());
    EXPECT_EQ(read(QStringLiteral("test.bin")), "dump");
    EXPECT_EQ(read(QStringLiteral("victim")), "precious");
    EXPECT_EQ(modeOf(path(QStringLiteral("victim"))), mode_t(0600));
}

// A write that runs out of room, at its start or part-way (the limit stands in
// for a full disk), changes nothing and leaves no temporary file.
TEST_F(FileReplacement, AFailedWriteLeavesTheOldFileByteForByte)
{
    const QByteArray old = "[BT2]\nVID=\"054C\"\nAddressH=57552\nWriteCount=0\n";
    for (const rlim_t limit : {rlim_t(0), rlim_t(1), rlim_t(4096), rlim_t(70000)}) {
        SCOPED_TRACE(limit);
        write(QStringLiteral("settings.ini"), old);
        const auto child = runWithFileSizeLimit(limit, [&] {
            QString reason;
            const bool replaced = replaceFile(path(), QByteArray(100000, 'n'), &reason);
            return replaced ? QByteArray("replaced") : reason.toUtf8();
        });
        ASSERT_TRUE(child.exitedNormally);
        EXPECT_EQ(child.exitCode, 0);
        EXPECT_EQ(child.output, QByteArray(std::strerror(EFBIG)));
        EXPECT_EQ(read(), old);
        EXPECT_THAT(entries(), UnorderedElementsAre(QStringLiteral("settings.ini")));
    }
}

TEST_F(FileReplacement, AFailedRenameRemovesTheTemporary)
{
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("test.bin")));
    write(QStringLiteral("test.bin/inside"), "kept");
    QString reason;
    EXPECT_FALSE(replaceFile(path(QStringLiteral("test.bin")), "dump", &reason));
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("test.bin"))).isDir());
    EXPECT_EQ(read(QStringLiteral("test.bin/inside")), "kept");
    EXPECT_THAT(entries(), UnorderedElementsAre(QStringLiteral("test.bin")));
}

TEST_F(FileReplacement, AFolderThatCannotBeWrittenIsAFailure)
{
    EXPECT_FALSE(replaceFile(path(QStringLiteral("missing/settings.ini")), "new"));
    EXPECT_THAT(entries(), IsEmpty());
}

TEST_F(FileReplacement, StaleTemporariesGoAndNothingElse)
{
    const QStringList stale = {QStringLiteral("settings.ini.tmp-a1B2c3"),
                               QStringLiteral("settings.ini.tmp-ZZZZZZ")};
    const QStringList kept = {QStringLiteral("settings.ini"),
                              QStringLiteral("settings.ini.backup"),
                              QStringLiteral("settings.ini.tmp-short"),
                              QStringLiteral("settings.ini.tmp-toolong"),
                              QStringLiteral("settings.ini.tmp-ab-def"),
                              QStringLiteral("other.ini.tmp-abcdef"),
                              QStringLiteral("settings.ini.XXXXXX"),
                              QStringLiteral("xsettings.ini.tmp-abcdef")};
    for (const QString& name : stale + kept)
        write(name, "x");
    write(QStringLiteral("victim"), "x");
    ASSERT_TRUE(QFile::link(path(QStringLiteral("victim")),
                            path(QStringLiteral("settings.ini.tmp-linked"))));

    EXPECT_EQ(removeStaleReplacements(path()), 2);
    QStringList expected = kept;
    expected << QStringLiteral("victim") << QStringLiteral("settings.ini.tmp-linked");
    expected.sort();
    QStringList left = entries();
    left.sort();
    EXPECT_EQ(left, expected);
}

} // namespace
} // namespace qxt
