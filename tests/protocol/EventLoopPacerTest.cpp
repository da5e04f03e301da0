// The real pacing: pauses that never end early, events that run inside them,
// one loop kept across pauses, pauses that begin inside pauses, and pacers on
// threads of their own. Only lower bounds on time are checked (a loaded
// machine may stretch any pause at will).

#include "protocol/EventLoopPacer.h"
#include "protocol/PauseLoop.h"
#include "support/EventWait.h"

#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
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

QEventLoop::ProcessEventsFlags flagsOf(int round)
{
    return round % 2 == 0 ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents;
}

// Every kind of loop: the platform's (a timerfd on Linux), the portable one
// that other platforms, or a Linux without a timerfd to spare, get, and the
// one that sleeps through a pause and runs the events at its end.
struct LoopKind
{
    const char* name;
    std::unique_ptr<PauseLoop> (*make)();
};

void PrintTo(const LoopKind& kind, std::ostream* out)
{
    *out << kind.name;
}

class PauseLoopTest : public ::testing::TestWithParam<LoopKind>
{
};

// One loop, pause after pause. A deadline that has already passed still
// lets the events queued before it run.
TEST_P(PauseLoopTest, APauseNeverEndsEarlyAndEventsRunInside)
{
    onPacingThread([] {
        const std::unique_ptr<PauseLoop> loop = GetParam().make();
        const std::chrono::milliseconds minimums[] = {0ms, 5ms, 20ms, 50ms};
        for (int round = 0; round < 24; ++round) {
            const std::chrono::milliseconds minimum = minimums[round % 4];
            const Paused paused =
                timed([&] { loop->pauseUntil(Clock::now() + minimum, flagsOf(round)); });
            EXPECT_GE(paused.took, minimum) << "round " << round;
            EXPECT_TRUE(paused.eventRan) << "round " << round;
            EXPECT_FALSE(loop->busy());
        }
    });
}

// A loop is busy while it pauses; a pause begun inside takes a second loop of
// the same kind, and neither ends before its own deadline.
TEST_P(PauseLoopTest, ALoopInsideALoopKeepsBothDeadlines)
{
    onPacingThread([] {
        const std::unique_ptr<PauseLoop> outerLoop = GetParam().make();
        const std::unique_ptr<PauseLoop> innerLoop = GetParam().make();
        for (const auto& [outer, inner] : kNestings) {
            SCOPED_TRACE(testing::Message()
                         << outer.count() << " ms around " << inner.count() << " ms");
            bool busyInside = false;
            const NestedPauses pauses =
                nested([&] { outerLoop->pauseUntil(Clock::now() + outer, QEventLoop::AllEvents); },
                       [&] {
                           busyInside = outerLoop->busy();
                           innerLoop->pauseUntil(Clock::now() + inner, QEventLoop::AllEvents);
                       });
            EXPECT_TRUE(busyInside);
            ASSERT_TRUE(pauses.inner.has_value()) << "the inner pause did not run inside";
            EXPECT_GE(*pauses.inner, inner);
            EXPECT_GE(pauses.outer, outer);
            EXPECT_FALSE(outerLoop->busy());
        }
    });
}

// Told to quit, a thread's event loops end, and run again they return at
// once; the pause sleeps out the rest. Once during the pause, then before it.
TEST_P(PauseLoopTest, APauseOnAThreadToldToQuitStillLastsItsMinimum)
{
    onPacingThread([] {
        const std::unique_ptr<PauseLoop> loop = GetParam().make();
        QObject context;
        QTimer::singleShot(0, &context, [] { QThread::currentThread()->exit(); });
        for (const char* when : {"during", "before"}) {
            const Clock::time_point start = Clock::now();
            loop->pauseUntil(start + 20ms, QEventLoop::AllEvents);
            EXPECT_GE(Clock::now() - start, 20ms) << "told to quit " << when << " the pause";
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Kinds, PauseLoopTest,
                         ::testing::Values(LoopKind{"platform", makePauseLoop},
                                           LoopKind{"portable", makePortablePauseLoop},
                                           LoopKind{"sleeping", makeSleepingPauseLoop}),
                         [](const auto& info) { return std::string(info.param.name); });

// The protocol's minimum pauses (after a read command, after a data report,
// before the write's acknowledgement), with user input taken or deferred.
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

// A click handled inside a pause may start work that paces too: the pacer's
// kept loop is busy then, and the inner pause gets one of its own. Both keep
// their minimums, and the pacer paces on as before.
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

// Sessions of the command line pace at once, each on its thread with a pacer
// of its own, of either kind. A pacer whose loop was made on a thread that has
// ended still paces on another one.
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
        pacers.push_back(std::make_unique<EventLoopPacer>(
            session % 2 == 0 ? EventLoopPacer::Events::AsTheyCome
                             : EventLoopPacer::Events::AfterPause));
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
