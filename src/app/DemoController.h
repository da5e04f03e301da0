#pragma once

#include "app/DemoIdentity.h"
#include "simulator/SimulatedBus.h"

namespace qxt::demo {

// The controller the demo plugs in (identity in DemoIdentity.h): what a
// newcomer sees found and identified.
void plugDemoController(sim::SimulatedBus& bus);

} // namespace qxt::demo
