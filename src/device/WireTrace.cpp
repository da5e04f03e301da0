#include "device/WireTrace.h"

#include "common/WireLine.h"

#include <QString>

#include <chrono>

namespace qxt {

Q_LOGGING_CATEGORY(wireCategory, "qxt.wire", QtInfoMsg)

namespace {
std::chrono::steady_clock::time_point traceStart()
{
    // Fixed at the first traced report, so the figures stay small and readable.
    static const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    return start;
}
} // namespace

void traceWire(const std::string& path, WireTraceDirection direction,
               std::span<const std::uint8_t> report)
{
    if (!wireCategory().isDebugEnabled())
        return;
    const auto since = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - traceStart());
    qCDebug(wireCategory).noquote()
        << QString::fromStdString(path)
        << wireLine(direction == WireTraceDirection::ToDevice, since, report);
}

} // namespace qxt
