#pragma once

#include <QEventLoop>

#include <chrono>
#include <memory>

namespace qxt {

// A local event loop and the one timer that ends it, kept for pause after
// pause. A pause runs events until an absolute deadline on the monotonic
// clock (steady_clock) and never returns before it, not even when the loop
// refuses to run because the application or the thread is quitting (it then
// sleeps out the rest).
//
// A loop runs one pause at a time: a pause that begins inside another (an
// event handler that runs inside the first one paces too) needs a loop of its
// own, and busy() tells. The loop lives on the thread that made it and is
// used and destroyed there only.
class PauseLoop
{
public:
    using Clock = std::chrono::steady_clock;

    PauseLoop() = default;
    PauseLoop(const PauseLoop&) = delete;
    PauseLoop& operator=(const PauseLoop&) = delete;
    virtual ~PauseLoop() = default;

    bool busy() const { return m_busy; }
    void pauseUntil(Clock::time_point deadline, QEventLoop::ProcessEventsFlags flags);

protected:
    // Runs the loop until the deadline has passed, or until it refuses to run.
    virtual void run(Clock::time_point deadline, QEventLoop::ProcessEventsFlags flags) = 0;

private:
    bool m_busy = false;
};

// The platform's most punctual loop: on Linux one that a timerfd wakes once
// per pause, just in time for the deadline; elsewhere, or when no timerfd can
// be had, the portable one.
std::unique_ptr<PauseLoop> makePauseLoop();

// Qt's precise timer, on every platform. It counts whole milliseconds and may
// fire up to one late, so it is set a millisecond short of the deadline and
// the rest is slept: two wake-ups per pause.
std::unique_ptr<PauseLoop> makePortablePauseLoop();

// For a thread that nobody watches and whose events are notices that keep
// until a pause is over (a session of the command line): it sleeps through
// the pause and then runs, once, the events that came meanwhile together
// with those queued before it. An event loop costs its thread a poll and a
// wake-up of its own to quit at every pause, which over the 2,040 pauses of
// a full write is most of what pacing a controller costs; this costs one
// wake-up. It wakes ahead of the deadline by the wake-up's own lateness and
// the time its events take, as the timerfd loop does (see WakeLead.h), and
// sleeps out the rest when that was too soon. An event that comes within
// that lead of the deadline waits for the next pause.
std::unique_ptr<PauseLoop> makeSleepingPauseLoop();

} // namespace qxt
