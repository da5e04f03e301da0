/*
 * Runs events for a minimum time, then sleeps out any remainder.
 */
#include "protocol/EventLoopPacer.h"

#include "common/LocalWait.h"

#include <thread>

namespace qxt {

void EventLoopPacer::pause(std::chrono::milliseconds minimum, Input input)
{
    // Taken before the wait, so time spent in event handlers counts.
    const Clock::time_point deadline = Clock::now() + minimum;
    waitUntil([] { return false; }, minimum,
              input == Input::Defer ? QEventLoop::ExcludeUserInputEvents : QEventLoop::AllEvents);
    std::this_thread::sleep_until(deadline);
}

} // namespace qxt
