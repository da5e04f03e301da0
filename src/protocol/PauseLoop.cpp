#include "protocol/PauseLoop.h"

#include "protocol/WakeLead.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <thread>

namespace qxt {

namespace {
class PortablePauseLoop final : public PauseLoop
{
public:
    PortablePauseLoop()
    {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, &m_loop, &QEventLoop::quit);
    }

protected:
    void run(Clock::time_point deadline, QEventLoop::ProcessEventsFlags flags) override
    {
        // At least one pass, so that the events queued before a short pause
        // still run inside it.
        do {
            const auto early =
                std::chrono::floor<std::chrono::milliseconds>(deadline - SleptTail - Clock::now());
            m_timer.start(std::max(early, std::chrono::milliseconds{0}));
            const int code = m_loop.exec(flags);
            m_timer.stop();
            if (code < 0)
                return;
        } while (deadline - Clock::now() > SleptTail);
    }

private:
    static constexpr std::chrono::milliseconds SleptTail{1};

    QEventLoop m_loop;
    QTimer m_timer;
};

class SleepingPauseLoop final : public PauseLoop
{
protected:
    void run(Clock::time_point deadline, QEventLoop::ProcessEventsFlags flags) override
    {
        // A pause shorter than the lead learns nothing of the wake-up's
        // lateness.
        const Clock::time_point wakeAt = deadline - m_lead.lead();
        const bool learning = wakeAt > Clock::now();
        if (learning)
            std::this_thread::sleep_until(wakeAt);
        // Unlike a loop's exec(), this runs even on a thread told to quit:
        // what came during the pause (a stop, an unplug) must be seen before
        // the next report goes out.
        QCoreApplication::processEvents(flags);
        // The events' time is part of the lateness: the lead covers both, so
        // that a pause ends about on time rather than late by its events.
        if (learning)
            m_lead.record(Clock::now() - wakeAt);
    }

private:
    WakeLead m_lead;
};
} // namespace

void PauseLoop::pauseUntil(Clock::time_point deadline, QEventLoop::ProcessEventsFlags flags)
{
    m_busy = true;
    run(deadline, flags);
    m_busy = false;
    std::this_thread::sleep_until(deadline);
}

std::unique_ptr<PauseLoop> makePortablePauseLoop()
{
    return std::make_unique<PortablePauseLoop>();
}

std::unique_ptr<PauseLoop> makeSleepingPauseLoop()
{
    return std::make_unique<SleepingPauseLoop>();
}

} // namespace qxt
