#include "protocol/WakeLead.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>

namespace qxt::test {
namespace {

using namespace std::chrono_literals;
using Duration = WakeLead::Duration;

// A fixed spread of lateness, the same on every run.
class Spread
{
public:
    Spread(Duration low, Duration high) : m_low(low), m_span(high - low) {}
    Duration next()
    {
        m_state = m_state * 6364136223846793005ULL + 1442695040888963407ULL;
        return m_low + Duration(static_cast<std::int64_t>(
                           (m_state >> 33) % static_cast<std::uint64_t>(m_span.count())));
    }

private:
    Duration m_low;
    Duration m_span;
    std::uint64_t m_state = 1;
};

// The lateness of a thread's wake-ups, from quiet to loaded machines, and
// where the lead must end up: below all but a few of them, and not far.
struct Machine
{
    const char* name;
    Duration low;
    Duration high;
    Duration leadAtLeast;
    Duration leadAtMost;
};

void PrintTo(const Machine& machine, std::ostream* out)
{
    *out << machine.name;
}

class WakeLeadTest : public ::testing::TestWithParam<Machine>
{
};

// Once settled, the lead sits at a low percentile: about one wake-up in
// thirty-two comes before the deadline and costs a second one, and the rest
// end the pause by no more than the spread above that percentile.
TEST_P(WakeLeadTest, SettlesBelowAllButAFewWakeUps)
{
    const Machine machine = GetParam();
    Spread lateness(machine.low, machine.high);
    WakeLead lead;
    for (int round = 0; round < 2000; ++round)
        lead.record(lateness.next());
    int early = 0;
    for (int round = 0; round < 4000; ++round) {
        const Duration wokeAfter = lateness.next();
        early += wokeAfter < lead.lead() ? 1 : 0;
        lead.record(wokeAfter);
        EXPECT_GE(lead.lead(), machine.leadAtLeast) << "round " << round;
        EXPECT_LE(lead.lead(), machine.leadAtMost) << "round " << round;
    }
    EXPECT_LE(early, 4000 / 16) << "more than one wake-up in sixteen came early";
}

INSTANTIATE_TEST_SUITE_P(Machines, WakeLeadTest,
                         ::testing::Values(Machine{"real_core", 3us, 15us, 0us, 10us},
                                           Machine{"virtual_cpu", 70us, 300us, 50us, 110us},
                                           // Later than the longest lead: it stops there.
                                           Machine{"overloaded", 2ms, 6ms, WakeLead::Longest,
                                                   WakeLead::Longest}),
                         [](const auto& info) { return std::string(info.param.name); });

// No lead at all where the thread runs the moment its timer fires, and none
// below zero.
TEST(WakeLead, ComesDownToZeroForWakeUpsOnTime)
{
    WakeLead lead;
    for (int round = 0; round < 100; ++round)
        lead.record(0ns);
    EXPECT_EQ(lead.lead(), 0ns);
}

// A machine that turns quiet: the lead comes down within a second or so of
// pauses, each of them a wake-up that came early.
TEST(WakeLead, FallsQuicklyWhenTheMachineTurnsQuiet)
{
    WakeLead lead;
    Spread loaded(200us, 300us);
    for (int round = 0; round < 2000; ++round)
        lead.record(loaded.next());
    ASSERT_GE(lead.lead(), 150us);
    Spread quiet(5us, 10us);
    int pauses = 0;
    while (lead.lead() > 10us && pauses < 100) {
        lead.record(quiet.next());
        ++pauses;
    }
    EXPECT_LE(pauses, 30);
}

} // namespace
} // namespace qxt::test
