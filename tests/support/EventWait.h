#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>

#include <chrono>
#include <functional>

namespace qxt::test {

// Generous on purpose: a loaded CI machine may take long to schedule a
// reader thread, and a passing test never waits this long.
inline constexpr std::chrono::milliseconds kPatience{10000};

// Processes events until the condition holds or the limit passes; generous
// limits keep tests steady on a loaded machine. Returns the condition.
inline bool waitFor(const std::function<bool()>& condition, int limitMs = 10000)
{
    QDeadlineTimer deadline(limitMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

inline bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit)
{
    return waitFor(condition, static_cast<int>(limit.count()));
}

// Lets queued work run for a while (e.g. to show that nothing else happens).
inline void settle(int ms = 100)
{
    waitFor([] { return false; }, ms);
}

} // namespace qxt::test
