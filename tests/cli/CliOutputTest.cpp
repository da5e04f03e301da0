// Where the dump and the backup go is tried before any controller is touched,
// and a dump never takes the place of the firmware file being flashed.

#include "CliRig.h"
#include "ProgramChild.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>

namespace qxt::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr qsizetype FileSize = 0x1800;

// The firmware "fits.bin" is in the rig's folder, the dumps go there too
// unless `arguments` say otherwise. "@" in `arguments` and `message` stands
// for the rig's folder.
struct RefusalCase
{
    const char* name;
    std::function<void(CliRig&)> arrange;
    QStringList arguments;
    const char* message;
};

void PrintTo(const RefusalCase& row, std::ostream* out)
{
    *out << row.name;
}

void makeFifo(CliRig& rig, const char* name)
{
    ASSERT_EQ(::mkfifo(QFile::encodeName(rig.path(QString::fromUtf8(name))).constData(), 0600), 0);
}

const QString Flash = QStringLiteral("flash");
const QString Backup = QStringLiteral("backup");
const QString DumpDir = QStringLiteral("--dump-dir");
const QString Output = QStringLiteral("-o");

const RefusalCase RefusalCases[] = {
    {"dump_would_be_the_firmware",
     [](CliRig& rig) { QFile::rename(rig.path("fits.bin"), rig.path("test.bin")); },
     {Flash, QStringLiteral("@/test.bin"), DumpDir, QStringLiteral("@")},
     "Cannot create file @/test.bin: it is the firmware file being flashed"},
    {"dump_is_a_symlink_to_the_firmware",
     [](CliRig& rig) { QFile::link(rig.path("fits.bin"), rig.path("test.bin")); },
     {Flash, QStringLiteral("@/fits.bin"), DumpDir, QStringLiteral("@")},
     "Cannot create file @/test.bin: it is the firmware file being flashed"},
    {"dump_is_a_hard_link_to_the_firmware",
     [](CliRig& rig) {
         ASSERT_EQ(::link(QFile::encodeName(rig.path("fits.bin")).constData(),
                          QFile::encodeName(rig.path("test.bin")).constData()),
                   0);
     },
     {Flash, QStringLiteral("@/fits.bin"), DumpDir, QStringLiteral("@")},
     "Cannot create file @/test.bin: it is the firmware file being flashed"},
    {"firmware_is_a_symlink_to_the_dump",
     [](CliRig& rig) {
         QFile::rename(rig.path("fits.bin"), rig.path("test.bin"));
         QFile::link(rig.path("test.bin"), rig.path("link.bin"));
     },
     {Flash, QStringLiteral("@/link.bin"), DumpDir, QStringLiteral("@")},
     "Cannot create file @/test.bin: it is the firmware file being flashed"},
    {"dump_is_a_folder",
     [](CliRig& rig) { QDir(rig.folder()).mkdir(QStringLiteral("test.bin")); },
     {Flash, QStringLiteral("@/fits.bin"), DumpDir, QStringLiteral("@")},
     "Cannot create file @/test.bin: Is a directory."},
    {"dump_is_a_fifo",
     [](CliRig& rig) { makeFifo(rig, "test.bin"); },
     {Flash, QStringLiteral("@/fits.bin"), DumpDir, QStringLiteral("@")},
     "Cannot create file @/test.bin: Not a regular file."},
    {"backup_is_a_fifo",
     [](CliRig& rig) { makeFifo(rig, "backup.bin"); },
     {Backup, Output, QStringLiteral("@/backup.bin")},
     "Cannot create file @/backup.bin: Not a regular file."},
    {"backup_is_a_symlink_to_nothing",
     [](CliRig& rig) { QFile::link(rig.path("gone.bin"), rig.path("backup.bin")); },
     {Backup, Output, QStringLiteral("@/backup.bin")},
     "Cannot create file @/backup.bin: Not a regular file."},
    {"backup_folder_missing",
     [](CliRig&) {},
     {Backup, Output, QStringLiteral("@/nowhere/backup.bin")},
     "Cannot create file @/nowhere/backup.bin: No such file or directory."},
    {"backup_name_too_long",
     [](CliRig&) {},
     {Backup, Output, QStringLiteral("@/") + QString(300, QLatin1Char('b'))},
     "File name too long."},
};

class CliOutputRefusalTest : public ::testing::TestWithParam<RefusalCase>
{
};

