#include "device/WireTrace.h"

#include "common/WireLine.h"
#include "protocol/Reply.h"

#include <QString>

#include <chrono>

namespace qxt {

namespace {
std::chrono::steady_clock::time_point traceStart()
{
    // Fixed at the first traced report, so the figures stay small and readable.
    static const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    return start;
}

// The path and the wire line of `report` as of now.
QString tracedLine(const std::string& path, bool toDevice, std::span<const std::uint8_t> report)
{
    const auto since = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - traceStart());
    return QString::fromStdString(path) + QLatin1Char(' ') + wireLine(toDevice, since, report);
}
} // namespace

void traceWire(const std::string& path, WireTraceDirection direction,
               std::span<const std::uint8_t> report)
{
    if (!wireCategory().isDebugEnabled())
        return;
    const bool toDevice = direction == WireTraceDirection::ToDevice;
    QString line = tracedLine(path, toDevice, report);
    // A report the controller sent on its own stays in the trace, marked, so
    // a user's trace shows what the flash passed over.
    if (!toDevice && !isReply(report))
        line += QStringLiteral(" (not a reply, left out)");
    qCDebug(wireCategory).noquote() << line;
}

void traceFailedWrite(const std::string& path, const QString& reason)
{
    if (!wireCategory().isDebugEnabled())
        return;
    qCDebug(wireCategory).noquote()
        << tracedLine(path, true, {}) + QStringLiteral(" (write failed: %1)").arg(reason);
}

} // namespace qxt
