/*
 * Keeps wire records sorted by their time since a common start, and converts them to text and
 * back. record() inserts each entry at its place in time, which is what lets records() stop at the
 * first one later than the moment asked about. parse() works line by line and gives up the whole
 * text at the first bad line. Nothing here locks, so threads sharing a log need a lock of their
 * own.
 */
#include "simulator/WireLog.h"

#include "common/HexText.h"
#include "common/WireLine.h"

#include <QStringList>

#include <algorithm>
#include <limits>

namespace qxt::sim {

namespace {

// The cast drops fractions of a microsecond, so times are compared in whole ones: 5.9 and 5.2 both
// count as 5, and neither is later than the other.
std::chrono::microseconds since(std::chrono::steady_clock::time_point start,
                                std::chrono::steady_clock::time_point time)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(time - start);
}

std::optional<WireDirection> parseDirection(const QString& field)
{
    if (field == QLatin1String(">"))
        return WireDirection::ToDevice;
    if (field == QLatin1String("<"))
        return WireDirection::FromDevice;
    return std::nullopt;
}

// Seconds and microseconds apart, so the round trip is exact.
std::optional<std::chrono::microseconds> parseTime(const QString& field)
{
    // "12.000345" gives 12 * 1000000 + 345 = 12000345. All six digits are required, because "12.5"
    // would otherwise be read as 5 microseconds past 12 seconds.
    const QStringList time = field.split(QLatin1Char('.'));
    if (time.size() != 2 || time[1].size() != 6)
        return std::nullopt;
    bool secondsOk = false;
    bool microsOk = false;
    const qlonglong seconds = time[0].toLongLong(&secondsOk);
    const qlonglong micros = time[1].toLongLong(&microsOk);
    // Beyond this the microseconds would not fit their 64 bits.
    constexpr qlonglong maxSeconds =
        (std::numeric_limits<std::chrono::microseconds::rep>::max() - 999999) / 1000000;
    // The fraction needs its own sign check: "-00005" is six characters long and parses as -5.
    if (!secondsOk || !microsOk || seconds < 0 || seconds > maxSeconds || micros < 0)
        return std::nullopt;
    return std::chrono::microseconds{seconds * 1000000 + micros};
}

// No fields from `first` on gives an empty vector, not a failure, so a record without bytes is
// valid.
std::optional<std::vector<std::uint8_t>> parseBytes(const QStringList& fields, qsizetype first)
{
    std::vector<std::uint8_t> bytes;
    for (qsizetype i = first; i < fields.size(); ++i) {
        bool ok = false;
        const uint byte = fields[i].toUInt(&ok, 16);
        // The length check also keeps the cast below from losing bits: "100" is valid hex, but 256
        // would become 0.
        if (!ok || fields[i].size() != 2)
            return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(byte));
    }
    return bytes;
}

// One line of toText(), split at its spaces.
std::optional<WireRecord> parseRecord(const QStringList& fields)
{
    if (fields.size() < 2)
        return std::nullopt;
    const auto direction = parseDirection(fields[0]);
    const auto time = parseTime(fields[1]);
    if (!direction || !time)
        return std::nullopt;
    auto bytes = parseBytes(fields, 2);
    if (!bytes)
        return std::nullopt;
    return WireRecord{*time, *direction, std::move(*bytes)};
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
    // upper_bound places an entry after those of equal time, so they keep the order they were
    // recorded in: a new 20 among 10, 20, 30 goes just before the 30.
    m_records.insert(at, std::move(entry));
}

void WireLog::discardAfter(Clock::time_point time)
{
    const auto limit = since(m_start, time);
    // A record at exactly the limit stays, matching records(), which still shows it.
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
        // The newline after toText()'s last record leaves an empty piece at the end of the split,
        // which is skipped here.
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        // Repeated spaces must not yield empty fields, since parseRecord() finds direction, time
        // and bytes by position.
        auto record = parseRecord(line.split(QLatin1Char(' '), Qt::SkipEmptyParts));
        if (!record)
            return std::nullopt;
        // Records stay in the order of the text; they are not sorted by time here.
        records.push_back(std::move(*record));
    }
    return records;
}

} // namespace qxt::sim
