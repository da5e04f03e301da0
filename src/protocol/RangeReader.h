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
// file that a user will one day write back into it: a read command per block
// of BlockBytes, then one reply per 32 bytes, taken by readReply, so that the
// controller's own reports (stick and button state) are passed over and
// counted. A reply that came wrong on the way cannot be told from a right
// one, so the range is read twice and kept only when both reads agree byte
// for byte.
//
// Blocks, because a handle keeps 64 unread reports and drops the rest: with
// the whole range asked at once, a reader thread kept from the CPU for 64 ms
// on a busy machine lost replies and the backup failed. A block's replies and
// the controller's own reports that come meanwhile fit into the handle
// however late the reader looks, and the next block is asked for only once
// they are taken.
// The command line's backup is a use of it, and so is the look at a
// controller's content before it is called up to date: there one read does,
// as a reply that came wrong only has the controller written again.
class RangeReader
{
public:
    // 32 replies: with the controller's own reports of every 4 ms among
    // them, well below the handle's 64.
    static constexpr std::uint32_t BlockBytes = 32 * 32;
    // Silence after a read's last reply that tells no more are coming; a
    // controller sends the replies of one command about 1 ms apart.
    static constexpr std::chrono::milliseconds QuietGap{20};

    using ChannelSource = std::function<ReportChannel*()>;
    // `pass` 0 for the first read, 1 for the second; bytes done of `total`.
    using Progress = std::function<void(int pass, qint64 done, qint64 total)>;
    // Asked between two replies; true ends the read.
    using StopAsked = std::function<bool()>;

    enum class Outcome
    {
        Agreed,    // both reads came whole and agree (one read: it came whole):
                   // `bytes` holds the range
        Stopped,   // the caller asked so
        Gone,      // no controller, it went away, or it refused a read command
        NoReply,   // a reply did not come within `replyLimit`
        Disagreed, // the two reads differ, first at `firstDifference`
        Surplus    // more replies came than were asked for: none can be placed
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
    // The range read once, its progress as pass 0.
    Result read(std::uint32_t address, std::uint32_t length, const Progress& progress,
                const StopAsked& stopAsked);

private:
    // One read of the range into `bytes`; nullopt when it came whole.
    std::optional<Outcome> readOnce(std::uint32_t address, std::uint32_t length, int pass,
                                    QByteArray& bytes, Result& result, const Progress& progress,
                                    const StopAsked& stopAsked);

    // One read of the range as it goes: what it is called, its replies in
    // all, and how many of them came.
    struct Span
    {
        QString what;
        qint64 replies = 0;
        qint64 taken = 0;
    };
    // Replies that come after the last one of a read, until QuietGap passes
    // without one (at most 64 are counted).
    qint64 surplusReplies(Result& result);
    std::optional<Outcome> readBlock(std::uint32_t address, std::uint32_t length, Span& span,
                                     QByteArray& bytes, Result& result, const StopAsked& stopAsked);

    CommandSender& m_sender;
    ChannelSource m_channel;
    const std::chrono::milliseconds m_replyLimit;
};

} // namespace qxt
