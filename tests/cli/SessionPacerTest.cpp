/*
 * Times pauses of three lengths against the steady clock, 20 rounds each, checking that none falls
 * short and that a zero timer queued just before fires during the pause.
 */
#include "app/cli/SessionPacer.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>

namespace qxt::test {
namespace {

using namespace std::chrono_literals;

// The protocol's minimum pauses: after a read command, after a data report,
// before the write's acknowledgement.
class SessionPacerTest : public ::testing::TestWithParam<std::chrono::milliseconds>
{
};

TEST_P(SessionPacerTest, APauseNeverEndsEarlyAndEventsRunInside)
{
    cli::SessionPacer pacer;
    const std::chrono::milliseconds minimum = GetParam();
    for (int round = 0; round < 20; ++round) {
        bool ran = false;
        QTimer::singleShot(0, [&] { ran = true; });
        const auto start = std::chrono::steady_clock::now();
        pacer.pause(minimum, Pacer::Input::Process);
        EXPECT_GE(std::chrono::steady_clock::now() - start, minimum) << round;
        // A pause no longer than SleptTail may return without having run the timer.
        EXPECT_TRUE(ran || minimum <= cli::SessionPacer::SleptTail) << round;
        // The timer's lambda refers to this round's `ran`, so one still pending gets its turn
        // here, before that variable goes out of scope.
        QCoreApplication::processEvents();
    }
}

INSTANTIATE_TEST_SUITE_P(ProtocolPauses, SessionPacerTest, ::testing::Values(5ms, 20ms, 50ms));

} // namespace
} // namespace qxt::test
