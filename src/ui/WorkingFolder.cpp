/*
 * Chooses between the program's own folder and the per-user data folder. The program's folder is
 * first compared with a list of installed roots and then tested for write access. Both sides of
 * the comparison go through the same path resolution, so a symbolic link or a dot segment does not
 * change the answer.
 */
#include "ui/WorkingFolder.h"

#include <QDir>
#include <QFileInfo>

#ifndef QXT_INSTALL_BINDIR
#define QXT_INSTALL_BINDIR "/usr/local/bin"
#endif

namespace qxt {

namespace {
QString resolved(const QString& path)
{
    // canonicalFilePath() is empty for a path that does not exist, so such a path is compared in
    // its absolute form.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return QDir::cleanPath(canonical.isEmpty() ? QFileInfo(path).absoluteFilePath() : canonical);
}
} // namespace

QStringList installedProgramFolders()
{
    // /opt and /usr hold what a package manager or an installer put there.
    return {QStringLiteral(QXT_INSTALL_BINDIR), QStringLiteral("/usr"), QStringLiteral("/opt"),
            QStringLiteral("/bin"), QStringLiteral("/sbin")};
}

bool isInstalledProgramFolder(const QString& programFolder, const QStringList& installedFolders)
{
    const QString folder = resolved(programFolder);
    for (const QString& installed : installedFolders) {
        const QString root = resolved(installed);
        // The added slash keeps /optical from counting as a folder below /opt.
        if (folder == root || folder.startsWith(root + QLatin1Char('/')))
            return true;
    }
    return false;
}

QString workingFolderFor(const QString& programFolder, const QStringList& installedFolders,
                         const QString& dataFolder)
{
    if (!isInstalledProgramFolder(programFolder, installedFolders) &&
        QFileInfo(programFolder).isWritable())
        return programFolder;
    return dataFolder;
}

} // namespace qxt
