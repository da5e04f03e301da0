#pragma once

#include <utility>

namespace qxt {

// What a request to stop does while flashes may be under way. A controller
// stopped half-way through a write no longer starts, so the first interrupt
// (Ctrl+C) during a flash only warns, and the next one stops every job; a
// wind-down (SIGTERM, SIGHUP) starts no new flash and lets those under way
// finish. One rule for every front end that runs flashes.
class StopRule
{
public:
    enum class Action
    {
        Warn,   // tell the user what a stop would cost; stop nothing
        StopAll // stop every job at once
    };

    // An interrupt; `flashing`: whether a flash may be under way now.
    Action interrupt(bool flashing)
    {
        const bool first = m_interrupts++ == 0;
        return first && flashing ? Action::Warn : Action::StopAll;
    }
    // The flashes that a warning was about have ended: the next interrupt
    // during a flash warns again.
    void flashesEnded() { m_interrupts = 0; }

    // A wind-down; true the first time, when the user is told about it.
    bool windDown() { return !std::exchange(m_windingDown, true); }
    bool windingDown() const { return m_windingDown; }

private:
    int m_interrupts = 0;
    bool m_windingDown = false;
};

} // namespace qxt
