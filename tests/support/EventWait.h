#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>

#include <chrono>
#include <functional>

namespace qxt::test {

// The one limit for anything a test waits for. A full flash with the fast
// pacer takes well under a second and a reader thread hands a report over in
// milliseconds; this is for a loaded CI machine (or one under the sanitizers)
// that is slow to schedule a thread, never a bound a passing test comes near.
inline constexpr std::chrono::milliseconds kPatience{30000};

// Processes events until the condition holds or the limit passes. Returns
// the condition.
inline bool waitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds limit = kPatience)
{
    QDeadlineTimer deadline(limit);
    while (!condition()) {
        if (deadline.hasExpired())
            return condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

inline bool waitFor(const std::function<bool()>& condition, int limitMs)
{
    return waitFor(condition, std::chrono::milliseconds(limitMs));
}

// Lets queued work run for a while (e.g. to show that nothing else happens).
inline void settle(std::chrono::milliseconds span)
{
    waitFor([] { return false; }, span);
}

inline void settle(int ms = 100)
{
    settle(std::chrono::milliseconds(ms));
}

} // namespace qxt::test
