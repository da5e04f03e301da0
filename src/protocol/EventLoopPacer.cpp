#include "protocol/EventLoopPacer.h"

#include "common/LocalWait.h"

#include <thread>

namespace qxt {

namespace {
// Qt rounds every timer wait up to a whole millisecond, counted from whenever
// the event loop last woke. With other events about (a reader thread, a
// repaint, any other timer) a timer armed for the deadline therefore fires up
// to a millisecond late, and the 2,040 pauses of a full write add that up to
// seconds. So the event loop waits until this much before the deadline, and
// a plain sleep, too short to keep events noticeably waiting, takes the rest.
constexpr std::chrono::milliseconds SleptTail{1};
} // namespace

void EventLoopPacer::pause(std::chrono::milliseconds minimum, Input input)
{
    const auto deadline = std::chrono::steady_clock::now() + minimum;
    if (minimum > SleptTail) {
        waitUntil([] { return false; }, minimum - SleptTail,
                  input == Input::Defer ? QEventLoop::ExcludeUserInputEvents
                                        : QEventLoop::AllEvents);
    }
    std::this_thread::sleep_until(deadline);
}

} // namespace qxt
