#include "protocol/PauseLoop.h"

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
// armed for the deadline itself in nanoseconds: the kernel wakes the loop's
// poll at that instant (a timerfd's expiry has no timer slack), so a pause
// costs its thread one wake-up and needs no slept tail. The notifier is
// enabled only while a pause runs; the loop of a pause nested inside this one
// still sees it, so this pause's loop is told to quit on time and returns as
// soon as the nested one does.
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
            std::chrono::duration_cast<std::chrono::nanoseconds>(m_deadline.time_since_epoch());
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
        // Checked against the clock, as every wait here is; should it ever
        // fire short, it is armed again for the same instant.
        if (Clock::now() < m_deadline) {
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
    bool m_armed = false;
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
