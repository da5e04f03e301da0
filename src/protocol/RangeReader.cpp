#include "protocol/RangeReader.h"

#include "common/HexText.h"
#include "common/WireLine.h"
#include "protocol/Reply.h"
#include "protocol/Report.h"

#include <algorithm>

namespace qxt {

RangeReader::RangeReader(CommandSender& sender, ChannelSource channel,
                         std::chrono::milliseconds replyLimit)
    : m_sender(sender), m_channel(std::move(channel)), m_replyLimit(replyLimit)
{
}

RangeReader::Result RangeReader::readTwice(std::uint32_t address, std::uint32_t length,
                                           const Progress& progress, const StopAsked& stopAsked)
{
    // Shared by both passes, so passedOver adds up over the two. A length of 0 sends no command
    // and, unless stopped, agrees on an empty range.
    Result result;
    QByteArray first;
    QByteArray second;
    for (QByteArray* bytes : {&first, &second}) {
        const int pass = bytes == &first ? 0 : 1;
        if (const std::optional<Outcome> failed =
                readOnce(address, length, pass, *bytes, result, progress, stopAsked)) {
            result.outcome = *failed;
            // Stopped sets no reason and so leaves no note in the trace.
            if (!result.reason.isEmpty())
                traceNote(QStringLiteral("range read: ") + result.reason);
            return result;
        }
    }
    // The three-iterator form needs the second read to be at least as long as the first; both have
    // been cut to the same length by readOnce.
    const auto differs = std::mismatch(first.cbegin(), first.cend(), second.cbegin());
    if (differs.first != first.cend()) {
        result.outcome = Outcome::Disagreed;
        result.firstDifference = differs.first - first.cbegin();
        return result;
    }
    result.outcome = Outcome::Agreed;
    result.bytes = std::move(first);
    return result;
}

RangeReader::Result RangeReader::read(std::uint32_t address, std::uint32_t length,
                                      const Progress& progress, const StopAsked& stopAsked)
{
    Result result;
    QByteArray bytes;
    if (const std::optional<Outcome> failed =
            readOnce(address, length, 0, bytes, result, progress, stopAsked)) {
        result.outcome = *failed;
        if (!result.reason.isEmpty())
            traceNote(QStringLiteral("range read: ") + result.reason);
        return result;
    }
    result.outcome = Outcome::Agreed;
    result.bytes = std::move(bytes);
    return result;
}

std::optional<RangeReader::Outcome>
RangeReader::readOnce(std::uint32_t address, std::uint32_t length, int pass, QByteArray& bytes,
                      Result& result, const Progress& progress, const StopAsked& stopAsked)
{
    const QString what = QStringLiteral("read %1 of 0x%2").arg(pass + 1).arg(hex4(address));
    const qint64 total = length;
    Span span{what, (total + qint64(kChunkSize) - 1) / qint64(kChunkSize), 0};
    bytes.clear();
    bytes.reserve(static_cast<qsizetype>(span.replies * qint64(kChunkSize)));
    progress(pass, 0, total);
    for (std::uint32_t offset = 0; offset < length; offset += BlockBytes) {
        const std::uint32_t block = std::min(BlockBytes, length - offset);
        if (const std::optional<Outcome> failed =
                readBlock(address + offset, block, span, bytes, result, stopAsked))
            return failed;
        progress(pass, std::min<qint64>(bytes.size(), total), total);
    }
    bytes.truncate(static_cast<qsizetype>(total));
    if (stopAsked())
        return Outcome::Stopped;
    // Replies carry no address: a controller that answers a block with more
    // than were asked for has the next block take the surplus for its own,
    // and every reply after it lands one place off. The last block's surplus
    // is what shows it.
    if (const qint64 surplus = surplusReplies(result); surplus > 0) {
        result.reason = QStringLiteral("%1: %2%3 more replies came after the %4 asked for")
                            .arg(what)
                            .arg(surplus >= 64 ? QStringLiteral("at least ") : QString())
                            .arg(surplus)
                            .arg(span.replies);
        return Outcome::Surplus;
    }
    return std::nullopt;
}

qint64 RangeReader::surplusReplies(Result& result)
{
    // Counted up to what a handle keeps: a controller that never stops
    // sending must not keep the read from ending.
    constexpr qint64 MostCounted = 64;
    qint64 surplus = 0;
    Report reply{};
    for (ReportChannel* channel = m_channel(); channel && surplus < MostCounted;
         channel = m_channel()) {
        QString goneReason;
        if (readReply(*channel, reply, QuietGap, &result.passedOver, &goneReason) !=
            ReadOutcome::Data)
            break;
        ++surplus;
    }
    return surplus;
}

std::optional<RangeReader::Outcome> RangeReader::readBlock(std::uint32_t address,
                                                           std::uint32_t length, Span& span,
                                                           QByteArray& bytes, Result& result,
                                                           const StopAsked& stopAsked)
{
    if (stopAsked())
        return Outcome::Stopped;
    ReportChannel* channel = m_channel();
    if (!channel) {
        result.reason = span.what + QStringLiteral(": no controller");
        return Outcome::Gone;
    }
    // The synchronous channel queues every report from the moment it is
    // emptied; what came before this command (the identity reply, a late tail
    // of the block before) is no part of this block.
    channel->discardQueuedReports();
    if (m_sender.ReadData(address, length) != SendOutcome::Done) {
        result.reason = m_sender.lastFailure();
        return Outcome::Gone;
    }
    const qint64 replies = (qint64(length) + qint64(kChunkSize) - 1) / qint64(kChunkSize);
    Report reply{};
    // span.taken runs on across the blocks while taken starts again, so a failure on the second
    // block's first reply is reported as reply 33 of the whole read.
    for (qint64 taken = 0; taken < replies; ++taken, ++span.taken) {
        if (stopAsked())
            return Outcome::Stopped;
        // Looked up anew: an unplug or a stop may have come inside the last wait.
        channel = m_channel();
        const QString replyWhat = QStringLiteral("%1: reply %2 of %3")
                                      .arg(span.what)
                                      .arg(span.taken + 1)
                                      .arg(span.replies);
        if (!channel) {
            result.reason = replyWhat + QStringLiteral(": the controller was unplugged");
            return Outcome::Gone;
        }
        QString goneReason;
        // Own reports of the controller use up the same limit; it starts anew only with the next
        // reply.
        switch (readReply(*channel, reply, m_replyLimit, &result.passedOver, &goneReason)) {
        case ReadOutcome::Data:
            break;
        case ReadOutcome::TimedOut:
            result.reason =
                replyWhat + QStringLiteral(": none within %1 ms").arg(m_replyLimit.count());
            return Outcome::NoReply;
        case ReadOutcome::DeviceGone:
            result.reason = replyWhat + QStringLiteral(": ") + goneReason;
            return Outcome::Gone;
        }
        const auto data = inputData(reply);
        bytes.append(reinterpret_cast<const char*>(data.data()),
                     static_cast<qsizetype>(data.size()));
    }
    return std::nullopt;
}

} // namespace qxt
