#pragma once

#include <QString>
#include <QStringList>

namespace qxt {

// The folders an installed program lives in: the install prefix's bindir this
// build was made for, and the system's program folders.
QStringList installedProgramFolders();

// Whether `programFolder` is one of `installedFolders` or lies below one.
// Paths are compared as the file system resolves them (symbolic links too).
bool isInstalledProgramFolder(const QString& programFolder, const QStringList& installedFolders);

// The folder "test.bin" is written into. An installed program never writes into
// the folder it is installed in, whoever runs it (root could): it uses the
// per-user `dataFolder`. Run from its build folder or an unpacked copy, it uses
// its own folder, unless that is not writable.
QString workingFolderFor(const QString& programFolder, const QStringList& installedFolders,
                         const QString& dataFolder);

} // namespace qxt
