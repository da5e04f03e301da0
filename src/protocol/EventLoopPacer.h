#pragma once

#include "protocol/Pacer.h"

namespace qxt {

// The real pacing: a local event loop with a precise timer, checked against a
// monotonic clock, so a pause never ends early and the window stays live. Its
// last millisecond is slept, so that a pause does not end late either.
class EventLoopPacer : public Pacer
{
public:
    void pause(std::chrono::milliseconds minimum, Input input) override;
};

} // namespace qxt
