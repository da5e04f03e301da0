#include "protocol/CommandSender.h"

#include "protocol/Reply.h"

#include <algorithm>

namespace qxt {

namespace {
SendOutcome outcomeOf(ReadOutcome read)
{
    switch (read) {
    case ReadOutcome::Data:
        return SendOutcome::Done;
    case ReadOutcome::TimedOut:
        return SendOutcome::TimedOut;
    case ReadOutcome::DeviceGone:
        break;
    }
    return SendOutcome::DeviceGone;
}
} // namespace

CommandSender::CommandSender(Pacer& pacer, ChannelSource channel)
    : m_pacer(pacer), m_channel(std::move(channel))
{
}

qint64 CommandSender::secondsLeft(qint64 done, qint64 total)
{
    const qint64 chunk = kChunkSize;
    const qint64 reportsLeft = (std::max<qint64>(total - done, 0) + chunk - 1) / chunk;
    return (reportsLeft * DataReportGap.count() + 999) / 1000;
}

void CommandSender::Dly50ms()
{
    m_pacer.pause(AckDelay, Pacer::Input::Process);
}

SendOutcome CommandSender::ReadData(std::uint32_t address, std::uint32_t length)
{
    ReportChannel* channel = m_channel();
    if (!channel)
        return SendOutcome::NoDevice;
    if (!channel->writeReport(makeCommandReport(Command::Read, address, length)))
        return SendOutcome::DeviceGone;
    m_pacer.pause(ReadCommandGap, Pacer::Input::Defer);
    return SendOutcome::Done;
}

SendOutcome CommandSender::ReadData2(std::uint32_t address, std::uint32_t length,
                                     Report& inputReport)
{
    ReportChannel* channel = m_channel();
    if (!channel)
        return SendOutcome::NoDevice;
    if (!channel->writeReport(makeCommandReport(Command::Read, address, length)))
        return SendOutcome::DeviceGone;
    return outcomeOf(readReply(m_pacer, *channel, inputReport, ReplyLimit, &m_passedOver));
}

SendOutcome CommandSender::WriteData(std::uint32_t address, std::uint32_t length,
                                     std::span<const std::uint8_t> image, Report& inputReport,
                                     ProgressSink* progress)
{
    ReportChannel* channel = m_channel();
    if (!channel)
        return SendOutcome::NoDevice;

    // Command, then the acknowledgement no sooner than AckDelay after it.
    if (!channel->writeReport(makeCommandReport(Command::Write, address, length)))
        return SendOutcome::DeviceGone;
    Dly50ms();
    channel = m_channel();
    if (!channel)
        return SendOutcome::DeviceGone;
    if (const SendOutcome ack =
            outcomeOf(readReply(m_pacer, *channel, inputReport, AckLimit, &m_passedOver));
        ack != SendOutcome::Done)
        return ack;

    // Data reports, each followed by at least DataReportGap.
    if (progress)
        progress->progressed(0, length);
    std::uint32_t sent = 0;
    std::size_t source = address;
    while (sent < length) {
        channel = m_channel();
        if (!channel || !channel->writeReport(makeDataReport(image, source)))
            return SendOutcome::DeviceGone;
        source += kChunkSize;
        sent += kChunkSize;
        m_pacer.pause(DataReportGap, Pacer::Input::Process);
        if (progress)
            progress->progressed(sent, length);
    }
    return SendOutcome::Done;
}

} // namespace qxt
