#include "protocol/Reply.h"

#include <QDeadlineTimer>

namespace qxt {

ReadOutcome readReply(ReportChannel& channel, Report& reply, std::chrono::milliseconds limit,
                      std::size_t* passedOver)
{
    const QDeadlineTimer deadline(limit, Qt::PreciseTimer);
    for (;;) {
        const auto left = std::chrono::milliseconds(deadline.remainingTime());
        std::size_t size = 0;
        const ReadOutcome outcome = channel.readReport(reply, left, size);
        if (outcome != ReadOutcome::Data)
            return outcome;
        if (isReply(reply[0], size))
            return outcome;
        if (passedOver)
            ++*passedOver;
        if (deadline.hasExpired())
            return ReadOutcome::TimedOut;
    }
}

} // namespace qxt
