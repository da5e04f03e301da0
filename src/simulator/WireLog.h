#pragma once

#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qxt::sim {

enum class WireDirection
{
    ToDevice,  // an output report written by the host, shown as '>'
    FromDevice // an input report sent by the device, shown as '<'
};

struct WireRecord
{
    std::chrono::microseconds time{0}; // since the log's start, monotonic
    WireDirection direction = WireDirection::ToDevice;
    std::vector<std::uint8_t> bytes; // as on the wire, report ID first

    friend bool operator==(const WireRecord&, const WireRecord&) = default;
};

// Every report that crossed the wire of one device, in time order. A reply is
// entered when it is scheduled, with the time at which the device sends it,
// and stays out of view until then, so the log never shows the future.
// Not thread-safe; the owning device serialises access.
class WireLog
{
public:
    using Clock = std::chrono::steady_clock;

    explicit WireLog(Clock::time_point start = Clock::now()) : m_start(start) {}

    Clock::time_point start() const { return m_start; }

    void record(Clock::time_point time, WireDirection direction,
                std::span<const std::uint8_t> bytes);
    // Forgets the records after `time`: replies that were scheduled but will
    // now never be sent.
    void discardAfter(Clock::time_point time);
    void clear() { m_records.clear(); }

    // The records up to `now`, optionally of one direction only.
    std::vector<WireRecord> records(Clock::time_point now,
                                    std::optional<WireDirection> direction = {}) const;

    // One line per record: direction, seconds with six decimals, the bytes in
    // upper-case hex, e.g. "> 0.050123 01 33 CC 55 03 18 00 00 20 00 ...".
    static QString toText(const std::vector<WireRecord>& records);
    // The first `limit` bytes in the same form, " ..." added when cut short.
    static QString hexBytes(std::span<const std::uint8_t> bytes, std::size_t limit);
    // The inverse of toText(), for replaying a captured exchange. Empty lines
    // and lines starting with '#' are skipped; nullopt on any other line that
    // does not parse.
    static std::optional<std::vector<WireRecord>> parse(const QString& text);

private:
    Clock::time_point m_start;
    std::vector<WireRecord> m_records;
};

} // namespace qxt::sim
