#pragma once

#include "flashing/ControllerSession.h"

#include <QString>

#include <optional>
#include <vector>

namespace qxt {

// A result file that could not go where a job would put it.
struct UnwritableDestination
{
    QString path;
    // It names the firmware file being flashed, by any name or link: that
    // may be the user's only copy.
    bool isTheFirmware = false;
    // The system's reason otherwise (see whyNotWritable).
    QString reason;
};

// Tried before any controller is touched: the dump of every flash (of
// `dumpSize` bytes) and every backup's file, in the jobs' order. None: each
// can be written. A backup for standard output has no file to try.
// The dump of one of several controllers, named by its USB port ("1-2.3":
// test-1-2.3.bin), which stays the same over a replug at the same socket, so
// a bench keeps one file per socket; by its device node's name where it has
// no port (uhid: test-hidraw4.bin).
QString dumpNameFor(const HidDeviceInfo& info);

std::optional<UnwritableDestination> firstUnwritable(const std::vector<SessionJob>& jobs,
                                                     qint64 dumpSize);

// The same for the dump of one flash of `firmwarePath`, at `dumpPath`, as a
// flash tells it: none when it can be written.
std::optional<DumpResult> unwritableDump(const QString& dumpPath, const QString& firmwarePath,
                                         qint64 dumpSize);

} // namespace qxt