TEST_P(CliOutputRefusalTest, AResultThatCannotBeWrittenThereIsRefusedBeforeTheControllerIsTouched)
{
    const RefusalCase& row = GetParam();
    CliRig rig;
    auto device = rig.plug();
    rig.firmware(QStringLiteral("fits.bin"), FileSize);
    row.arrange(rig);
    QStringList before =
        QDir(rig.folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    QByteArray firmware;
    for (const QString& name : {QStringLiteral("fits.bin"), QStringLiteral("test.bin")}) {
        if (QFileInfo(rig.path(name)).isFile())
            firmware = rig.read(name);
    }
    QStringList arguments = row.arguments;
    arguments.replaceInStrings(QStringLiteral("@"), rig.folder());

    EXPECT_EQ(rig.run(arguments), 4) << rig.out.toStdString() << rig.err.toStdString();
    EXPECT_THAT(rig.err.toStdString(), HasSubstr(QString::fromUtf8(row.message)
                                                     .replace(QStringLiteral("@"), rig.folder())
                                                     .toStdString()));
    // Not even the identity read went out.
    EXPECT_EQ(device->reportsReceived(), 0u);
    EXPECT_EQ(QDir(rig.folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              before);
    for (const QString& name : {QStringLiteral("fits.bin"), QStringLiteral("test.bin")}) {
        if (QFileInfo(rig.path(name)).isFile()) {
            EXPECT_EQ(rig.read(name), firmware) << name.toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Refusals, CliOutputRefusalTest, ::testing::ValuesIn(RefusalCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What only a real process shows: a folder's permissions (as root too, by
// running as nobody), a file size limit, a small disk, and the JSON a script
// reads.
TEST(CliOutputTest, AFolderThatTakesNoFileIsFoundOutBeforeAnythingIsWritten)
{
    struct Case
    {
        const char* name;
        QStringList arguments; // "@" stands for the firmware file
        std::optional<rlim_t> fileSizeLimit;
        const char* message;
        int controllers = 1;
        // The folder that must stay empty.
        const char* untouched = "ro";
    };
    // The demo's 8 KiB file: each dump takes 12 KiB of a small file system,
    // eight of them more than its 64 KiB.
    const Case cases[] = {
        {"read_only_dump_folder",
         {QStringLiteral("flash"), QStringLiteral("@"), DumpDir, QStringLiteral("ro")},
         std::nullopt,
         "/ro/test.bin: Permission denied."},
        {"read_only_backup_folder",
         {QStringLiteral("backup"), Output, QStringLiteral("ro/b.bin")},
         std::nullopt,
         "/ro/b.bin: Permission denied."},
        {"file_size_limit",
         {QStringLiteral("flash"), QStringLiteral("@")},
         4096,
         "File too large."},
        {"dumps_that_fit_one_by_one_but_not_together",
         {QStringLiteral("flash"), QStringLiteral("--all"), QStringLiteral("@"), DumpDir,
          QStringLiteral("small")},
         std::nullopt,
         ".bin: No space left on device.",
         8,
         "small"},
    };
    for (const Case& row : cases) {
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        // Where nobody may work, but not in ro/.
        ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("ro")));
        ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("small")));
        ASSERT_EQ(::chmod(QFile::encodeName(folder.path()).constData(), 0777), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(folder.filePath("ro")).constData(), 0555), 0);
        const QString firmware = folder.filePath(QStringLiteral("firmware.bin"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(QXT_DEMO_FIRMWARE_FILE), firmware));
        QStringList arguments{QStringLiteral("--json"), QStringLiteral("--simulate"),
                              QString::number(row.controllers)};
        arguments += row.arguments;
        arguments.replaceInStrings(QStringLiteral("@"), firmware);

        const bool small = row.untouched == std::string_view("small");
        ProgramChild child(QStringLiteral(QXT_CLI_PROGRAM), arguments,
                           {.folder = folder.path(),
                            .fileSizeLimit = row.fileSizeLimit,
                            .unprivileged = true,
                            .smallFileSystemKiB = small ? std::optional(64) : std::nullopt});
        ASSERT_TRUE(child.finish()) << row.name;
        if (small && child.exitCode() == ProgramChild::NoSmallFileSystem) {
            ADD_FAILURE() << row.name << ": no mount namespace for a small file system here";
            continue;
        }
        EXPECT_EQ(child.exitCode(), 4) << row.name << ": " << child.story();
        EXPECT_THAT(child.error().toStdString(), HasSubstr("Cannot create file")) << row.name;
        EXPECT_THAT(child.error().toStdString(), HasSubstr(row.message)) << row.name;
        // Not a single progress event: nothing was read or written.
        EXPECT_THAT(child.output().toStdString(), Not(HasSubstr("\"phase\""))) << row.name;
        const std::vector<QJsonObject> events = [&] {
            std::vector<QJsonObject> objects;
            for (const QString& line : child.output().split(QLatin1Char('\n'), Qt::SkipEmptyParts))
                objects.push_back(QJsonDocument::fromJson(line.toUtf8()).object());
            return objects;
        }();
        ASSERT_EQ(events.size(), 1u) << row.name << ": " << child.story();
        EXPECT_EQ(events[0].value(QStringLiteral("outcome")).toString(),
                  QStringLiteral("file-not-written"));
        EXPECT_EQ(events[0].value(QStringLiteral("status")).toInt(), 4);
        EXPECT_THAT(events[0].value(QStringLiteral("message")).toString().toStdString(),
                    HasSubstr(row.message))
            << row.name;
        EXPECT_EQ(QDir(folder.filePath(QString::fromUtf8(row.untouched)))
                      .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{})
            << row.name;
    }
}

// A file name is bytes, and is shown so that it cannot pass for the
// program's own words: a firmware file and a dump folder whose names are no
// UTF-8 are the ones flashed and written, not the twins whose names Qt's
// conversion would make of them, and a newline in a name is shown as \n.
TEST(CliOutputTest, NamesThatAreNoUtf8OrHoldANewlineAreTheFilesNamedAndShownAsThey)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QByteArray base = QFile::encodeName(folder.path()) + '/';
    // Qt's removal of the folder cannot name what is in it.
    struct ByBytes
    {
        QByteArray folder;
        ~ByBytes()
        {
            ::nftw(
                folder.constData(),
                [](const char* path, const struct stat*, int, FTW*) { return ::remove(path); }, 16,
                FTW_DEPTH | FTW_PHYS);
        }
    } removal{base};
    const QByteArray fakeLine = "写入完成  [status 0: succeeded]";
    // The names' twins: each byte that is no UTF-8 as U+FFFD.
    const QByteArray firmwareName = "\xff.bin";
    const QByteArray firmwareTwin = "\xef\xbf\xbd.bin";
    const QByteArray dumpsName = "\xfe\n" + fakeLine;
    const QByteArray dumpsTwin = "\xef\xbf\xbd\n" + fakeLine;
    QFile demo(QStringLiteral(QXT_DEMO_FIRMWARE_FILE));
    ASSERT_TRUE(demo.open(QIODevice::ReadOnly));
    const QByteArray firmware = demo.readAll();
    QByteArray other = firmware;
    other[other.size() - 1] = char(~other.back());
    const auto put = [&](const QByteArray& name, const QByteArray& bytes) {
        const int fd = ::open((base + name).constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0) << name.toStdString();
        ASSERT_EQ(::write(fd, bytes.constData(), std::size_t(bytes.size())), bytes.size());
        ::close(fd);
    };
    put(firmwareName, firmware);
    put(firmwareTwin, other);
    for (const QByteArray& name : {dumpsName, dumpsTwin}) {
        ASSERT_EQ(::mkdir((base + name).constData(), 0755), 0);
    }

    ProgramChild child(QStringLiteral(QXT_CLI_PROGRAM),
                       {QStringLiteral("--simulate"), QStringLiteral("1"), Flash,
                        fileNameFromBytes(firmwareName), DumpDir, fileNameFromBytes(dumpsName)},
                       {.folder = folder.path()});
    ASSERT_TRUE(child.finish()) << child.story();
    EXPECT_EQ(child.exitCode(), 0) << child.story();
    QFile dump;
    const int fd = ::open((base + dumpsName + "/test.bin").constData(), O_RDONLY);
    ASSERT_GE(fd, 0) << child.story();
    ASSERT_TRUE(dump.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
    EXPECT_EQ(dump.readAll().mid(256), firmware);
    EXPECT_NE(::access((base + dumpsTwin + "/test.bin").constData(), F_OK), 0);
    for (const QString& line : child.output().split(QLatin1Char('\n'))) {
        EXPECT_NE(line.toUtf8(), fakeLine) << child.story();
    }
    EXPECT_THAT(child.output().toStdString(), HasSubstr("/\\xfe\\n" + fakeLine.toStdString() +
                                                        "/test.bin  [status 0: succeeded]\n"));
}

// A folder on a file system that cannot act on an unlinked file (qemu's 9p
// share) takes dumps as any other: the check before the flash grows its
// trial file while it still has a name.
TEST(CliOutputTest, AFolderThatCannotActOnAnUnlinkedFileStillTakesTheDumps)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("dumps")));
    ProgramChild child(
        QStringLiteral(QXT_CLI_PROGRAM),
        {QStringLiteral("--simulate"), QStringLiteral("2"), Flash, QStringLiteral("--all"),
         QStringLiteral(QXT_DEMO_FIRMWARE_FILE), DumpDir, QStringLiteral("dumps")},
        {.folder = folder.path(), .preload = QStringLiteral(QXT_UNLINKED_FILE_SHIM)});
    ASSERT_TRUE(child.finish()) << child.story();
    EXPECT_EQ(child.exitCode(), 0) << child.story();
    EXPECT_EQ(QDir(folder.filePath(QStringLiteral("dumps")))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral("test-sim-1.bin"), QStringLiteral("test-sim-2.bin")}))
        << child.story();
}

