#pragma once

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

} // namespace qxt
