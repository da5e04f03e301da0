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

// Linux lets a poll or a sleep overrun by the thread's timer slack, 50 µs by
// default, on top of the wake-up itself; over a full write that alone is
// 0.25 % of the time. A thread that paces writes may as well have punctual
// timers. Once per thread is enough; later calls cost nothing.
void tightenTimerSlack();

} // namespace qxt
