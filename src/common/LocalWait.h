#pragma once

#include <QEventLoop>
#include <QObject>

#include <chrono>
#include <functional>

namespace qxt {

// Lets code on the waiting thread cut a LocalWait short, e.g. when a reader
// thread has queued a report. Lives on the waiting thread; wake() is called
// there.
class Waker : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    void wake() { emit woken(); }

signals:
    void woken();
};

// Waits on the calling thread without spinning: runs a local event loop with a
// precise timer until done() holds or `limit` has passed on a monotonic clock.
// Timers fire no sooner than asked only in theory, so the deadline is checked
// against the clock and the wait resumes when a timer fired early. Each call
// uses its own timer, so waits may nest (an event handler inside one wait may
// start another) without disturbing each other. Returns done().
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
               QEventLoop::ProcessEventsFlags flags, Waker* waker = nullptr);

} // namespace qxt
