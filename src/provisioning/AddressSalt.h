#pragma once

#include <array>
#include <cstdint>
#include <functional>

namespace qxt {

// Seven salt bytes, one per byte of the address and its check byte.
using AddressSalt = std::array<std::uint8_t, 7>;

// Where a run of the address block gets its salt; tests pass a fixed one.
using SaltSource = std::function<AddressSalt()>;

// Seven values uniform over 0..254 (255 is never a salt value), from a
// generator freshly seeded by std::random_device.
// Seeding from the time of day, as older tools did, repeats the salt for two
// runs within a millisecond and makes it guessable.
AddressSalt drawAddressSalt();

} // namespace qxt
