#include "protocol/Pacer.h"

#include "common/LocalWait.h"

#include <QTimer>

namespace qxt {

namespace {
class TimerAlarm final : public Pacer::Alarm
{
public:
    explicit TimerAlarm(std::function<void()> expired)
    {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, std::move(expired));
    }

    void arm(std::chrono::milliseconds limit) override { m_timer.start(limit); }
    void disarm() override { m_timer.stop(); }

private:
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

bool Pacer::wait(const std::function<bool()>& done, std::chrono::milliseconds limit, Waker* waker)
{
    return qxt::waitUntil(done, limit, QEventLoop::ExcludeUserInputEvents, waker);
}

} // namespace qxt
