#pragma once

#include "protocol/Pacer.h"

#include <chrono>

namespace qxt::cli {

// The pauses of a session's thread: like the window's pacing a local event
// loop with a precise timer, checked against the monotonic clock, but the
// loop hands over to a plain sleep earlier. Qt's timers are rounded to whole
// milliseconds and end up to one late, which over the 2,040 pauses of a full
// write costs a second; a session's thread has no window to keep live, and
// its events (reports the write ignores, a stop request) can wait that long.
class SessionPacer : public Pacer
{
public:
    static constexpr std::chrono::milliseconds SleptTail{3};

    void pause(std::chrono::milliseconds minimum, Input input) override;
};

} // namespace qxt::cli