// A dump is written under a longer name first: a folder whose path leaves no
// room for that name is refused before the controller is touched, not after
// it has been written.
TEST(CliOutputTest, AFolderWhosePathLeavesNoRoomForTheDumpsTemporaryIsRefused)
{
    CliRig rig;
    auto device = rig.plug();
    const QString file = rig.firmware(QStringLiteral("fits.bin"), FileSize);
    // Folders of at most 200 characters, down to a path of 4,080 in all:
    // "/test.bin" fits below the system's 4,096, its temporary does not.
    constexpr qsizetype Length = 4080;
    QString deep = rig.folder();
    const qsizetype left = Length - deep.size();
    QList<qsizetype> parts(left / 201, 200);
    if (left % 201 == 1) {
        parts.removeLast();
        parts << 100 << 100;
    } else if (left % 201 > 1) {
        parts << left % 201 - 1;
    }
    for (const qsizetype part : parts)
        deep += QLatin1Char('/') + QString(part, QLatin1Char('d'));
    ASSERT_EQ(deep.size(), Length);
    ASSERT_TRUE(QDir().mkpath(deep));

    EXPECT_EQ(rig.run({Flash, file, DumpDir, deep}), 4) << rig.out.toStdString();
    EXPECT_THAT(rig.err.toStdString(),
                HasSubstr(QStringLiteral("Cannot create file %1/test.bin: File name too long.")
                              .arg(deep)
                              .toStdString()));
    EXPECT_EQ(device->reportsReceived(), 0u);
    EXPECT_EQ(QDir(deep).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{});
}

