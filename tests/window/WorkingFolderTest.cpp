// Where "test.bin" goes: never into an installed program's folder, whoever
// runs it; into the program's own folder when it runs from where it was built
// or unpacked.

#include "ui/WorkingFolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <unistd.h>

namespace qxt {
namespace {

TEST(WorkingFolderTest, InstalledProgramsUseTheDataFolder)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString prefix = root.filePath(QStringLiteral("prefix"));
    for (const char* folder : {"prefix/bin", "prefix/binaries", "build/src/app", "unpacked"})
        ASSERT_TRUE(QDir(root.path()).mkpath(QString::fromLatin1(folder)));
    ASSERT_TRUE(QFile::link(root.filePath(QStringLiteral("prefix/bin")),
                            root.filePath(QStringLiteral("linked-bin"))));
    const QStringList installed{prefix + QStringLiteral("/bin"), QStringLiteral("/usr"),
                                QStringLiteral("/opt")};
    const QString data = root.filePath(QStringLiteral("data"));

    struct Case
    {
        QString program;
        QString expected;
    };
    const Case cases[] = {
        {QStringLiteral("/usr/bin"), data},
        {QStringLiteral("/usr/local/bin"), data},
        {QStringLiteral("/opt/qxt-bt-isp/bin"), data},
        // The install prefix's bindir, writable as it is for root.
        {prefix + QStringLiteral("/bin"), data},
        {root.filePath(QStringLiteral("linked-bin")), data},
        // Only the folder itself and below it, not a name that merely begins the same.
        {prefix + QStringLiteral("/binaries"), prefix + QStringLiteral("/binaries")},
        {root.filePath(QStringLiteral("build/src/app")),
         root.filePath(QStringLiteral("build/src/app"))},
        {root.filePath(QStringLiteral("unpacked")), root.filePath(QStringLiteral("unpacked"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program.toStdString());
        EXPECT_EQ(workingFolderFor(c.program, installed, data), c.expected);
    }

    // An unpacked copy in a folder its user cannot write into.
    if (geteuid() != 0) {
        const QString locked = root.filePath(QStringLiteral("unpacked"));
        ASSERT_TRUE(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner));
        EXPECT_EQ(workingFolderFor(locked, installed, data), data);
        QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
}

TEST(WorkingFolderTest, InstalledFoldersAreTheInstallBindirAndTheSystemOnes)
{
    const QStringList installed = installedProgramFolders();
    EXPECT_TRUE(installed.contains(QStringLiteral(QXT_INSTALL_BINDIR)));
    for (const char* system : {"/usr/bin", "/usr/local/bin", "/bin"})
        EXPECT_TRUE(isInstalledProgramFolder(QString::fromLatin1(system), installed)) << system;
}

} // namespace
} // namespace qxt
