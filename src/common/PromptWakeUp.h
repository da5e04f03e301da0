#pragma once

namespace qxt {

// Asks the kernel for the shortest time slice at the calling thread's own
// priority (its policy and nice value kept). Since Linux 6.12 a waking thread
// with a shorter slice than the running one takes the core at once, where it
// would otherwise wait for a spinning compile or game to use up its slice.
// For threads whose wake-ups must not come late: the pacing of a write, and
// the readers that drain a handle before its 64 unread reports overflow. Any
// user may ask; an older kernel or another system ignores it.
void askForPromptWakeUps();

// The lowest real-time priority where the system grants it (root,
// CAP_SYS_NICE, or an RLIMIT_RTPRIO above zero, as many audio setups give
// their users), otherwise askForPromptWakeUps(). For threads that only block
// on a device and hand its reports on: such a thread outranks every ordinary
// one, so a machine whose every core is busy still lets it drain the handle
// before its 64 unread reports overflow, and since it sleeps between reports
// it takes nothing from the others. Not inherited by children.
void askForRealTimeWakeUps();

} // namespace qxt
