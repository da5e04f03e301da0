#include "protocol/EventLoopPacer.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <tuple>

namespace qxt::test {
namespace {

using namespace std::chrono_literals;

// The protocol's minimum pauses (after a read command, after a data report,
// before the write's acknowledgement), with the window's tail and a session's.
class EventLoopPacerTest : public ::testing::TestWithParam<
                               std::tuple<std::chrono::milliseconds, std::chrono::milliseconds>>
{
};

TEST_P(EventLoopPacerTest, APauseNeverEndsEarlyAndEventsRunInside)
{
    const auto [minimum, tail] = GetParam();
    EventLoopPacer pacer(tail);
    for (int round = 0; round < 20; ++round) {
        bool ran = false;
        QTimer::singleShot(0, [&] { ran = true; });
        const auto start = std::chrono::steady_clock::now();
        pacer.pause(minimum, Pacer::Input::Process);
        EXPECT_GE(std::chrono::steady_clock::now() - start, minimum) << round;
        EXPECT_TRUE(ran || minimum <= pacer.sleptTail()) << round;
        QCoreApplication::processEvents();
    }
}

INSTANTIATE_TEST_SUITE_P(ProtocolPauses, EventLoopPacerTest,
                         ::testing::Combine(::testing::Values(5ms, 20ms, 50ms),
                                            ::testing::Values(EventLoopPacer::WindowTail,
                                                              EventLoopPacer::SessionTail)));

} // namespace
} // namespace qxt::test
