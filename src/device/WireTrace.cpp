#include "device/WireTrace.h"

#include "common/WireLine.h"
#include "protocol/Reply.h"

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
    const bool toDevice = direction == WireTraceDirection::ToDevice;
    // A report the controller sent on its own stays in the trace, marked, so
    // a user's trace shows what the flash passed over.
    QString line =
        QString::fromStdString(path) + QLatin1Char(' ') + wireLine(toDevice, since, report);
    if (!toDevice && !isReply(report))
        line += QStringLiteral(" (not a reply, left out)");
    qCDebug(wireCategory).noquote() << line;
}

} // namespace qxt
