#include "common/FileReplacement.h"
#include "common/FileName.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qxt {

namespace {

constexpr QLatin1StringView TemporaryInfix(".tmp-");
constexpr qsizetype TemporaryTagLength = 6;
constexpr qsizetype TemporaryTailLength = TemporaryInfix.size() + TemporaryTagLength;
// Between the start of a name too long to carry the tail and the hash of the
// whole name.
constexpr QChar ShortenedMark = u'~';
constexpr qsizetype NameHashLength = 8;

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool isTagCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}

QString randomTag()
{
    static constexpr char alphabet[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString tag;
    for (qsizetype i = 0; i < TemporaryTagLength; ++i)
        tag += QLatin1Char(alphabet[QRandomGenerator::global()->bounded(int(sizeof alphabet - 1))]);
    return tag;
}

bool writeAll(int fd, const char* data, qsizetype size, int* error)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, std::size_t(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            *error = errno;
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

// Without this the rename itself may be lost in a power cut, leaving the old
// file; that is still whole, so a failure here is not reported.
void syncFolder(const QByteArray& folder)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

namespace {
// Part of a shortened temporary's name. Two long names that start alike
// differ in it, so that each replacement removes only its own file's
// leftovers. A digest, not qHash: the name must stay the same from one build
// and one run to the next.
QString nameHash(const QString& targetName)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(targetName.toUtf8(), QCryptographicHash::Sha256)
            .toHex()
            .left(NameHashLength));
}

qsizetype encodedSize(QStringView name)
{
    return fileNameBytes(name.toString()).size();
}

// The temporary's name for `targetName` without its tag, in a folder that
// takes names of up to `nameLimit` bytes: "<name>.tmp-" where that fits with
// the tag, otherwise "<start of the name>~<hash of the name>.tmp-". Empty
// where not even that fits.
QString temporaryStem(const QString& targetName, qsizetype nameLimit)
{
    if (encodedSize(targetName) + TemporaryTailLength <= nameLimit)
        return targetName + TemporaryInfix;
    const qsizetype room = nameLimit - TemporaryTailLength - 1 - NameHashLength;
    if (room < 0)
        return {};
    QStringView start(targetName);
    // Whole characters only: half of a pair, or of a UTF-8 sequence, would
    // make a name that reads back as another.
    while (!start.isEmpty() && encodedSize(start) > room)
        start.chop(start.size() > 1 && start.back().isLowSurrogate() &&
                           start[start.size() - 2].isHighSurrogate()
                       ? 2
                       : 1);
    return start.toString() + ShortenedMark + nameHash(targetName) + TemporaryInfix;
}

// How long a name the folder of `path` takes, in bytes.
qsizetype nameLimitBeside(const QString& path)
{
    const long limit = ::pathconf(fileNameBytes(folderOfFileName(path)).constData(), _PC_NAME_MAX);
    return limit > 0 ? qsizetype(limit) : qsizetype(NAME_MAX);
}
} // namespace

QString replacementTemporaryTemplate(const QString& path)
{
    const qsizetype nameStart = path.lastIndexOf(QLatin1Char('/')) + 1;
    const QString stem = temporaryStem(path.sliced(nameStart), nameLimitBeside(path));
    if (stem.isEmpty())
        return {};
    return path.first(nameStart) + stem + QString(TemporaryTagLength, QLatin1Char('X'));
}

bool isReplacementTemporary(const QString& fileName, const QString& targetName)
{
    if (targetName.isEmpty() || fileName.size() < TemporaryTailLength)
        return false;
    const QStringView name(fileName);
    const QStringView stem = name.chopped(TemporaryTailLength);
    if (name.sliced(stem.size(), TemporaryInfix.size()) != TemporaryInfix ||
        !std::all_of(name.end() - TemporaryTagLength, name.end(), isTagCharacter))
        return false;
    if (stem == targetName)
        return true;
    // A shortened name: a proper start of the target's name and its hash.
    if (stem.size() < 1 + NameHashLength)
        return false;
    const QStringView start = stem.chopped(1 + NameHashLength);
    return start.size() < targetName.size() && targetName.startsWith(start) &&
           stem[start.size()] == ShortenedMark && stem.last(NameHashLength) == nameHash(targetName);
}

