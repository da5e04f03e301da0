#include "protocol/EventLoopPacer.h"

#include "common/LocalWait.h"

#include <thread>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace qxt {

namespace {
// Linux lets a sleep overrun by the thread's timer slack, 50 µs by default,
// on top of the wake-up itself; over a full write that alone is 0.25 % of the
// time. A pacing thread's timers may as well be punctual. The one place that
// sets it, for every thread that paces.
void tightenTimerSlack()
{
#if defined(__linux__)
    static thread_local const bool tightened = prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
    (void)tightened;
#endif
}
} // namespace

void EventLoopPacer::pause(std::chrono::milliseconds minimum, Input input)
{
    tightenTimerSlack();
    const auto deadline = std::chrono::steady_clock::now() + minimum;
    if (minimum > m_sleptTail) {
        waitUntil([] { return false; }, minimum - m_sleptTail,
                  input == Input::Defer ? QEventLoop::ExcludeUserInputEvents
                                        : QEventLoop::AllEvents);
    }
    std::this_thread::sleep_until(deadline);
}

} // namespace qxt
