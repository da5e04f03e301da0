#pragma once

#include <array>
#include <cstdint>

namespace qxt {

// One host address of the host address dialog, split like every six-byte
// address: `high` bits 15-8 = byte 5, bits 7-0 = byte 4 (higher bits unused);
// `low` bytes 3 to 0 from its top bits down.
struct HostAddress
{
    std::int32_t high = 0;
    std::int32_t low = 0;

    friend bool operator==(const HostAddress&, const HostAddress&) = default;
};

// Hosts 1 to 4 at indexes 0 to 3.
using HostAddresses = std::array<HostAddress, 4>;

} // namespace qxt