namespace {
bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Marks the temporary `name`, open as `fd`, as one still being written: a
// cleaner removes only a temporary whose lock it can take, and the lock lasts
// as long as the descriptor, so it ends with the writer, killed or not. False
// when a cleaner came between the open and the lock: it holds the lock now or
// has already removed the name, and the writer must take another.
bool holdAsLive(int fd, const QByteArray& name)
{
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        // Where the file system has no locks, no cleaner can take one either.
        return errno != EWOULDBLOCK;
    struct stat opened = {};
    struct stat named = {};
    return ::fstat(fd, &opened) == 0 && ::lstat(name.constData(), &named) == 0 &&
           sameFile(opened, named);
}

// Removes the temporary `name` unless its writer is still at work (see
// holdAsLive()). Only a regular file is opened: opening a device or a FIFO can
// act on it or block.
bool removeIfAbandoned(const QByteArray& name)
{
    struct stat named = {};
    if (::lstat(name.constData(), &named) != 0 || !S_ISREG(named.st_mode))
        return false;
    constexpr int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = ::open(name.constData(), O_RDONLY | flags);
    if (fd < 0 && errno == EACCES) // the temporary of a write-only file
        fd = ::open(name.constData(), O_WRONLY | flags);
    if (fd < 0)
        return false;
    // The name once more under the lock: a file that took it since the lstat is
    // not the one judged.
    struct stat opened = {};
    const bool abandoned = ::fstat(fd, &opened) == 0 && sameFile(named, opened) &&
                           ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                           ::lstat(name.constData(), &named) == 0 && sameFile(named, opened);
    const bool removed = abandoned && ::unlink(name.constData()) == 0;
    ::close(fd);
    return removed;
}

// A new temporary beside `path`, held as live, or -1 with the reason in
// *error. O_EXCL | O_NOFOLLOW never reuse what is there; 0666 gives a new file
// the umask's permissions, as any other file the user creates.
int createTemporary(const QString& path, QByteArray* temporary, int* error)
{
    const qsizetype nameStart = path.lastIndexOf(QLatin1Char('/')) + 1;
    const QString stem = temporaryStem(path.sliced(nameStart), nameLimitBeside(path));
    if (stem.isEmpty()) {
        *error = ENAMETOOLONG;
        return -1;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        *temporary = fileNameBytes(path.first(nameStart) + stem + randomTag());
        const int fd = ::open(temporary->constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) {
            *error = errno;
            return -1;
        }
        if (fd >= 0 && holdAsLive(fd, *temporary))
            return fd;
        if (fd >= 0)
            ::close(fd);
    }
    *error = EEXIST;
    return -1;
}

// The old file's owner group and permission bits onto the temporary; false
// with the reason in *error when they cannot be given.
bool takeOldMode(int fd, const struct stat& old, int* error)
{
    // The group is kept where the user may set it; where not, the file takes
    // the user's group, as any file the user creates would.
    if (::fchown(fd, uid_t(-1), old.st_gid) != 0)
        errno = 0;
    // Never set-user-ID, set-group-ID or sticky: a file another user left
    // with those bits would otherwise become a set-user-ID file of whoever
    // writes it, root included.
    if (::fchmod(fd, old.st_mode & 0777) != 0) {
        *error = errno;
        return false;
    }
    return true;
}

// What a refusal calls the kind of file in `mode`.
QString kindName(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a directory");
    if (S_ISCHR(mode))
        return QStringLiteral("a character device");
    if (S_ISBLK(mode))
        return QStringLiteral("a block device");
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("not a regular file");
}

// Why what stands at `target` may not be replaced, or no text when it may:
// nothing is there, a regular file is (its status in *old), or a symlink to
// one or to nothing. A rename would put the new file in the place of anything
// else too, and as root a dump named /dev/null would become the system's
// /dev/null. A symlink is judged by what it leads to: a link to a device or a
// FIFO (/dev/stdout, /proc/self/fd/1) names an output, not a file to make.
QString inspectTarget(const QByteArray& target, struct stat* old)
{
    *old = {};
    if (::lstat(target.constData(), old) != 0) {
        if (errno == ENOENT)
            return {};
        return systemReason(errno);
    }
    if (S_ISREG(old->st_mode))
        return {};
    if (!S_ISLNK(old->st_mode))
        return QStringLiteral("Is ") + kindName(old->st_mode);
    struct stat led = {};
    if (::stat(target.constData(), &led) != 0) {
        // A link to nothing names a file still to be made.
        if (errno == ENOENT || errno == ENOTDIR)
            return {};
        return systemReason(errno);
    }
    if (S_ISREG(led.st_mode))
        return {};
    return QStringLiteral("Is a symbolic link to ") + kindName(led.st_mode);
}

// Every byte on the disk before the temporary may take the old file's place.
bool writeDurably(int fd, QByteArrayView bytes, int* error)
{
    if (!writeAll(fd, bytes.data(), bytes.size(), error))
        return false;
    if (::fsync(fd) != 0) {
        *error = errno;
        return false;
    }
    return true;
}

// Gives the temporary its mode and bytes and puts it in the target's place;
// the reason of the first failure, or no text.
QString fillAndRename(int fd, const QByteArray& temporary, const QByteArray& target,
                      const struct stat& old, QByteArrayView bytes)
{
    int error = 0;
    if ((S_ISREG(old.st_mode) && !takeOldMode(fd, old, &error)) || !writeDurably(fd, bytes, &error))
        return systemReason(error);
    // Once more just before the rename: the write leaves time to put a device
    // or a FIFO in the file's place.
    struct stat now = {};
    if (QString refusal = inspectTarget(target, &now); !refusal.isEmpty())
        return refusal;
    if (::rename(temporary.constData(), target.constData()) != 0)
        return systemReason(errno);
    return {};
}
} // namespace

