/*
 * Gives platforms without a loop of their own the portable one.
 */
#include "protocol/PauseLoop.h"

namespace qxt {

std::unique_ptr<PauseLoop> makePauseLoop()
{
    return makePortablePauseLoop();
}

} // namespace qxt
