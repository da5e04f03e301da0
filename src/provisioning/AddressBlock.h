#pragma once

#include "image/DeviceBuffer.h"
#include "provisioning/AddressSalt.h"
#include "provisioning/SixByteAddress.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace qxt {

// The six address bytes (byte 0 first) and, at index 6, their XOR check byte.
using AddressBytes = std::array<std::uint8_t, 7>;

// The four host addresses of the host dialog, host 1 first, each byte 0 first.
using HostAddressBytes = std::array<AddressByteArray, 4>;

// Where the block lies in ImageBuffer (index = device address). The gaps
// between the ranges are never written: they keep zero or whatever a loaded
// file put there.
namespace AddressBlockLayout {
inline constexpr std::size_t ScrambledOffset = 128; // 7 bytes
inline constexpr std::size_t SaltOffset = 136;      // 7 bytes
inline constexpr std::size_t HostOffset = 160;      // host n (0-based) at 160 + 8n, 6 bytes each
inline constexpr std::size_t HostStride = 8;
inline constexpr std::size_t MarkerOffset = 192; // 6 bytes
inline constexpr std::size_t MarkerSize = 6;
inline constexpr std::uint8_t MarkerByte = 0x55;
inline constexpr std::size_t End = MarkerOffset + MarkerSize; // one past the last byte written
} // namespace AddressBlockLayout

// XOR of the six address bytes.
std::uint8_t addressCheckByte(const AddressByteArray& address);

// The six address bytes followed by their check byte.
AddressBytes withCheckByte(const AddressByteArray& address);

// bytes[i] ^ AddressScrambleTable[salt[i]] ^ salt[i]. The step is its own
// inverse: unscrambleAddress is the same operation, named for the reader.
AddressBytes scrambleAddress(const AddressBytes& bytes, const AddressSalt& salt);
AddressBytes unscrambleAddress(const AddressBytes& scrambled, const AddressSalt& salt);

// Writes the scrambled address, the salt, the four hosts and the 0x55 marker
// into imageBuffer, and nothing else.
void writeAddressBlock(DeviceBuffer& imageBuffer, const AddressBytes& scrambled,
                       const AddressSalt& salt, const HostAddressBytes& hosts);

} // namespace qxt
