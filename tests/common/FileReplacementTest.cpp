/*
 * Checks file replacement from the outside: a test puts something into a fresh folder, calls
 * replaceFile or removeStaleReplacements, then looks at the target and at the folder listing, so
 * that a stray temporary fails it as surely as wrong content. Writes that stop part-way happen in
 * a forked child under a file size limit. The child shares the folder with the parent but not its
 * memory, so its verdict comes back as the bytes of a ChildResult. What may stand at the target
 * beforehand is a table, run through one parameterised test.
 */
#include "common/ChildProcess.h"

#include "common/FileReplacement.h"

#include "support/QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace qxt {
namespace {

using test::AtTheLimit;
using test::runAtFileSizeLimit;
using test::runWithFileSizeLimit;
using ::testing::UnorderedElementsAre;

// GoogleTest makes a new fixture object for each test, so each one starts with an empty folder of
// its own, which goes away with the object. Names passed to the helpers are relative to that
// folder.
class FileReplacement : public ::testing::Test
{
protected:
    QString path(const QString& name = QStringLiteral("settings.ini")) const
    {
        return m_dir.filePath(name);
    }
    // An ASSERT in here leaves only this helper: the failure is recorded, but the calling test
    // goes on. The file is closed on return, so the bytes are out of QFile's buffer before the
    // next step looks at them.
    void write(const QString& name, const QByteArray& bytes) const
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    QByteArray read(const QString& name = QStringLiteral("settings.ini")) const
    {
        QFile file(path(name));
        // The marker keeps a missing or unreadable file apart from an empty one, which would also
        // read as no bytes.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
    }
    QStringList entries() const
    {
        // Hidden brings in names that start with a dot, System brings in FIFOs, sockets, devices
        // and dangling symlinks. Without them such a leftover would not show in the listing, and a
        // test for leftovers would pass all the same.
        return QDir(m_dir.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
    static mode_t modeOf(const QString& file)
    {
        struct stat status = {};
        // lstat looks at the entry itself, so for a symlink this is not the mode of what it points
        // to.
        EXPECT_EQ(::lstat(QFile::encodeName(file).constData(), &status), 0);
        // 07777 keeps the set-ID and sticky bits beside the nine permission bits; a mask of 0777
        // would hide just what NeverKeepsSetIdOrStickyBits looks for.
        return status.st_mode & 07777;
    }

    QTemporaryDir m_dir;
};

TEST_F(FileReplacement, ReplacesTheWholeFileAndKeepsItsPermissions)
{
    // 0400 is in the list because replacing a file takes write permission on the folder, not on
    // the file: a target that its owner may not open for writing is still replaced.
    for (const mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0604), mode_t(0400)}) {
        SCOPED_TRACE(mode);
        // Much longer than the three new bytes, so that an overwrite in place without truncation
        // would show as a tail of 'o'.
        write(QStringLiteral("settings.ini"), QByteArray(5000, 'o'));
        ASSERT_EQ(::chmod(QFile::encodeName(path()).constData(), mode), 0);

        QString reason;
        ASSERT_TRUE(replaceFile(path(), "new", &reason)) << reason.toStdString();
        EXPECT_EQ(read(), "new");
        // The mode has to match exactly, whatever umask the tests run under. A mode given only
        // when a file is created would be cut by it: 0604 under a umask of 027 becomes 0600.
        EXPECT_EQ(modeOf(path()), mode);
        EXPECT_THAT(entries(), UnorderedElementsAre(QStringLiteral("settings.ini")));
        ASSERT_TRUE(QFile::remove(path()));
    }
}

// A dump written as root over a file that another user left with these bits
// must not become a set-user-ID program of root's.
TEST_F(FileReplacement, NeverKeepsSetIdOrStickyBits)
{
    for (const mode_t mode : {mode_t(06777), mode_t(04755), mode_t(02750), mode_t(01666)}) {
        SCOPED_TRACE(mode);
        write(QStringLiteral("test.bin"), "old");
        ASSERT_EQ(::chmod(QFile::encodeName(path(QStringLiteral("test.bin"))).constData(), mode),
                  0);
        // The system may drop some of these bits without an error, such as set-group-ID when the
        // caller is not in the file's group. The check after the replacement would then pass
        // without having tested anything.
        ASSERT_EQ(modeOf(path(QStringLiteral("test.bin"))), mode) << "the bits were not set";

        QString reason;
        ASSERT_TRUE(replaceFile(path(QStringLiteral("test.bin")), "dump", &reason))
            << reason.toStdString();
        // Only the nine permission bits carry over: 06777 becomes 0777, 04755 becomes 0755, 02750
        // becomes 0750 and 01666 becomes 0666.
        EXPECT_EQ(modeOf(path(QStringLiteral("test.bin"))), mode & 0777);
        ASSERT_TRUE(QFile::remove(path(QStringLiteral("test.bin"))));
    }
}

TEST_F(FileReplacement, ANewFileGetsTheUmasksPermissions)
{
    // The umask belongs to the whole process. It is put back before the first ASSERT, since a
    // failing one would leave the test early and hand 027 on to the tests after it.
    const mode_t previous = ::umask(027);
    const bool replaced = replaceFile(path(), "new");
    ::umask(previous);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(read(), "new");
    // The usual 0666 for a new file, less the umask: 0666 without the bits of 027 is 0640.
    EXPECT_EQ(modeOf(path()), mode_t(0640));
}

// A link planted under the name is replaced; what it points to stays as it was.
TEST_F(FileReplacement, ReplacesASymlinkInsteadOfWritingThroughIt)
{
    write(QStringLiteral("victim"), "precious");
    ASSERT_EQ(::chmod(QFile::encodeName(path(QStringLiteral("victim"))).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(path(QStringLiteral("victim")), path(QStringLiteral("test.bin"))));

    ASSERT_TRUE(replaceFile(path(QStringLiteral("test.bin")), "dump"));
    // Reading test.bin gives "dump" even if the write had gone through the link, so the content
    // alone proves nothing. This check and the ones on the victim tell the two cases apart.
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
    // All below the 100000 bytes to be written: 0 refuses the first byte, 1 lets a single byte in,
    // and the other two stop the write further on.
    for (const rlim_t limit : {rlim_t(0), rlim_t(1), rlim_t(4096), rlim_t(70000)}) {
        SCOPED_TRACE(limit);
        write(QStringLiteral("settings.ini"), old);
        // The limit holds in the child only, so the parent can go on writing files of any size.
        // The report travels through a pipe, which a file size limit does not touch.
        const auto child = runWithFileSizeLimit(limit, [&] {
            QString reason;
            const bool replaced = replaceFile(path(), QByteArray(100000, 'n'), &reason);
            return replaced ? QByteArray("replaced") : reason.toUtf8();
        });
        ASSERT_TRUE(child.exitedNormally);
        // Code 0 means that the limit was in place, that the body threw nothing and that its
        // report was sent whole; the runner uses other codes for those failures.
        EXPECT_EQ(child.exitCode, 0);
        // The reason must be that of the write itself, not of some later step such as the
        // clean-up. Had the replacement gone through, "replaced" would stand here.
        EXPECT_EQ(child.output, QByteArray(std::strerror(EFBIG)));
        EXPECT_EQ(read(), old);
        EXPECT_THAT(entries(), UnorderedElementsAre(QStringLiteral("settings.ini")));
    }
}

TEST_F(FileReplacement, AFailedRenameRemovesTheTemporary)
{
    // A regular file cannot be renamed over a directory, not even by root, so this target fails
    // whoever runs the test. The file put inside shows that the directory was neither emptied nor
    // made anew.
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("test.bin")));
    write(QStringLiteral("test.bin/inside"), "kept");
    QString reason;
    EXPECT_FALSE(replaceFile(path(QStringLiteral("test.bin")), "dump", &reason));
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("test.bin"))).isDir());
    EXPECT_EQ(read(QStringLiteral("test.bin/inside")), "kept");
    EXPECT_THAT(entries(), UnorderedElementsAre(QStringLiteral("test.bin")));
}

