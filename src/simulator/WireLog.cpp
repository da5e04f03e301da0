#include "simulator/WireLog.h"

#include "common/HexText.h"
#include "common/WireLine.h"

#include <QStringList>

#include <algorithm>
#include <limits>

namespace qxt::sim {

namespace {

std::chrono::microseconds since(std::chrono::steady_clock::time_point start,
                                std::chrono::steady_clock::time_point time)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(time - start);
}

} // namespace

void WireLog::record(Clock::time_point time, WireDirection direction,
                     std::span<const std::uint8_t> bytes)
{
    WireRecord entry{since(m_start, time), direction, {bytes.begin(), bytes.end()}};
    // Nearly always an append; a host report written while replies are still
    // scheduled goes in before them.
    const auto at = std::upper_bound(
        m_records.begin(), m_records.end(), entry.time,
        [](std::chrono::microseconds t, const WireRecord& record) { return t < record.time; });
    m_records.insert(at, std::move(entry));
}

void WireLog::discardAfter(Clock::time_point time)
{
    const auto limit = since(m_start, time);
    std::erase_if(m_records, [limit](const WireRecord& record) { return record.time > limit; });
}

std::vector<WireRecord> WireLog::records(Clock::time_point now,
                                         std::optional<WireDirection> direction) const
{
    const auto limit = since(m_start, now);
    std::vector<WireRecord> result;
    for (const WireRecord& record : m_records) {
        if (record.time > limit)
            break;
        if (!direction || record.direction == *direction)
            result.push_back(record);
    }
    return result;
}

QString WireLog::hexBytes(std::span<const std::uint8_t> bytes, std::size_t limit)
{
    return qxt::hexBytes(bytes, limit);
}

QString WireLog::toText(const std::vector<WireRecord>& records)
{
    QString text;
    for (const WireRecord& record : records) {
        text += wireLine(record.direction == WireDirection::ToDevice, record.time, record.bytes);
        text += QLatin1Char('\n');
    }
    return text;
}

std::optional<std::vector<WireRecord>> WireLog::parse(const QString& text)
{
    std::vector<WireRecord> records;
    for (const QString& rawLine : text.split(QLatin1Char('\n'))) {
        const QString line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (fields.size() < 2)
            return std::nullopt;

        WireRecord record;
        if (fields[0] == QLatin1String(">"))
            record.direction = WireDirection::ToDevice;
        else if (fields[0] == QLatin1String("<"))
            record.direction = WireDirection::FromDevice;
        else
            return std::nullopt;

        // Seconds and microseconds apart, so the round trip is exact.
        const QStringList time = fields[1].split(QLatin1Char('.'));
        if (time.size() != 2 || time[1].size() != 6)
            return std::nullopt;
        bool secondsOk = false;
        bool microsOk = false;
        const qlonglong seconds = time[0].toLongLong(&secondsOk);
        const qlonglong micros = time[1].toLongLong(&microsOk);
        // Beyond this the microseconds would not fit their 64 bits.
        constexpr qlonglong maxSeconds =
            (std::numeric_limits<std::chrono::microseconds::rep>::max() - 999999) / 1000000;
        if (!secondsOk || !microsOk || seconds < 0 || seconds > maxSeconds || micros < 0)
            return std::nullopt;
        record.time = std::chrono::microseconds{seconds * 1000000 + micros};

        for (qsizetype i = 2; i < fields.size(); ++i) {
            bool ok = false;
            const uint byte = fields[i].toUInt(&ok, 16);
            if (!ok || fields[i].size() != 2)
                return std::nullopt;
            record.bytes.push_back(static_cast<std::uint8_t>(byte));
        }
        records.push_back(std::move(record));
    }
    return records;
}

} // namespace qxt::sim
