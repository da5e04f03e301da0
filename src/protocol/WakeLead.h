#pragma once

#include <chrono>

namespace qxt {

// How far ahead of a pause's deadline its timer is armed. A thread that has
// slept through a pause runs again some time after its timer fires: a few
// microseconds on an idle core of a real machine, a tenth of a millisecond or
// more on a virtual CPU that its host had put to sleep, and that much again
// until a cold thread has been dispatched. Armed for the deadline itself,
// every pause would end that much late, which over the 2,040 pauses of a full
// write adds up to a third of a second.
//
// The lead follows a low percentile of that lateness as one thread sees it,
// so that about one wake-up in thirty-two still comes before the deadline;
// that pause then sleeps out the rest, a second but short wake-up. A lead
// that is too long costs wake-ups, never an early end: the pause checks the
// clock. It starts at a virtual CPU's lead or so, falls within a few pauses
// when the wake-ups come sooner, and grows within a few hundred when they
// come later.
class WakeLead
{
public:
    using Duration = std::chrono::nanoseconds;

    static constexpr Duration Longest = std::chrono::milliseconds(1);

    Duration lead() const { return m_lead; }
    // `lateness`: how long after the instant its timer was armed for the
    // thread ran again.
    void record(Duration lateness);

private:
    Duration m_lead = std::chrono::microseconds(50);
};

} // namespace qxt
