#pragma once

#include "simulator/SimulatedBus.h"

#include <cstdint>

namespace qxt::demo {

// The controller the demo plugs in: what a newcomer sees found and identified.
inline constexpr std::uint16_t VendorId = 0x054C;
inline constexpr std::uint16_t ProductId = 0x5210;
inline constexpr std::uint16_t Version = 0x2105;

void plugDemoController(sim::SimulatedBus& bus);

} // namespace qxt::demo