bool replaceFile(const QString& path, QByteArrayView bytes, QString* reason)
{
    const auto fail = [reason](const QString& why) {
        if (reason)
            *reason = why;
        return false;
    };
    const QByteArray target = fileNameBytes(path);
    struct stat old = {};
    if (const QString refusal = inspectTarget(target, &old); !refusal.isEmpty())
        return fail(refusal);
    // Every caller's leftovers go here, the settings', the dumps' and the
    // backups' alike; live ones are left to their writers.
    removeStaleReplacements(path);

    int error = 0;
    QByteArray temporary;
    const int fd = createTemporary(path, &temporary, &error);
    if (fd < 0)
        return fail(systemReason(error));
    const QString failure = fillAndRename(fd, temporary, target, old, bytes);
    if (!failure.isEmpty())
        ::unlink(temporary.constData());
    // Closed only now that the temporary is renamed or removed, so that no
    // cleaner takes its lock before. The fsync has reported every write error
    // that close could.
    ::close(fd);
    if (!failure.isEmpty())
        return fail(failure);
    syncFolder(fileNameBytes(folderOfFileName(path)));
    return true;
}

int removeStaleReplacements(const QString& path)
{
    const QFileInfo target(path);
    const QString targetName = target.fileName();
    if (targetName.isEmpty())
        return 0;
    QDir folder = target.absoluteDir();
    int removed = 0;
    // No name filter: its wildcards would read a "[" in the target's name.
    const QStringList candidates =
        folder.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QString& name : candidates) {
        if (isReplacementTemporary(name, targetName) &&
            removeIfAbandoned(fileNameBytes(folder.filePath(name))))
            ++removed;
    }
    return removed;
}

} // namespace qxt
