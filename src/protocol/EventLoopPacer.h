#pragma once

#include "protocol/Pacer.h"

#include <chrono>

namespace qxt {

// The real pacing, for the window and for every session of the command line.
// A write's data reports leave from a writer thread of the write's own (see
// PacedWriter.h). The two other waits, before a write's acknowledgement and
// after a read command, are pauses: a local event loop with a precise timer
// runs events until the deadline on the monotonic clock has passed, and a
// pause never ends before it, not even when the loop refuses to run because
// the application or the thread is quitting (the rest is then slept out).
// Each pause has a loop and a timer of its own, so a pause inside another (an
// event handler that runs inside the first one paces too) keeps both
// deadlines.
class EventLoopPacer : public Pacer
{
public:
    void pause(std::chrono::milliseconds minimum, Input input) override;
    bool writesFromAWriterThread() const override { return true; }
};

} // namespace qxt
