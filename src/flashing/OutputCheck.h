#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>
#include <vector>

namespace qxt {

// Where a result file (a read-back dump, a backup) is to go, tried before any
// controller is touched: a flash that is written whole and then cannot leave
// its dump, or a backup read in full that cannot be kept, is found out a
// minute too late.
struct Destination
{
    QString path;
    qint64 size = 0;
};

struct Unwritable
{
    QString path;
    QString reason; // the system's
};

// The first of `destinations` that cannot take its file, and why, or nothing
// when every one can, all of them at once: dumps written side by side need the
// room of them all. For each, the folder must let a new file be created in it
// and grown to its size (temporaries nobody else sees, held together and
// removed at the end, so a full disk, a quota or a file size limit shows);
// the name must fit the file system, and so must the name and path of the
// temporary the file is written to first; and what is there already must be
// a regular file (a symlink to one will do: the link is replaced, its target
// untouched).
std::optional<Unwritable> whyNotWritable(const std::vector<Destination>& destinations);

// The same for one file; an empty string when it can be written.
QString whyNotWritable(const QString& path, qint64 size);

} // namespace qxt
