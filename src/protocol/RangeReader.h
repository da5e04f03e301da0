#pragma once

#include "protocol/CommandSender.h"
#include "protocol/ReportChannel.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace qxt {

// Reads a range of the controller's memory as the controller holds it, for a
// file that a user will one day write back into it: one read command, then
// one reply per 32 bytes, taken by readReply, so that the controller's own
// reports (stick and button state) are passed over and counted. A reply that
// came wrong on the way cannot be told from a right one, so the range is read
// twice and kept only when both reads agree byte for byte.
// The command line's backup is a use of it.
class RangeReader
{
public:
    using ChannelSource = std::function<ReportChannel*()>;
    // `pass` 0 for the first read, 1 for the second; bytes done of `total`.
    using Progress = std::function<void(int pass, qint64 done, qint64 total)>;
    // Asked between two replies; true ends the read.
    using StopAsked = std::function<bool()>;

    enum class Outcome
    {
        Agreed,   // both reads came whole and agree: `bytes` holds the range
        Stopped,  // the caller asked so
        Gone,     // no controller, it went away, or it refused a read command
        NoReply,  // a reply did not come within `replyLimit`
        Disagreed // the two reads differ, first at `firstDifference`
    };

    struct Result
    {
        Outcome outcome = Outcome::Gone;
        QByteArray bytes;
        // Offset into the range.
        qint64 firstDifference = -1;
        // Input reports of both reads that were no reply.
        std::size_t passedOver = 0;
        // For NoReply and Gone: which reply or command, and the system's
        // reason where there is one.
        QString reason;
    };

    // `replyLimit` is the patience for each reply after the one before.
    RangeReader(CommandSender& sender, ChannelSource channel, std::chrono::milliseconds replyLimit);

    Result readTwice(std::uint32_t address, std::uint32_t length, const Progress& progress,
                     const StopAsked& stopAsked);

private:
    // One read of the range into `bytes`; nullopt when it came whole.
    std::optional<Outcome> readOnce(std::uint32_t address, std::uint32_t length, int pass,
                                    QByteArray& bytes, Result& result, const Progress& progress,
                                    const StopAsked& stopAsked);

    CommandSender& m_sender;
    ChannelSource m_channel;
    const std::chrono::milliseconds m_replyLimit;
};

} // namespace qxt
