#pragma once

#include <QString>

namespace qxt {

// Whether both paths name one existing file: through symlinks, `.` and `..`,
// and hard links alike (same device and inode where the system has them).
// False when either does not exist.
bool isSameFile(const QString& first, const QString& second);

} // namespace qxt
