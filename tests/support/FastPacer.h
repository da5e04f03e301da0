#pragma once

#include "protocol/Pacer.h"

#include <QCoreApplication>
#include <chrono>
#include <vector>

namespace qxt::test {

// Pauses that take no time, for tests that do not check timing. Events are
// still processed once, so reports handed over by reader threads get through.
class FastPacer : public Pacer
{
public:
    void pause(std::chrono::milliseconds minimum, Input input) override
    {
        pauses.push_back(minimum);
        QCoreApplication::processEvents(input == Input::Defer ? QEventLoop::ExcludeUserInputEvents
                                                              : QEventLoop::AllEvents);
    }
    std::vector<std::chrono::milliseconds> pauses;
};

} // namespace qxt::test
