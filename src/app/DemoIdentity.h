#pragma once

#include <cstddef>
#include <cstdint>

// What the demo's simulated controller reports, and the sample firmware made
// for it at build time. Free of Qt, so the build-time generator can use it.
namespace qxt::demo {

inline constexpr std::uint16_t VendorId = 0x054C;
inline constexpr std::uint16_t ProductId = 0x5210;
inline constexpr std::uint16_t Version = 0x2105;

// Newer than the controller's, with the same hardware revision (the high four
// bits of the first version byte), so the window calls the file fitting.
inline constexpr std::uint16_t FirmwareVersion = 0x2107;
// Long enough to carry the identity block; short enough that the paced write
// (20 ms per 32 bytes) takes about five seconds.
inline constexpr std::size_t FirmwareSize = 8192;
inline constexpr const char* FirmwareFileName = "demo-firmware.bin";

static_assert((FirmwareVersion & 0xF000) == (Version & 0xF000));
static_assert(FirmwareVersion > Version);

} // namespace qxt::demo
