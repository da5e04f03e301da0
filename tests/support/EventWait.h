#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>

#include <functional>

namespace qxt::test {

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

// Lets queued work run for a while (e.g. to show that nothing else happens).
inline void settle(int ms = 100)
{
    waitFor([] { return false; }, ms);
}

} // namespace qxt::test
