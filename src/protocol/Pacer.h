#pragma once

#include <chrono>

namespace qxt {

// The senders' pauses. A real pacer returns no sooner than `minimum` after the
// call, measured on a monotonic clock, and processes events meanwhile through
// the event loop (never by spinning). Test pacers may return sooner.
class Pacer
{
public:
    enum class Input
    {
        Process, // user input (clicks, keys) may run inside the pause
        Defer    // user input stays queued until after the pause
    };

    virtual ~Pacer() = default;
    virtual void pause(std::chrono::milliseconds minimum, Input input) = 0;
};

} // namespace qxt
