/*
 * Formats a report as a line of text, and writes notes to the trace's logging category.
 */
#include "common/WireLine.h"

#include "common/HexText.h"

namespace qxt {

QString wireLine(bool toDevice, std::chrono::microseconds time,
                 std::span<const std::uint8_t> report)
{
    const auto us = time.count();
    QString line = toDevice ? QStringLiteral(">") : QStringLiteral("<");
    // The remainder is padded to six digits to read as a fraction: 1050123 gives "1.050123", not
    // "1.50123".
    line += QStringLiteral(" %1.%2").arg(us / 1000000).arg(us % 1000000, 6, 10, QLatin1Char('0'));
    if (!report.empty())
        line += QLatin1Char(' ') + hexBytes(report);
    return line;
}

Q_LOGGING_CATEGORY(wireCategory, "qxt.wire", QtInfoMsg)

void traceNote(const QString& note)
{
    qCDebug(wireCategory).noquote() << QStringLiteral("# ") + note;
}

} // namespace qxt
