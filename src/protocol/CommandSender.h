#pragma once

#include "protocol/Pacer.h"
#include "protocol/Report.h"
#include "protocol/ReportChannel.h"

#include <QString>
#include <QtGlobal>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace qxt {

enum class SendOutcome
{
    Done,       // every report went out (and the awaited reply came)
    NoDevice,   // no controller checked out: nothing was sent
    DeviceGone, // the controller went away part-way; sending stopped there
    TimedOut    // the controller did not answer within the limit
};

// Receives the write's progress: bytes sent of the bytes asked for, 0 once
// before the first data report, then after each one (32, 64, ...; the last
// value may exceed the total). A write paced on a writer's thread tells it
// at each whole percent of the total instead, and at its end.
class ProgressSink
{
public:
    virtual ~ProgressSink() = default;
    virtual void progressed(qint64 done, qint64 total) = 0;
};

// The operations that put commands on the wire. The channel is looked up anew
// before every report, so a controller released in the middle (unplugged, or
// the window closing inside a pause) stops the sender at once.
class CommandSender
{
public:
    using ChannelSource = std::function<ReportChannel*()>;

    static constexpr std::chrono::milliseconds AckDelay{50};
    static constexpr std::chrono::milliseconds DataReportGap{20};
    static constexpr std::chrono::milliseconds ReadCommandGap{5};
    // The controller answers a write command when it is ready for the data; it
    // may erase first, so this wait is generous.
    static constexpr std::chrono::milliseconds AckLimit{5000};
    static constexpr std::chrono::milliseconds ReplyLimit{2000};
    // A write paced on a writer's thread wakes its sender at each percent;
    // this only bounds a wait that a lost wake-up would make endless.
    static constexpr std::chrono::milliseconds WriterSilenceLimit{1000};

    CommandSender(Pacer& pacer, ChannelSource channel);

    // One read command; the replies go to the data handler, not to the caller.
    // User input runs inside its waits only where `input` says so.
    SendOutcome ReadData(std::uint32_t address, std::uint32_t length,
                         Pacer::Input input = Pacer::Input::Defer);
    // One read command, then the oldest reply of the synchronous channel into
    // inputReport (the queue is not drained first: callers that need a fresh
    // reply drain it themselves). Other input reports are passed over. User
    // input runs inside the wait for the reply only where `input` says so.
    SendOutcome ReadData2(std::uint32_t address, std::uint32_t length, Report& inputReport,
                          Pacer::Input input = Pacer::Input::Defer);
    // The write command, the acknowledgement, then length/32 (rounded up) data
    // reports from image[address] on. inputReport receives the acknowledgement:
    // the first reply after the command, other input reports passed over.
    // User input runs inside every wait of the write, the acknowledgement's
    // too: a controller that erases first may take seconds to answer, and the
    // window must not stand still for it.
    SendOutcome WriteData(std::uint32_t address, std::uint32_t length,
                          std::span<const std::uint8_t> image, Report& inputReport,
                          ProgressSink* progress);
    // The pause between a write command and its acknowledgement.
    void Dly50ms();

    // Why the last operation that did not end Done failed, after what it was
    // doing, e.g. "acknowledgement of the write at 0x0100: no reply within
    // 5000 ms" or "data report for 0x0120: No such device".
    const QString& lastFailure() const { return m_failure; }

    // Input reports that the synchronous reads passed over as no reply.
    std::size_t passedOver() const { return m_passedOver; }
    // The time of the operations that these reports belong to.
    Pacer& pacer() const { return m_pacer; }
    // The controller the next report goes to, or null.
    ReportChannel* channel() const { return m_channel(); }

    // What is left of a write with `done` of `total` bytes sent, at its fixed
    // pace of one data report per DataReportGap, in whole seconds rounded up.
    static qint64 secondsLeft(qint64 done, qint64 total);

private:
    // The failure of `what`, with the reason the channel gives for its last
    // write, or with `reason`.
    SendOutcome failed(SendOutcome outcome, const QString& what, const ReportChannel* channel);
    SendOutcome failed(SendOutcome outcome, const QString& what, QString reason);
    SendOutcome readFailed(SendOutcome outcome, const QString& what,
                           std::chrono::milliseconds limit, const QString& goneReason);
    // One command report, in the channel's failure words when it did not go
    // out. Events run meanwhile where the data reports leave from a writer
    // thread (user input as `input` says): the channel may be gone after.
    bool sendCommand(ReportChannel& channel, const Report& report, Pacer::Input input,
                     QString& reason);
    SendOutcome sendDataReports(std::uint32_t address, std::uint32_t length,
                                std::span<const std::uint8_t> image, ProgressSink* progress);
    SendOutcome sendThroughWriter(std::shared_ptr<ReportSink> sink, std::uint32_t address,
                                  std::uint32_t length, std::span<const std::uint8_t> image,
                                  ProgressSink* progress);

    Pacer& m_pacer;
    ChannelSource m_channel;
    std::size_t m_passedOver = 0;
    QString m_failure;
};

} // namespace qxt
