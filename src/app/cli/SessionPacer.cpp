/*
 * Waits at least the given time, first in an event loop and then asleep for the remainder.
 */
#include "app/cli/SessionPacer.h"

#include "common/LocalWait.h"

#include <thread>

namespace qxt::cli {

void SessionPacer::pause(std::chrono::milliseconds minimum, Input input)
{
    // Taken before the loop, so that a late loop shortens the sleep instead of lengthening the
    // pause: of 10 ms the loop gets 7, and if it ends at 8 the sleep lasts 2. Pauses of 3 ms or
    // less handle no events.
    const auto deadline = std::chrono::steady_clock::now() + minimum;
    const QEventLoop::ProcessEventsFlags flags =
        input == Input::Defer ? QEventLoop::ExcludeUserInputEvents : QEventLoop::AllEvents;
    if (minimum > SleptTail)
        waitUntil([] { return false; }, minimum - SleptTail, flags);
    std::this_thread::sleep_until(deadline);
}

} // namespace qxt::cli
