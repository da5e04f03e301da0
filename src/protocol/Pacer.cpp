#include "protocol/Pacer.h"

#include "common/LocalWait.h"

#include <QMetaObject>
#include <QTimer>

#include <atomic>
#include <thread>

namespace qxt {

namespace {
class TimerAlarm final : public Pacer::Alarm
{
public:
    explicit TimerAlarm(std::function<void()> expired) : m_expired(std::move(expired))
    {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { fired(); });
    }

    // An alarm pushed back on every report of a stream (the read-back's) is
    // only moved on: the running timer stays, and when it fires early for
    // the new limit it is set again for the rest.
    void arm(std::chrono::milliseconds limit) override
    {
        m_deadline = Pacer::Clock::now() + limit;
        if (!m_timer.isActive() || m_deadline < m_firesAt)
            start(limit);
    }
    void disarm() override { m_timer.stop(); }

private:
    void fired()
    {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(m_deadline - Pacer::Clock::now());
        if (left.count() > 0)
            start(left);
        else
            m_expired();
    }

    void start(std::chrono::milliseconds limit)
    {
        m_firesAt = Pacer::Clock::now() + limit;
        m_timer.start(limit);
    }

    std::function<void()> m_expired;
    Pacer::Clock::time_point m_deadline;
    Pacer::Clock::time_point m_firesAt;
    QTimer m_timer;
};
} // namespace

Pacer::Clock::time_point Pacer::now() const
{
    return Clock::now();
}

std::unique_ptr<Pacer::Alarm> Pacer::makeAlarm(std::function<void()> expired)
{
    return std::make_unique<TimerAlarm>(std::move(expired));
}

bool Pacer::wait(const std::function<bool()>& done, std::chrono::milliseconds limit, Waker* waker,
                 Input input)
{
    return qxt::waitUntil(done, limit,
                          input == Input::Process ? QEventLoop::AllEvents
                                                  : QEventLoop::ExcludeUserInputEvents,
                          waker);
}

void Pacer::runOnAThreadOfItsOwn(const std::function<void()>& work, Input input)
{
    std::atomic<bool> done{false};
    Waker waker;
    std::thread worker([&] {
        work();
        done = true;
        // The waker outlives the join below, and its wake-up with it.
        QMetaObject::invokeMethod(&waker, &Waker::wake, Qt::QueuedConnection);
    });
    wait([&done] { return done.load(); }, std::chrono::hours(1), &waker, input);
    worker.join();
}

} // namespace qxt