// A dump that fails after all, because something changed while the
// controller was being written, says why, in the report and in the JSON.
TEST(CliOutputTest, ADumpThatFailsLateSaysWhy)
{
    struct Case
    {
        const char* name;
        std::function<void(const QString& dumps, const QString& firmware)> meanwhile;
        const char* reason;
    };
    const Case cases[] = {
        {"folder_gone",
         [](const QString& dumps, const QString&) { QDir(dumps).removeRecursively(); },
         "No such file or directory."},
        {"dump_made_a_link_to_the_firmware",
         [](const QString& dumps, const QString& firmware) {
             QFile::link(firmware, dumps + QStringLiteral("/test.bin"));
         },
         "it is the firmware file being flashed (choose another folder with --dump-dir)."},
    };
    // A read-back of a second or more: time enough for the change to come first.
    constexpr qsizetype LargeFile = 0x8000;
    for (const Case& row : cases) {
        CliRig rig;
        auto device = rig.plug();
        const QString file = rig.firmware(QStringLiteral("fits.bin"), LargeFile);
        const QByteArray image = rig.read(QStringLiteral("fits.bin"));
        const QString dumps = rig.path(QStringLiteral("dumps"));
        ASSERT_TRUE(QDir().mkdir(dumps));

        QTimer poll;
        poll.setInterval(1);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            // The write is under way; the read-back and its dump are still to come.
            if (device->reportsReceived() >= 3) {
                poll.stop();
                row.meanwhile(dumps, file);
            }
        });
        poll.start();
        EXPECT_EQ(rig.run({QStringLiteral("--json"), Flash, file, DumpDir, dumps}), 4)
            << row.name << ": " << rig.out.toStdString();

        const QString expected =
            QStringLiteral("写入完成 Cannot create file %1/test.bin: ").arg(dumps) +
            QString::fromUtf8(row.reason);
        bool reported = false;
        for (const QJsonObject& event : rig.jsonEvents()) {
            if (event.contains(QStringLiteral("message"))) {
                EXPECT_EQ(event.value(QStringLiteral("message")).toString(), expected) << row.name;
                EXPECT_EQ(event.value(QStringLiteral("status")).toInt(), 4) << row.name;
                reported = true;
            }
        }
        EXPECT_TRUE(reported) << row.name << ": " << rig.out.toStdString();
        // The controller itself was written whole, and the firmware file is as it was.
        EXPECT_EQ(flashedRange(*device, LargeFile), image) << row.name;
        EXPECT_EQ(rig.read(QStringLiteral("fits.bin")), image) << row.name;
    }
}

} // namespace
} // namespace qxt::test
