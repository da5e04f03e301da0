// The real pacing: pauses that never end early, events that run inside them,
// pauses that begin inside pauses, and pacers on threads of their own. Only lower bounds on time
// are checked (a loaded machine may stretch any pause at will).

#include "protocol/EventLoopPacer.h"
#include "support/EventWait.h"

#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

namespace qxt::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Runs each scenario on a thread of its own, all at once, as the sessions of
// the command line pace, so that a pause that never ends fails the test
// instead of hanging it: at the patience a thread's event loops are told to
// quit, which ends every pause once its minimum has passed.
void onPacingThreads(const std::vector<std::function<void()>>& scenarios)
{
    std::vector<std::unique_ptr<QThread>> threads;
    for (const auto& scenario : scenarios)
        threads.emplace_back(QThread::create(scenario));
    for (const auto& thread : threads)
        thread->start();
    const QDeadlineTimer patience(kPatience);
    for (const auto& thread : threads) {
        if (!thread->wait(patience)) {
            ADD_FAILURE() << "the pauses had not ended after the patience";
            thread->exit();
            thread->wait();
        }
    }
}

void onPacingThread(const std::function<void()>& scenario)
{
    onPacingThreads({scenario});
}

struct Paused
{
    Clock::duration took{};
    bool eventRan = false; // a zero timer queued before the pause
};

Paused timed(const std::function<void()>& pause)
{
    Paused paused;
    QObject context; // no timer outlives the pause it was queued for
    QTimer::singleShot(0, &context, [&] { paused.eventRan = true; });
    const Clock::time_point start = Clock::now();
    pause();
    paused.took = Clock::now() - start;
    return paused;
}

// A pause begun by an event that runs inside another, and how long each took.
struct NestedPauses
{
    Clock::duration outer{};
    std::optional<Clock::duration> inner;
};

NestedPauses nested(const std::function<void()>& outer, const std::function<void()>& inner)
{
    NestedPauses pauses;
    QObject context;
    QTimer::singleShot(0, &context, [&] {
        const Clock::time_point start = Clock::now();
        inner();
        pauses.inner = Clock::now() - start;
    });
    const Clock::time_point start = Clock::now();
    outer();
    pauses.outer = Clock::now() - start;
    return pauses;
}

// The outer pause and the one an event inside it begins: the inner ends
// first, last, or with the outer.
const std::tuple<std::chrono::milliseconds, std::chrono::milliseconds> kNestings[] = {
    {50ms, 5ms}, {5ms, 50ms}, {20ms, 20ms}};

// The protocol's minimum pauses (after a read command, before the write's
// acknowledgement) and a data report's gap, with user input taken or
// deferred.
class EventLoopPacerTest
    : public ::testing::TestWithParam<std::tuple<std::chrono::milliseconds, Pacer::Input>>
{
};

TEST_P(EventLoopPacerTest, APauseNeverEndsEarlyAndEventsRunInside)
{
    onPacingThread([] {
        const auto [minimum, input] = GetParam();
        EventLoopPacer pacer;
        for (int round = 0; round < 20; ++round) {
            const Paused paused = timed([&] { pacer.pause(minimum, input); });
            EXPECT_GE(paused.took, minimum) << "round " << round;
            EXPECT_TRUE(paused.eventRan) << "round " << round;
        }
    });
}

INSTANTIATE_TEST_SUITE_P(ProtocolPauses, EventLoopPacerTest,
                         ::testing::Combine(::testing::Values(5ms, 20ms, 50ms),
                                            ::testing::Values(Pacer::Input::Process,
                                                              Pacer::Input::Defer)));

// A click handled inside a pause may start work that paces too. Both pauses
// keep their minimums, and the pacer's later pauses keep theirs too.
TEST(EventLoopPacerNesting, APauseInsideAPauseKeepsBothMinimums)
{
    onPacingThread([] {
        EventLoopPacer pacer;
        for (const auto& [outer, inner] : kNestings) {
            SCOPED_TRACE(testing::Message()
                         << outer.count() << " ms around " << inner.count() << " ms");
            const NestedPauses pauses = nested([&] { pacer.pause(outer, Pacer::Input::Process); },
                                               [&] { pacer.pause(inner, Pacer::Input::Defer); });
            ASSERT_TRUE(pauses.inner.has_value()) << "the inner pause did not run inside";
            EXPECT_GE(*pauses.inner, inner);
            EXPECT_GE(pauses.outer, outer);
            const Paused after = timed([&] { pacer.pause(20ms, Pacer::Input::Process); });
            EXPECT_GE(after.took, 20ms);
            EXPECT_TRUE(after.eventRan);
        }
    });
}

