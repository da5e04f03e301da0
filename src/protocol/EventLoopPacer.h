#pragma once

#include "protocol/Pacer.h"

#include <chrono>

namespace qxt {

// The real pacing, for the window and for every session of the command line:
// a local event loop with a precise timer, checked against a monotonic clock,
// so a pause never ends early and events run inside it. Qt's timers are
// rounded to whole milliseconds and fire up to one late, which over the 2,040
// pauses of a full write adds up to seconds; so the loop hands the pause's
// last stretch, the slept tail, to a plain sleep, and the pause does not end
// late either.
class EventLoopPacer : public Pacer
{
public:
    // The window's: a millisecond, too short to keep a repaint or a click
    // noticeably waiting.
    static constexpr std::chrono::milliseconds WindowTail{1};
    // A command-line session's: its thread has no window to keep live, and its
    // events (reports the write ignores, a stop request) can wait that long.
    static constexpr std::chrono::milliseconds SessionTail{3};

    explicit EventLoopPacer(std::chrono::milliseconds sleptTail = WindowTail)
        : m_sleptTail(sleptTail)
    {
    }

    std::chrono::milliseconds sleptTail() const { return m_sleptTail; }

    void pause(std::chrono::milliseconds minimum, Input input) override;

private:
    std::chrono::milliseconds m_sleptTail;
};

} // namespace qxt
