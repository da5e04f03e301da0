#pragma once

#include <QByteArrayView>
#include <QString>

namespace qxt {

// Puts `bytes` in the place of the file at `path` so that, whatever happens
// (a full disk, a size limit, a crash or a kill part-way), the path afterwards
// names either the complete old file or the complete new one.
//
// The bytes go to a temporary file beside the target (the same folder, so the
// rename cannot cross file systems), written unbuffered with every error
// checked and synced to the disk before the rename. QSaveFile is not enough:
// its buffered write reports success, and Qt 6.4's commit() renames a file
// whose flush failed for lack of space.
//
// The new file takes the old one's permission bits (and group, where allowed),
// never its set-user-ID, set-group-ID or sticky bit; a new path gets 0666 less
// the umask. A symlink at `path` is replaced by the regular file, never written
// through, so its target stays untouched.
//
// Only a regular file is replaced, or one made where nothing is. A directory,
// device node, FIFO or socket at `path` is refused, and so is a symlink that
// leads to one of them (/dev/stdout is an output, not a file to replace).
//
// Before it writes, it removes what earlier replacements of `path` left when
// their processes were killed (removeStaleReplacements()), so that no caller
// needs to.
//
// False when the file could not be replaced, with the reason in *reason (the
// system's, or what the refusal above found); the old file is then left byte
// for byte and the temporary removed.
bool replaceFile(const QString& path, QByteArrayView bytes, QString* reason = nullptr);

// The temporary files that replaceFile() of `path` leaves when its process is
// killed between creating and renaming them: "<name>.tmp-XXXXXX" in the
// target's folder, X a letter or a digit, or, where that would pass the file
// system's limit on the length of a name, "<start of name>~HHHHHHHH.tmp-XXXXXX",
// H the hash of the whole name. Removes those (regular files only) and returns
// how many went. Nothing else in the folder is touched, and neither is a
// temporary still being written: its writer holds a lock (flock) on it until
// it is renamed or removed, and only one whose lock can be taken goes.
int removeStaleReplacements(const QString& path);

// The path replaceFile() gives the temporary of `path` (beside it, shortened
// where the folder's limit on a name's length asks for it), with "XXXXXX" in
// the place of its six random characters, as mkstemp() takes it. Empty where
// not even a shortened name fits. A path past the system's limit on a whole
// path's length cannot be created, even where `path` itself could.
QString replacementTemporaryTemplate(const QString& path);

// Whether `fileName` (without folder) is one of the temporary names above of
// `targetName`, shortened or not; never one of another target's.
bool isReplacementTemporary(const QString& fileName, const QString& targetName);

} // namespace qxt
