#include "protocol/EventLoopPacer.h"

#include "protocol/PauseLoop.h"

#include <atomic>
#include <cstdint>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace qxt {

namespace {
// Linux lets a poll or a sleep overrun by the thread's timer slack, 50 µs by
// default, on top of the wake-up itself; over a full write that alone is
// 0.25 % of the time. The timerfd that ends a pause has no slack, but the
// portable loop's timer and sleep have, and so have the other timers that
// share the pacing thread's loop. A pacing thread's timers may as well be
// punctual. The one place that sets it, for every thread that paces.
void tightenTimerSlack()
{
#if defined(__linux__)
    static thread_local const bool tightened = prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
    (void)tightened;
#endif
}
// A number no other thread of the process gets, ever: a thread's id is
// handed to a new thread once it has ended, and a loop made on the old one
// must never run on the new one.
std::uint64_t threadSerial()
{
    static std::atomic<std::uint64_t> issued{0};
    static thread_local const std::uint64_t serial = ++issued;
    return serial;
}
} // namespace

EventLoopPacer::EventLoopPacer(Events events) : m_events(events) {}
EventLoopPacer::~EventLoopPacer() = default;

void EventLoopPacer::pause(std::chrono::milliseconds minimum, Input input)
{
    tightenTimerSlack();
    const Clock::time_point deadline = Clock::now() + minimum;
    const QEventLoop::ProcessEventsFlags flags =
        input == Input::Defer ? QEventLoop::ExcludeUserInputEvents : QEventLoop::AllEvents;
    if (!m_loop) {
        m_loop = makeLoop();
        m_loopThread = threadSerial();
    }
    if (m_loopThread == threadSerial() && !m_loop->busy())
        m_loop->pauseUntil(deadline, flags);
    else
        makeLoop()->pauseUntil(deadline, flags);
}

std::unique_ptr<PauseLoop> EventLoopPacer::makeLoop() const
{
    return m_events == Events::AfterPause ? makeSleepingPauseLoop() : makePauseLoop();
}

} // namespace qxt
