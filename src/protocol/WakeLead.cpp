#include "protocol/WakeLead.h"

#include <algorithm>

namespace qxt {

namespace {
// A wake-up before the deadline moves the lead down by a step, one after it
// up by a share of a step, so that the lead settles where one wake-up in this
// many comes early.
constexpr int OneEarlyIn = 32;
// A step is an eighth of the lead: fine where wake-ups are quick, quick where
// they are slow.
constexpr int StepsInTheLead = 8;
constexpr WakeLead::Duration SmallestStep = std::chrono::microseconds(1);
} // namespace

void WakeLead::record(Duration lateness)
{
    const Duration step = std::max(m_lead / StepsInTheLead, SmallestStep);
    if (lateness < m_lead)
        m_lead -= step;
    else
        m_lead += step / (OneEarlyIn - 1);
    m_lead = std::clamp(m_lead, Duration{0}, Longest);
}

} // namespace qxt
