#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace qxt {

class Waker;

// The time of the senders and the flash procedure: their pauses, the clock
// their time limits are counted on, and the waits that end at those limits.
// A real pacer returns from a pause no sooner than `minimum` after the call,
// measured on a monotonic clock, and processes events meanwhile through the
// event loop (never by spinning). Test pacers may return sooner, or keep a
// clock of their own that only their waits move on.
//
// Only pause() must be given; the rest is the real clock and Qt's event loop,
// so a pacer that only shortens pauses keeps the real time limits.
class Pacer
{
public:
    using Clock = std::chrono::steady_clock;

    enum class Input
    {
        Process, // user input (clicks, keys) may run inside the pause
        Defer    // user input stays queued until after the pause
    };

    // A one-shot time limit on the pacer's clock. Its callback runs from the
    // event loop of the thread that made it, once the limit has passed since
    // the last arm(), unless disarm() or another arm() came first. It never
    // runs after the alarm is destroyed.
    class Alarm
    {
    public:
        virtual ~Alarm() = default;
        virtual void arm(std::chrono::milliseconds limit) = 0;
        virtual void disarm() = 0;
    };

    virtual ~Pacer() = default;
    virtual void pause(std::chrono::milliseconds minimum, Input input) = 0;

    // Only differences between two readings mean anything. Real: the
    // monotonic clock.
    virtual Clock::time_point now() const;
    // Real: a precise single-shot timer (Qt's default coarse ones may fire
    // early).
    virtual std::unique_ptr<Alarm> makeAlarm(std::function<void()> expired);
    // Runs events until done() holds or `limit` has passed; a wake of
    // `waker` has done() looked at again at once. User input runs inside it
    // only where `input` says so, as in a pause. Returns done(). Real: a
    // local event loop with a precise timer (see waitUntil in LocalWait.h).
    // Not called waitUntil: a member of that name would hide the free one
    // from every pacer that calls it.
    virtual bool wait(const std::function<bool()>& done, std::chrono::milliseconds limit,
                      Waker* waker = nullptr, Input input = Input::Defer);
    // Runs `work` on a thread of its own and returns once it has ended,
    // however long that takes, for a call that may block (a write call that
    // a busy endpoint holds, a disk's fsync): this thread runs its events
    // meanwhile, in wait(), user input where `input` says so. A loop that
    // refuses to run (the application quitting) leaves the join to wait,
    // without events but without spinning either.
    void runOnAThreadOfItsOwn(const std::function<void()>& work, Input input);
    // Where a write's data reports leave from: false, the sender's thread,
    // with pause() after each (test pacers shorten or watch those pauses);
    // true, a writer thread of the write's own, paced there on the monotonic
    // clock, while this thread only waits for its news (see PacedWriter.h).
    virtual bool writesFromAWriterThread() const { return false; }
};

} // namespace qxt
