#include "protocol/EventLoopPacer.h"

#include "common/LocalWait.h"

#include <thread>

#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace qxt {

namespace {
// Qt rounds every timer wait up to a whole millisecond, counted from whenever
// the event loop last woke. With other events about (a reader thread, a
// repaint, any other timer) a timer armed for the deadline therefore fires up
// to a millisecond late, and the 2,040 pauses of a full write add that up to
// seconds. So the event loop waits until this much before the deadline, and
// a plain sleep, too short to keep events noticeably waiting, takes the rest.
constexpr std::chrono::milliseconds SleptTail{1};

// Linux lets a sleep overrun by the thread's timer slack, 50 µs by default,
// on top of the wake-up itself; over a full write that alone is 0.25 % of the
// time. The UI thread's timers may as well be punctual.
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
    if (minimum > SleptTail) {
        waitUntil([] { return false; }, minimum - SleptTail,
                  input == Input::Defer ? QEventLoop::ExcludeUserInputEvents
                                        : QEventLoop::AllEvents);
    }
    std::this_thread::sleep_until(deadline);
}

} // namespace qxt