// Told to quit, a thread's event loops end, and run again they return at
// once; the pause sleeps out the rest. Once during the pause, then before it.
TEST(EventLoopPacerQuitting, APauseOnAThreadToldToQuitStillLastsItsMinimum)
{
    onPacingThread([] {
        EventLoopPacer pacer;
        QObject context;
        QTimer::singleShot(0, &context, [] { QThread::currentThread()->exit(); });
        for (const char* when : {"during", "before"}) {
            const Clock::time_point start = Clock::now();
            pacer.pause(20ms, Pacer::Input::Process);
            EXPECT_GE(Clock::now() - start, 20ms) << "told to quit " << when << " the pause";
        }
    });
}

// Sessions of the command line pace at once, each on its thread with a pacer
// of its own. A pacer that paced on a thread that has ended paces on
// another one.
TEST(EventLoopPacerThreads, PacersOnThreadsOfTheirOwnKeepTheirMinimums)
{
    const auto paceAFew = [](EventLoopPacer& pacer, int session) {
        for (int round = 0; round < 10; ++round) {
            const Paused paused = timed([&] { pacer.pause(20ms, Pacer::Input::Defer); });
            EXPECT_GE(paused.took, 20ms) << "session " << session << ", round " << round;
            EXPECT_TRUE(paused.eventRan) << "session " << session << ", round " << round;
        }
    };
    constexpr int kSessions = 4;
    std::vector<std::unique_ptr<EventLoopPacer>> pacers;
    std::vector<std::function<void()>> sessions;
    for (int session = 0; session < kSessions; ++session) {
        pacers.push_back(std::make_unique<EventLoopPacer>());
        sessions.emplace_back(
            [&paceAFew, &pacer = *pacers.back(), session] { paceAFew(pacer, session); });
    }
    onPacingThreads(sessions);
    onPacingThread([&] { paceAFew(*pacers.front(), kSessions); });
}

// An alarm pushed back fires no sooner than its limit after the last arm;
// one brought forward fires by the new limit, before a later alarm.
TEST(PacerAlarm, FiresOnceItsLimitHasPassedSinceTheLastArm)
{
    EventLoopPacer pacer;
    std::vector<std::pair<char, Clock::time_point>> fired;
    const auto alarm = [&](char name) {
        return pacer.makeAlarm([&fired, name] { fired.emplace_back(name, Clock::now()); });
    };
    const std::unique_ptr<Pacer::Alarm> pushed = alarm('p');
    const std::unique_ptr<Pacer::Alarm> forward = alarm('f');
    const std::unique_ptr<Pacer::Alarm> later = alarm('l');
    const Clock::time_point start = Clock::now();
    pushed->arm(100ms);
    forward->arm(2000ms);
    forward->arm(50ms);
    later->arm(300ms);
    std::optional<Clock::time_point> pushedAt;
    QTimer::singleShot(60ms, [&] {
        pushedAt = Clock::now();
        pushed->arm(100ms);
    });
    ASSERT_TRUE(waitFor([&] { return fired.size() == 3; })) << "waited for the three alarms";
    settle(150);
    ASSERT_EQ(fired.size(), 3u) << "an alarm fired twice";
    EXPECT_EQ(fired[0].first, 'f');
    EXPECT_EQ(fired[2].first, 'l');
    ASSERT_TRUE(pushedAt);
    for (const auto& [name, at] : fired) {
        if (name == 'p') {
            EXPECT_GE(at - *pushedAt, 100ms);
        }
        if (name == 'f') {
            EXPECT_GE(at - start, 50ms);
        }
    }
}

} // namespace
} // namespace qxt::test
