#pragma once

#include "common/WireLine.h"

#include <QString>

#include <cstdint>
#include <span>
#include <string>

namespace qxt {

// Every report to and from a controller, for a user's bug report. Off by
// default; QT_LOGGING_RULES="qxt.wire.debug=true" switches it on. Each line is
// the device path, then the report in the form of the simulator's wire log:
//   /dev/hidraw3 > 12.050123 01 33 CC 55 03 18 00 00 20 00 ...
// with seconds since the program's first traced report, on a monotonic clock,
// so a captured trace can be replayed or compared with a golden transcript.
// The category is common's wireCategory.

enum class WireTraceDirection
{
    ToDevice,  // '>'
    FromDevice // '<'
};

// Thread-safe; costs a check of the category only while it is off.
void traceWire(const std::string& path, WireTraceDirection direction,
               std::span<const std::uint8_t> report);

// A write traced by traceWire() that then failed, on a line of its own after
// it, with the system's reason:
//   /dev/hidraw3 > 12.050131 (write failed: No such device)
// The report's own line goes out before the write, whatever its outcome, so
// that the trace keeps the order of the wire.
void traceFailedWrite(const std::string& path, const QString& reason);

} // namespace qxt
