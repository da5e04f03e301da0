#include "protocol/CommandSender.h"

#include "common/HexText.h"
#include "common/LocalWait.h"
#include "protocol/PacedWriter.h"
#include "protocol/Reply.h"

#include <QMetaObject>
#include <QString>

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
QString hexAddress(std::uint32_t address)
{
    return QStringLiteral("0x") + hex4(address);
}
} // namespace

SendOutcome CommandSender::failed(SendOutcome outcome, const QString& what,
                                  const ReportChannel* channel)
{
    // Only right after a write: no event has run since, so the channel lives.
    return failed(outcome, what,
                  channel ? channel->failureReason() : QStringLiteral("no controller"));
}

// The stored text is not cleared by a later success, so it means something only after an operation
// that did not end Done.
SendOutcome CommandSender::failed(SendOutcome outcome, const QString& what, QString reason)
{
    if (reason.isEmpty())
        reason = QStringLiteral("the controller is gone");
    m_failure = what + QStringLiteral(": ") + reason;
    return outcome;
}

SendOutcome CommandSender::readFailed(SendOutcome outcome, const QString& what,
                                      std::chrono::milliseconds limit, const QString& goneReason)
{
    return failed(outcome, what,
                  outcome == SendOutcome::TimedOut
                      ? QStringLiteral("no reply within %1 ms").arg(limit.count())
                      : goneReason);
}

// The pacer is kept by reference and must outlive the sender.
CommandSender::CommandSender(Pacer& pacer, ChannelSource channel)
    : m_pacer(pacer), m_channel(std::move(channel))
{
}

qint64 CommandSender::secondsLeft(qint64 done, qint64 total)
{
    const qint64 chunk = kChunkSize;
    // Rounds up twice, to whole reports and then to whole seconds: 65,280 bytes are 2,040 reports
    // of 32 bytes, 40,800 ms, so 41 s. The last report may carry done past total, hence the floor
    // at 0.
    const qint64 reportsLeft = (std::max<qint64>(total - done, 0) + chunk - 1) / chunk;
    return (reportsLeft * DataReportGap.count() + 999) / 1000;
}

void CommandSender::Dly50ms()
{
    m_pacer.pause(AckDelay, Pacer::Input::Process);
}

bool CommandSender::sendCommand(ReportChannel& channel, const Report& report, Pacer::Input input,
                                QString& reason)
{
    std::shared_ptr<ReportSink> sink =
        m_pacer.writesFromAWriterThread() ? channel.concurrentSink() : nullptr;
    if (!sink) {
        if (channel.writeReport(report))
            return true;
        // Right after the write: no event has run since, so the channel lives.
        reason = channel.failureReason();
        return false;
    }
    // On a thread of its own, as the data reports go: a busy endpoint holds
    // a write call up to the kernel's USB time limit (5 s), and this thread
    // runs its events meanwhile instead of standing still.
    bool sent = false;
    m_pacer.runOnAThreadOfItsOwn([&] { sent = sink->send(report, reason); }, input);
    return sent;
}

SendOutcome CommandSender::ReadData(std::uint32_t address, std::uint32_t length, Pacer::Input input)
{
    const QString what = QStringLiteral("read command for %1").arg(hexAddress(address));
    ReportChannel* channel = m_channel();
    if (!channel)
        return failed(SendOutcome::NoDevice, what, channel);
    if (QString reason;
        !sendCommand(*channel, makeCommandReport(Command::Read, address, length), input, reason))
        return failed(SendOutcome::DeviceGone, what, reason);
    m_pacer.pause(ReadCommandGap, input);
    return SendOutcome::Done;
}

SendOutcome CommandSender::ReadData2(std::uint32_t address, std::uint32_t length,
                                     Report& inputReport, Pacer::Input input)
{
    const QString what = QStringLiteral("read command for %1").arg(hexAddress(address));
    ReportChannel* channel = m_channel();
    if (!channel)
        return failed(SendOutcome::NoDevice, what, channel);
    if (QString reason;
        !sendCommand(*channel, makeCommandReport(Command::Read, address, length), input, reason))
        return failed(SendOutcome::DeviceGone, what, reason);
    // Events may have run while the command went out.
    channel = m_channel();
    if (!channel)
        return failed(SendOutcome::DeviceGone, what,
                      QStringLiteral("the controller was unplugged"));
    QString goneReason;
    const SendOutcome reply = outcomeOf(
        readReply(m_pacer, *channel, inputReport, ReplyLimit, &m_passedOver, &goneReason, input));
    if (reply != SendOutcome::Done)
        return readFailed(reply, QStringLiteral("reply to the read at %1").arg(hexAddress(address)),
                          ReplyLimit, goneReason);
    return reply;
}

