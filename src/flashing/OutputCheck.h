#pragma once

#include <QString>
#include <QtGlobal>

namespace qxt {

// Where a result file (a read-back dump, a backup) is to go, tried before any
// controller is touched: a flash that is written whole and then cannot leave
// its dump, or a backup read in full that cannot be kept, is found out a
// minute too late.
//
// Returns the system's reason why `path` cannot take a file of `size` bytes,
// or an empty string when it can. The folder must let a new file be created
// in it and grown to `size` (a temporary nobody else sees, removed at once,
// so a full disk, a quota or a file size limit shows); the name must fit the
// file system; and what is there already must be a regular file (a symlink
// to one will do: the link is replaced, its target untouched).
QString whyNotWritable(const QString& path, qint64 size);

} // namespace qxt
