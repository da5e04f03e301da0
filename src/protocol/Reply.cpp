#include "protocol/Reply.h"

#include <algorithm>

namespace qxt {

namespace {
template <typename Now>
ReadOutcome readReplyBy(Now now, ReportChannel& channel, Report& reply,
                        std::chrono::milliseconds limit, std::size_t* passedOver,
                        QString* goneReason, Pacer::Input input)
{
    const Pacer::Clock::time_point deadline = now() + limit;
    for (;;) {
        // Rounded up, so that a read never asks for less than is left.
        const auto left = std::max(std::chrono::milliseconds{0},
                                   std::chrono::ceil<std::chrono::milliseconds>(deadline - now()));
        ReadDetails details;
        const ReadOutcome outcome = channel.readReport(reply, left, details, input);
        if (outcome == ReadOutcome::DeviceGone && goneReason)
            *goneReason = details.goneReason.isEmpty() ? QStringLiteral("the controller is gone")
                                                       : details.goneReason;
        if (outcome != ReadOutcome::Data)
            return outcome;
        if (isReply(reply[0], details.size))
            return outcome;
        if (passedOver)
            ++*passedOver;
        if (now() >= deadline)
            return ReadOutcome::TimedOut;
    }
}
} // namespace

ReadOutcome readReply(const Pacer& pacer, ReportChannel& channel, Report& reply,
                      std::chrono::milliseconds limit, std::size_t* passedOver, QString* goneReason,
                      Pacer::Input input)
{
    return readReplyBy([&pacer] { return pacer.now(); }, channel, reply, limit, passedOver,
                       goneReason, input);
}

ReadOutcome readReply(ReportChannel& channel, Report& reply, std::chrono::milliseconds limit,
                      std::size_t* passedOver, QString* goneReason)
{
    return readReplyBy([] { return Pacer::Clock::now(); }, channel, reply, limit, passedOver,
                       goneReason, Pacer::Input::Defer);
}

} // namespace qxt
