#pragma once

#include "protocol/Pacer.h"

#include <chrono>
#include <cstdint>
#include <memory>

namespace qxt {

class PauseLoop;

// The real pacing, for the window and for every session of the command line:
// a local event loop that runs until the pause's deadline on the monotonic
// clock, so events run inside a pause and a pause never ends early. On Linux
// a timerfd wakes the loop once per pause, at the deadline less the time the
// thread takes to run again, so the pause does not end late either (Qt's own
// timers count whole milliseconds and fire up to one late, which over the
// 2,040 pauses of a full write adds up to seconds). See PauseLoop.h and
// WakeLead.h.
//
// One loop and its timer serve pause after pause, made at the first pause
// and kept for the thread that made it. A pause that begins while another is
// under way (an event handler inside the first one paces too), or on another
// thread, gets a loop of its own for that pause, so each keeps its deadline.
// Destroy the pacer on the thread that paced with it, or once that thread has
// ended.
//
// A thread with no window to keep alive may have its events wait until each
// pause is over (Events::AfterPause, see makeSleepingPauseLoop): a pause then
// costs one wake-up instead of an event loop's bookkeeping.
class EventLoopPacer : public Pacer
{
public:
    enum class Events
    {
        AsTheyCome, // the window: repaints and clicks run inside a pause
        AfterPause  // a session of the command line
    };

    // With a `writer`, a write's data reports are paced there, and this
    // thread only waits for the write's end, running its events meanwhile.
    explicit EventLoopPacer(Events events = Events::AsTheyCome, PacedWriter* writer = nullptr);
    EventLoopPacer(const EventLoopPacer&) = delete;
    EventLoopPacer& operator=(const EventLoopPacer&) = delete;
    ~EventLoopPacer() override;

    void pause(std::chrono::milliseconds minimum, Input input) override;
    PacedWriter* pacedWriter() override { return m_writer; }

private:
    std::unique_ptr<PauseLoop> makeLoop() const;

    const Events m_events;
    PacedWriter* const m_writer;
    std::unique_ptr<PauseLoop> m_loop;
    std::uint64_t m_loopThread = 0; // the serial of the thread that made m_loop
};

} // namespace qxt
