#pragma once

#include <QLoggingCategory>
#include <QString>

#include <chrono>
#include <cstdint>
#include <span>

namespace qxt {

// One report as a line of a wire record: '>' for a report to the device, '<'
// for one from it, seconds with six decimals, then the bytes in hex:
//   > 0.050123 01 33 CC 55 03 18 00 00 20 00 ...
// The simulator's wire log and the real link's trace share this form, so a
// trace captured from a user's controller reads like the simulator's record.
QString wireLine(bool toDevice, std::chrono::microseconds time,
                 std::span<const std::uint8_t> report);

// The wire trace, for a user's bug report: off by default,
// QT_LOGGING_RULES="qxt.wire.debug=true" switches it on. The device layer
// traces each report; the layers above add what they made of them.
Q_DECLARE_LOGGING_CATEGORY(wireCategory)

// A line of the trace in words, between the reports, such as why a flash
// failed: "# flash: acknowledgement of the write at 0x0100: No such device".
void traceNote(const QString& note);

} // namespace qxt