// What may stand at the target's path before a replacement, and what becomes
// of it: a regular file takes the place of nothing, of a regular file and of a
// symlink to one or to nothing; anything else is refused with its reason and
// stays as it was.
struct Occupant
{
    // Also the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    // Puts it at `path` in `folder`; false, with the reason in *skip, where
    // this machine cannot make one.
    std::function<bool(const QString& folder, const QString& path, std::string* skip)> place;
    const char* refusal; // none: the file is replaced
};

// GoogleTest finds this by argument-dependent lookup and shows the name in its messages; without
// it, it would print the bytes of the struct.
void PrintTo(const Occupant& occupant, std::ostream* out)
{
    *out << occupant.name;
}

// Both ways to fail fill *skip, so a machine that will not make device nodes skips the case
// instead of failing it. Root alone is not enough everywhere: a container may refuse mknod to it,
// which the second branch catches.
bool makeNode(const QString& path, mode_t kind, dev_t device, std::string* skip)
{
    if (::geteuid() != 0) {
        *skip = "a device node needs root";
        return false;
    }
    if (::mknod(QFile::encodeName(path).constData(), kind | 0666, device) != 0) {
        *skip = std::string("mknod: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool makeFifo(const QString& path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0666) == 0;
}

// A bound socket leaves its name in the folder after its descriptor closes.
bool makeSocket(const QString& path)
{
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed, so that the name copied in ends with a NUL. The size check below refuses a name that
    // would fill sun_path to its last byte and leave no room for that NUL.
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    if (socket < 0 || std::size_t(name.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, name.constData(), std::size_t(name.size()));
    const bool bound =
        ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(socket);
    return bound;
}

// The target comes first, as in symlink(2). It need not exist and may be the link's own path,
// which is how the table gets its dangling link and its loop.
bool linkTo(const QString& target, const QString& path)
{
    return ::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()) ==
           0;
}

// A refusal is compared with the whole reason, so a change of wording in replaceFile has to be
// made here too.
const Occupant Occupants[] = {
    {"Nothing", [](const QString&, const QString&, std::string*) { return true; }, nullptr},
    {"RegularFile",
     [](const QString&, const QString& path, std::string*) {
         QFile file(path);
         return file.open(QIODevice::WriteOnly) && file.write("old") == 3;
     },
     nullptr},
    {"DanglingSymlink",
     [](const QString& folder, const QString& path, std::string*) {
         // Nothing is made at "absent". A write that followed the link would create it, and the
         // comparison of the folder listings would then fail.
         return linkTo(folder + QStringLiteral("/absent"), path);
     },
     nullptr},
    {"Directory",
     [](const QString&, const QString& path, std::string*) { return QDir().mkdir(path); },
     "Is a directory"},
    {"Fifo", [](const QString&, const QString& path, std::string*) { return makeFifo(path); },
     "Is a FIFO"},
    {"Socket", [](const QString&, const QString& path, std::string*) { return makeSocket(path); },
     "Is a socket"},
    {"CharacterDevice",
     [](const QString&, const QString& path, std::string* skip) {
         return makeNode(path, S_IFCHR, makedev(1, 3), skip);
     },
     "Is a character device"},
    {"BlockDevice",
     [](const QString&, const QString& path, std::string* skip) {
         return makeNode(path, S_IFBLK, makedev(7, 0), skip);
     },
     "Is a block device"},
    {"SymlinkToADevice",
     [](const QString&, const QString& path, std::string*) {
         // Only the link is made here, not a device, so this case covers a device as the target
         // without needing root.
         return linkTo(QStringLiteral("/dev/null"), path);
     },
     "Is a symbolic link to a character device"},
    // What a shell's /dev/stdout leads to when the output is a pipe.
    {"SymlinksToAFifo",
     [](const QString& folder, const QString& path, std::string*) {
         // Two hops, so that the reason must name what stands at the end of the chain, not the
         // next link. The FIFO and the hop lie in the same folder and so are also checked to be
         // still there afterwards.
         const QString fifo = folder + QStringLiteral("/fifo");
         const QString hop = folder + QStringLiteral("/hop");
         return makeFifo(fifo) && linkTo(fifo, hop) && linkTo(hop, path);
     },
     "Is a symbolic link to a FIFO"},
    {"SymlinkToADirectory",
     [](const QString& folder, const QString& path, std::string*) { return linkTo(folder, path); },
     "Is a symbolic link to a directory"},
    {"SymlinkLoop",
     [](const QString&, const QString& path, std::string*) { return linkTo(path, path); },
     "Too many levels of symbolic links"},
};

// Takes WithParamInterface rather than TestWithParam, because FileReplacement already brings in
// ::testing::Test and a second copy of that base would make the class ambiguous.
class FileReplacementOccupant : public FileReplacement,
                                public ::testing::WithParamInterface<Occupant>
{
};

TEST_P(FileReplacementOccupant, OnlyARegularFileOrNothingIsReplaced)
{
    const QString target = path(QStringLiteral("backup.bin"));
    std::string skip;
    // False with a text in skip means that this machine cannot make the occupant; false without
    // one means that the set-up broke, and that is a failure.
    if (!GetParam().place(m_dir.path(), target, &skip)) {
        if (!skip.empty())
            GTEST_SKIP() << skip;
        FAIL() << "could not place " << GetParam().name;
    }
    // The result of this lstat is not asserted, since in the case "Nothing" there is no entry yet.
    // The values are used only for the refused occupants.
    struct stat before = {};
    ::lstat(QFile::encodeName(target).constData(), &before);
    QStringList entriesBefore = entries();
    // The target is left out of both listings because it may rightly appear; what stands beside it
    // must be the same before and after.
    entriesBefore.removeAll(QStringLiteral("backup.bin"));

    QString reason;
    // Opening a FIFO for writing blocks until a reader comes, and there is none here: a
    // replacement that simply opened its target would hang at this call.
    const bool replaced = replaceFile(target, QByteArray(65280, 'b'), &reason);

    QStringList entriesAfter = entries();
    entriesAfter.removeAll(QStringLiteral("backup.bin"));
    EXPECT_EQ(entriesAfter, entriesBefore) << "nothing else made or left beside it";
    struct stat after = {};
    ASSERT_EQ(::lstat(QFile::encodeName(target).constData(), &after), 0);
    if (!GetParam().refusal) {
        EXPECT_TRUE(replaced) << reason.toStdString();
        // The status comes from lstat, so a symlink that was still there would not count as a
        // regular file.
        EXPECT_TRUE(S_ISREG(after.st_mode));
        EXPECT_EQ(read(QStringLiteral("backup.bin")), QByteArray(65280, 'b'));
        return;
    }
    EXPECT_FALSE(replaced);
    EXPECT_EQ(reason, QString::fromUtf8(GetParam().refusal));
    EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
    // The inode is compared as well as the kind, to notice an occupant that was removed and then
    // made again in the same form.
    EXPECT_EQ(after.st_ino, before.st_ino);
}

// With the empty prefix the tests are called
// FileReplacementOccupant.OnlyARegularFileOrNothingIsReplaced/Fifo and so on.
INSTANTIATE_TEST_SUITE_P(, FileReplacementOccupant, ::testing::ValuesIn(Occupants),
                         [](const auto& info) { return std::string(info.param.name); });

// Each failure comes with the system's reason, for the command line to show.
TEST_F(FileReplacement, AFolderThatCannotBeWrittenIsAFailureThatSaysWhy)
{
    // A regular file used as a folder in one of the cases below, and the only entry that may be
    // left after each of them.
    write(QStringLiteral("plain"), "x");
    // The limit counts bytes of one path component. With 255, the names below have 256 ASCII
    // letters, one byte too many, first as the file's name and then as its folder's.
    const long limit = ::pathconf(QFile::encodeName(m_dir.path()).constData(), _PC_NAME_MAX);
    const std::pair<QString, const char*> cases[] = {
        {QStringLiteral("missing/settings.ini"), "No such file or directory"},
        {QStringLiteral("plain/settings.ini"), "Not a directory"},
        {QString(limit + 1, u'n'), "File name too long"},
        {QString(limit + 1, u'n') + QStringLiteral("/test.bin"), "File name too long"},
    };
    for (const auto& [name, why] : cases) {
        SCOPED_TRACE(name.toStdString());
        QString reason;
        EXPECT_FALSE(replaceFile(path(name), "new", &reason));
        EXPECT_EQ(reason, QString::fromUtf8(why));
        EXPECT_THAT(entries(), UnorderedElementsAre(QStringLiteral("plain")));
        EXPECT_EQ(read(QStringLiteral("plain")), "x");
    }
}

TEST_F(FileReplacement, AReadOnlyFolderIsAFailureThatSaysWhy)
{
    // Permission bits do not hold root back, so the refusal expected below would not come.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into a read-only folder";
    ASSERT_TRUE(QDir(m_dir.path()).mkdir(QStringLiteral("read-only")));
    write(QStringLiteral("read-only/test.bin"), "old");
    // 0555 still lets the file inside be read, but no name can be added, renamed or removed in the
    // folder, and a replacement by temporary and rename needs that.
    ASSERT_EQ(::chmod(QFile::encodeName(path(QStringLiteral("read-only"))).constData(), 0555), 0);
    QString reason;
    EXPECT_FALSE(replaceFile(path(QStringLiteral("read-only/test.bin")), "new", &reason));
    EXPECT_EQ(reason, QStringLiteral("Permission denied"));
    EXPECT_EQ(read(QStringLiteral("read-only/test.bin")), "old");
    // The temporary folder could not delete the file inside a read-only one. The checks before
    // this are EXPECTs, so that a failing one does not skip this step.
    ASSERT_EQ(::chmod(QFile::encodeName(path(QStringLiteral("read-only"))).constData(), 0755), 0);
}

TEST_F(FileReplacement, StaleTemporariesGoAndNothingElse)
{
    // The pattern is the file's full name, ".tmp-" and exactly six letters or digits. No process
    // is writing these two any more, so they are stale.
    const QStringList stale = {QStringLiteral("settings.ini.tmp-a1B2c3"),
                               QStringLiteral("settings.ini.tmp-ZZZZZZ")};
    // Near misses: five or seven characters at the end, a hyphen among the six, another file's
    // name, no ".tmp-", or a letter in front of the name.
    const QStringList kept = {QStringLiteral("settings.ini"),
                              QStringLiteral("settings.ini.backup"),
                              QStringLiteral("settings.ini.tmp-short"),
                              QStringLiteral("settings.ini.tmp-toolong"),
                              QStringLiteral("settings.ini.tmp-ab-def"),
                              QStringLiteral("other.ini.tmp-abcdef"),
                              QStringLiteral("settings.ini.XXXXXX"),
                              QStringLiteral("xsettings.ini.tmp-abcdef"),
                              QStringLiteral("settings~12345678.tmp-abcdef"),
                              QStringLiteral("~12345678.tmp-abcdef")};
    for (const QString& name : stale + kept)
        write(name, "x");
    write(QStringLiteral("victim"), "x");
    // "linked" has six letters, so this name fits the pattern; the entry stays because it is a
    // symlink and not a regular file.
    ASSERT_TRUE(QFile::link(path(QStringLiteral("victim")),
                            path(QStringLiteral("settings.ini.tmp-linked"))));

    EXPECT_EQ(removeStaleReplacements(path()), 2);
    QStringList expected = kept;
    expected << QStringLiteral("victim") << QStringLiteral("settings.ini.tmp-linked");
    // Both lists are sorted by the same rule before they are compared, since QDir orders its
    // listing by rules of its own.
    expected.sort();
    QStringList left = entries();
    left.sort();
    EXPECT_EQ(left, expected);
}

// A process killed inside a save, a dump or a backup leaves its temporary; the
// next replacement of that file removes it, whoever calls it.
TEST_F(FileReplacement, TheTemporaryOfAKilledWriterGoesWithTheNextReplacement)
{
    // As a wildcard pattern, "backup [2].bin" would match "backup 2.bin" and not itself. A search
    // for temporaries that took the name as a pattern would miss this one's.
    for (const QString& name : {QStringLiteral("test.bin"), QStringLiteral("backup [2].bin"),
                                QStringLiteral("settings.ini")}) {
        SCOPED_TRACE(name.toStdString());
        write(name, "old");
        // SIGKILL cannot be caught, so no clean-up code runs in the child and the part written so
        // far stays on the disk.
        const auto child = runAtFileSizeLimit(
            4096, AtTheLimit::WriterIsKilled,
            [&] {
                // Reached only if the child outlives the write; the text then shows up in the
                // message of the signal check.
                return replaceFile(path(name), QByteArray(100000, 'n')) ? "replaced" : "failed";
            },
            [] {});
        EXPECT_EQ(child.signal, SIGKILL) << child.output.toStdString();
        QStringList left = entries();
        left.removeAll(name);
        // An ASSERT, because front() below must not be called on an empty list.
        ASSERT_EQ(left.size(), 1) << "the killed writer's temporary";
        EXPECT_TRUE(isReplacementTemporary(left.front(), name)) << left.front().toStdString();
        EXPECT_EQ(read(name), "old");

        QString reason;
        ASSERT_TRUE(replaceFile(path(name), "new", &reason)) << reason.toStdString();
        EXPECT_EQ(read(name), "new");
        EXPECT_THAT(entries(), UnorderedElementsAre(name));
        ASSERT_TRUE(QFile::remove(path(name)));
    }
}

// A writer part-way through its temporary keeps it, whatever starts meanwhile:
// a start that cleans up (as the settings store does) or another replacement
// of the same file.
TEST_F(FileReplacement, ALiveTemporaryIsLeftToItsWriter)
{
    write(QStringLiteral("settings.ini"), "old");
    QString live;
    // The first function runs in the child, the second in the parent while the child is stopped
    // inside its write. Once the second returns, the child goes on, its write fails with EFBIG,
    // and only then does the runner return.
    const auto child = runAtFileSizeLimit(
        4096, AtTheLimit::WriterPauses,
        [&] {
            QString reason;
            return replaceFile(path(), QByteArray(100000, 'n'), &reason) ? QByteArray("replaced")
                                                                         : reason.toUtf8();
        },
        [&] {
            QStringList left = entries();
            left.removeAll(QStringLiteral("settings.ini"));
            ASSERT_EQ(left.size(), 1) << "the paused writer's temporary";
            // This runs in the parent, so the name reaches the test's own variable. If the ASSERT
            // above fails, it leaves just this function and live stays empty, which the test
            // checks at its end.
            live = left.front();
            EXPECT_EQ(removeStaleReplacements(path()), 0);
            QString reason;
            // A replacement also removes stale temporaries of its file, so this one has to pass
            // over the live one and use another name for its own.
            EXPECT_TRUE(replaceFile(path(), "other", &reason)) << reason.toStdString();
            EXPECT_THAT(entries(), UnorderedElementsAre(QStringLiteral("settings.ini"), live));
            // The write filled the temporary up to the limit before it stopped. The same size now
            // shows that neither call above truncated it or wrote into it.
            EXPECT_EQ(QFileInfo(path(live)).size(), 4096);
        });
    EXPECT_TRUE(child.paused);
    EXPECT_TRUE(child.exitedNormally);
    // It failed only for its own limit, and removed its temporary itself.
    EXPECT_EQ(child.output, QByteArray(std::strerror(EFBIG)));
    EXPECT_FALSE(live.isEmpty());
    // The child failed before its rename, so what the parent wrote meanwhile stands.
    EXPECT_EQ(read(), "other");
    EXPECT_THAT(entries(), UnorderedElementsAre(QStringLiteral("settings.ini")));
}

// A name up to the file system's limit works: a temporary that would not fit
// beside it takes a shorter name, still known as that file's and no other's,
// even where two long names differ only at their ends.
TEST_F(FileReplacement, NamesUpToTheFileSystemsLimitAreReplaced)
{
    const long limit = ::pathconf(QFile::encodeName(m_dir.path()).constData(), _PC_NAME_MAX);
    // Keeps the lengths worked out below positive and the names long.
    ASSERT_GT(limit, 40);
    // One character of four bytes in UTF-8 and two units in a QString. Together with the two-byte
    // letter it tests names whose bytes and characters differ in number, where shortening must not
    // cut through a character.
    const QString grinning = QString::fromUtf8("\xF0\x9F\x98\x80");
    // ".tmp-" and six characters make 11 bytes. With a limit of 255, a name of 244 bytes has a
    // temporary of exactly 255, while one of 245 would need 256 and so has to be shortened.
    const QString names[] = {
        QString(limit - 11, u'a'), // the longest whose temporary fits as it is
        QString(limit - 10, u'a'),
        QString(limit - 5, u'a'),
        QString(limit, u'a'),
        QString::fromUtf8("\xC3\xA9").repeated((limit - 5) / 2),
        grinning.repeated((limit - 7) / 4) + QStringLiteral("ab"),
    };
    // Leaves a part-written temporary behind by killing the writer at 4096 bytes.
    const auto leaveTemporary = [&](const QString& name) {
        const auto child = runAtFileSizeLimit(
            4096, AtTheLimit::WriterIsKilled,
            [&] {
                QString reason;
                return replaceFile(path(name), QByteArray(100000, 'n'), &reason)
                           ? QByteArray("replaced")
                           : reason.toUtf8();
            },
            [] {});
        EXPECT_EQ(child.signal, SIGKILL) << "the writer of " << QFile::encodeName(name).size()
                                         << " bytes: " << child.output.toStdString();
    };
    for (const QString& name : names) {
        // Differs from the name only in its last character, which a plain cut of the name would
        // drop, giving both files the same short form. chopped(1) takes off one QString unit; the
        // "ab" at the end of the last name keeps that from splitting an emoji.
        const QString sibling = name.chopped(1) + QLatin1Char('z');
        SCOPED_TRACE(QFile::encodeName(name).size());
        write(name, "old");
        write(sibling, "old");
        leaveTemporary(name);
        leaveTemporary(sibling);
        QStringList temporaries = entries();
        temporaries.removeAll(name);
        temporaries.removeAll(sibling);
        ASSERT_EQ(temporaries.size(), 2) << "one temporary of each killed writer";
        // Gives the first temporary recognised as the target's. If one were recognised for both
        // files, both calls below could return the same entry, and the comparison of the two would
        // fail.
        const auto temporaryOf = [&](const QString& target) {
            for (const QString& temporary : temporaries) {
                if (isReplacementTemporary(temporary, target))
                    return temporary;
            }
            return QString();
        };
        const QString mine = temporaryOf(name);
        const QString theSiblings = temporaryOf(sibling);
        ASSERT_FALSE(mine.isEmpty());
        ASSERT_FALSE(theSiblings.isEmpty());
        EXPECT_NE(mine, theSiblings) << "each temporary is known as one file's only";
        for (const QString& temporary : temporaries)
            EXPECT_LE(QFile::encodeName(temporary).size(), limit);

        QString reason;
        ASSERT_TRUE(replaceFile(path(name), "new", &reason)) << reason.toStdString();
        EXPECT_EQ(read(name), "new");
        // Replacing one file clears its own temporary and leaves the sibling's, although the two
        // names are nearly the same.
        EXPECT_THAT(entries(), UnorderedElementsAre(name, sibling, theSiblings));
        EXPECT_EQ(removeStaleReplacements(path(sibling)), 1);
        EXPECT_THAT(entries(), UnorderedElementsAre(name, sibling));
        // The listings are compared exactly, so both files must go before the next length is
        // tried.
        ASSERT_TRUE(QFile::remove(path(name)));
        ASSERT_TRUE(QFile::remove(path(sibling)));
    }
}

} // namespace
} // namespace qxt
