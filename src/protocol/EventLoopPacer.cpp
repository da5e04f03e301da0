#include "protocol/EventLoopPacer.h"

#include "common/LocalWait.h"

namespace qxt {

void EventLoopPacer::pause(std::chrono::milliseconds minimum, Input input)
{
    waitUntil([] { return false; }, minimum,
              input == Input::Defer ? QEventLoop::ExcludeUserInputEvents : QEventLoop::AllEvents);
}

} // namespace qxt