SendOutcome CommandSender::WriteData(std::uint32_t address, std::uint32_t length,
                                     std::span<const std::uint8_t> image, Report& inputReport,
                                     ProgressSink* progress)
{
    const QString what = QStringLiteral("write command for %1").arg(hexAddress(address));
    ReportChannel* channel = m_channel();
    if (!channel)
        return failed(SendOutcome::NoDevice, what, channel);

    // Command, then the acknowledgement no sooner than AckDelay after it.
    // Whatever came before the command (the rest of a failed read-back, a
    // report nobody asked for) would be taken for the acknowledgement, and
    // the data would go before the controller is ready.
    channel->discardQueuedReports();
    if (QString reason; !sendCommand(*channel, makeCommandReport(Command::Write, address, length),
                                     Pacer::Input::Process, reason))
        return failed(SendOutcome::DeviceGone, what, reason);
    Dly50ms();
    const QString ackWhat =
        QStringLiteral("acknowledgement of the write at %1").arg(hexAddress(address));
    channel = m_channel();
    if (!channel)
        return failed(SendOutcome::DeviceGone, ackWhat,
                      QStringLiteral("the controller was unplugged"));
    QString goneReason;
    if (const SendOutcome ack =
            outcomeOf(readReply(m_pacer, *channel, inputReport, AckLimit, &m_passedOver,
                                &goneReason, Pacer::Input::Process));
        ack != SendOutcome::Done)
        return readFailed(ack, ackWhat, AckLimit, goneReason);

    // Data reports, each followed by at least DataReportGap.
    if (progress)
        progress->progressed(0, length);
    if (m_pacer.writesFromAWriterThread() && length > 0)
        if (std::shared_ptr<ReportSink> sink = channel->concurrentSink())
            return sendThroughWriter(std::move(sink), address, length, image, progress);
    return sendDataReports(address, length, image, progress);
}

SendOutcome CommandSender::sendDataReports(std::uint32_t address, std::uint32_t length,
                                           std::span<const std::uint8_t> image,
                                           ProgressSink* progress)
{
    std::uint32_t sent = 0;
    // The image is indexed by device address, so the first data byte is image[address], not
    // image[0].
    std::size_t source = address;
    // Counts in whole chunks, so a length of 100 takes four reports and the last progress reads
    // 128 of 100.
    while (sent < length) {
        ReportChannel* channel = m_channel();
        if (!channel || !channel->writeReport(makeDataReport(image, source)))
            return failed(SendOutcome::DeviceGone,
                          QStringLiteral("data report for %1")
                              .arg(hexAddress(static_cast<std::uint32_t>(source))),
                          channel);
        source += kChunkSize;
        sent += kChunkSize;
        // The gap follows the last report too, so whatever the caller sends next keeps its
        // distance. An unplug handled in here is noticed by the lookup at the top of the next
        // round.
        m_pacer.pause(DataReportGap, Pacer::Input::Process);
        if (progress)
            progress->progressed(sent, length);
    }
    return SendOutcome::Done;
}

SendOutcome CommandSender::sendThroughWriter(std::shared_ptr<ReportSink> sink,
                                             std::uint32_t address, std::uint32_t length,
                                             std::span<const std::uint8_t> image,
                                             ProgressSink* progress)
{
    // The writer's thread ends the write; this one runs its events (a stop,
    // an unplug) meanwhile, and the user's clicks, keys and close box as in
    // the pauses of a write paced here: the reports leave from the writer's
    // thread, so nothing they do holds one up. A release closes the sink, and
    // with it the write, before the next report. The write is cancelled, its
    // thread joined, as it goes out of scope, before the waker its news wakes.
    Waker waker;
    const auto write = std::make_unique<PacedWriter>(PacedWriter::Request{
        std::move(sink), image, address, length, DataReportGap,
        [&waker] { QMetaObject::invokeMethod(&waker, &Waker::wake, Qt::QueuedConnection); }});
    std::uint32_t told = 0;
    for (;;) {
        const Pacer::Clock::time_point began = m_pacer.now();
        const auto news = [&] { return write->ended() || write->told() != told; };
        // Back early with nothing new: the thread's loop refuses to run, as
        // it does once the application quits. The write is seen through as
        // a pause would sleep out its rest.
        if (!m_pacer.wait(news, WriterSilenceLimit, &waker, Pacer::Input::Process) &&
            m_pacer.now() - began < WriterSilenceLimit)
            write->awaitNews(told, WriterSilenceLimit);
        const bool ended = write->ended();
        if (ended && write->failed())
            return failed(SendOutcome::DeviceGone,
                          QStringLiteral("data report for %1")
                              .arg(hexAddress(static_cast<std::uint32_t>(write->failedAt()))),
                          write->failure());
        // Read after ended(): an ended write's last news is in, so the end
        // is always told.
        const std::uint32_t now = write->told();
        if (progress && now != told)
            progress->progressed(now, length);
        told = now;
        if (ended)
            return SendOutcome::Done;
    }
}

} // namespace qxt
