#include "protocol/EventLoopPacer.h"

#include "common/PromptWakeUp.h"
#include "protocol/PauseLoop.h"

#include <atomic>
#include <cstdint>

namespace qxt {

namespace {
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

EventLoopPacer::EventLoopPacer(Events events, PacedWriter* writer)
    : m_events(events), m_writer(writer)
{
}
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
