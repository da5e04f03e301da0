#include "common/PromptWakeUp.h"

#include <cstdint>

#if defined(__linux__)
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace qxt {

namespace {
#if defined(__linux__)
// The kernel's struct sched_attr (its first version, as sched_setattr(2)
// gives it); glibc's headers lack it, and the kernel's clash with <sched.h>.
struct SchedAttributes
{
    std::uint32_t size = sizeof(SchedAttributes);
    std::uint32_t policy = 0;
    std::uint64_t flags = 0;
    std::int32_t nice = 0;
    std::uint32_t priority = 0;
    std::uint64_t runtimeNs = 0; // the time slice, for the normal policy
    std::uint64_t deadlineNs = 0;
    std::uint64_t periodNs = 0;
    std::uint32_t utilMin = 0;
    std::uint32_t utilMax = 0;
};
static_assert(sizeof(SchedAttributes) == 56);
#endif
} // namespace

void askForPromptWakeUps()
{
#if defined(__linux__)
    // Read first, so that a nice value the user chose is kept.
    SchedAttributes attributes;
    if (syscall(SYS_sched_getattr, 0, &attributes, sizeof attributes, 0U) == 0 &&
        attributes.policy == SCHED_OTHER) {
        constexpr std::uint64_t ShortestSliceNs = 100'000;
        attributes.runtimeNs = ShortestSliceNs;
        syscall(SYS_sched_setattr, 0, &attributes, 0U);
    }
#endif
}

void tightenTimerSlack()
{
#if defined(__linux__)
    static thread_local const bool tightened = prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
    (void)tightened;
#endif
}

} // namespace qxt
