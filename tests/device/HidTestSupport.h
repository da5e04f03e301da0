#pragma once

#include "device/HidBackend.h"

#include <QElapsedTimer>
#include <QTest>

#include <chrono>
#include <functional>
#include <string>

namespace qxt::test {

// Generous on purpose: a loaded CI machine may take long to schedule a
// reader thread, and a passing test never waits this long.
inline constexpr std::chrono::milliseconds kPatience{10000};

// Runs the event loop until `condition` holds or `limit` has passed; returns
// the condition. Used where a reader thread or a posted notice has to get
// through, never to bound how long something takes.
inline bool waitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds limit = kPatience)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > limit.count())
            return condition();
        QTest::qWait(2);
    }
    return true;
}

// Lets everything already queued run, for checks that something did not happen.
inline void settle()
{
    QTest::qWait(60);
}

inline HidDeviceInfo controllerInfo(std::string path, std::uint16_t productId = 0x05C4)
{
    return {std::move(path), 0x054C, productId, 0, QStringLiteral("Simulated controller")};
}

} // namespace qxt::test
