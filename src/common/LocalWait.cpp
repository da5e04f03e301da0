#include "common/LocalWait.h"

#include <QElapsedTimer>
#include <QTimer>

namespace qxt {

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
               QEventLoop::ProcessEventsFlags flags, Waker* waker)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (done())
            return true;
        const qint64 remaining = limit.count() - clock.elapsed();
        if (remaining <= 0)
            return done();
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        if (waker)
            QObject::connect(waker, &Waker::woken, &loop, &QEventLoop::quit);
        timer.start(static_cast<int>(remaining));
        // A loop refuses to run once the application is quitting; waiting on
        // would only spin until the deadline, and nothing may be sent then anyway.
        if (loop.exec(flags) < 0)
            return done();
    }
}

} // namespace qxt
