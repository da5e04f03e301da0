#include "protocol/PauseLoop.h"
#include "protocol/WakeLead.h"

#include <QSocketNotifier>

#include <cstdint>

#include <sys/timerfd.h>
#include <unistd.h>

namespace qxt {

namespace {

// Closed only after the notifier that watches it is gone.
class Descriptor
{
public:
    explicit Descriptor(int descriptor) : m_descriptor(descriptor) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { ::close(m_descriptor); }

    int get() const { return m_descriptor; }

private:
    int m_descriptor;
};

// A timerfd on CLOCK_MONOTONIC, the clock that steady_clock reads on Linux,
// armed in nanoseconds for the deadline less the wake-up's own lateness (see
// WakeLead.h): the kernel wakes the loop's poll at that instant (a timerfd's
// expiry has no timer slack), so a pause costs its thread one wake-up and
// needs no slept tail. A wake-up that comes before the deadline all the same
// arms the timer again for the deadline itself. The notifier is enabled only
// while a pause runs; the loop of a pause nested inside this one still sees
// it, so this pause's loop is told to quit on time and returns as soon as the
// nested one does.
class TimerFdPauseLoop final : public PauseLoop
{
public:
    explicit TimerFdPauseLoop(int descriptor) : m_descriptor(descriptor)
    {
        m_notifier.setSocket(descriptor);
        QObject::connect(&m_notifier, &QSocketNotifier::activated, &m_loop, [this] { expired(); });
    }

protected:
    void run(Clock::time_point deadline, QEventLoop::ProcessEventsFlags flags) override
    {
        m_deadline = deadline;
        // A pause shorter than the lead learns nothing of the wake-up's
        // lateness: its timer fires at once.
        m_wakeAt = deadline - m_lead.lead();
        m_learning = m_wakeAt > Clock::now();
        if (!m_learning)
            m_wakeAt = deadline;
        m_armed = arm();
        if (!m_armed)
            return;
        m_notifier.setEnabled(true);
        // At least one pass, so that the events queued before a pause whose
        // deadline has already passed still run inside it. The loop also ends
        // when the application or the thread is told to quit; running it again
        // then returns at once with -1.
        do {
            if (m_loop.exec(flags) < 0)
                break;
        } while (m_armed && Clock::now() < deadline);
        m_notifier.setEnabled(false);
    }

private:
    bool arm()
    {
        const auto sinceBoot =
            std::chrono::duration_cast<std::chrono::nanoseconds>(m_wakeAt.time_since_epoch());
        itimerspec expiry{};
        expiry.it_value.tv_sec = static_cast<time_t>(sinceBoot.count() / 1'000'000'000);
        expiry.it_value.tv_nsec = static_cast<long>(sinceBoot.count() % 1'000'000'000);
        return timerfd_settime(m_descriptor.get(), TFD_TIMER_ABSTIME, &expiry, nullptr) == 0;
    }

    void expired()
    {
        // Reading takes the expiry and with it the descriptor's readiness,
        // which would otherwise wake every poll until the next arm.
        std::uint64_t expirations = 0;
        [[maybe_unused]] const ssize_t taken =
            ::read(m_descriptor.get(), &expirations, sizeof expirations);
        const Clock::time_point now = Clock::now();
        if (m_learning) {
            m_lead.record(now - m_wakeAt);
            m_learning = false;
        }
        // Checked against the clock, as every wait here is.
        if (now < m_deadline) {
            m_wakeAt = m_deadline;
            m_armed = arm();
            if (m_armed)
                return;
        }
        m_loop.quit();
    }

    Descriptor m_descriptor;
    // Before the notifier: a thread's first loop gives it its event
    // dispatcher, which the notifier registers with.
    QEventLoop m_loop;
    QSocketNotifier m_notifier{QSocketNotifier::Read};
    Clock::time_point m_deadline;
    Clock::time_point m_wakeAt; // what the timer is armed for
    bool m_armed = false;
    bool m_learning = false; // the pause's first wake-up is yet to come
    WakeLead m_lead;
};

} // namespace

std::unique_ptr<PauseLoop> makePauseLoop()
{
    const int descriptor = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (descriptor < 0)
        return makePortablePauseLoop();
    return std::make_unique<TimerFdPauseLoop>(descriptor);
}

} // namespace qxt
