/*
 * Compares what two paths lead to, by device and inode on Unix and by canonical path elsewhere.
 */
#include "common/SameFile.h"
#include "common/FileName.h"

#include <QFile>
#include <QFileInfo>

#if defined(Q_OS_UNIX)
#include <sys/stat.h>
#endif

namespace qxt {

bool isSameFile(const QString& first, const QString& second)
{
#if defined(Q_OS_UNIX)
    struct stat a
    {
    };
    struct stat b
    {
    };
    if (::stat(fileNameBytes(first).constData(), &a) != 0 ||
        ::stat(fileNameBytes(second).constData(), &b) != 0)
        return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
#else
    const QString canonical = QFileInfo(first).canonicalFilePath();
    // A missing file's canonical path is empty, so without the first test two missing files would
    // compare equal.
    return !canonical.isEmpty() && canonical == QFileInfo(second).canonicalFilePath();
#endif
}

} // namespace qxt
