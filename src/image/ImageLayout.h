#pragma once

#include <QtGlobal>
#include <cstddef>
#include <cstdint>

namespace qxt::ImageLayout {

// Both buffers cover the controller's whole 16-bit address space, so a buffer
// index is always the device address it will be written to or read from.
inline constexpr std::size_t BufferSize = 0x10000;

// The flash procedure places the file at this device address; everything
// below it is never written to the controller.
inline constexpr std::size_t FlashBaseAddress = 0x100;

// The device address of the controller's 32-byte identity block.
inline constexpr std::uint16_t IdentityAddress = 0x1800;

// A firmware file is written from FlashBaseAddress on, so the identity block
// that the controller reports once flashed sits this far into the file.
inline constexpr std::size_t FileIdentityOffset = IdentityAddress - FlashBaseAddress;
static_assert(FileIdentityOffset == 0x1700);

// A load fills the buffer from index 0; a flash has 256 bytes less room.
inline constexpr qsizetype MaxLoadSize = qsizetype(BufferSize);
inline constexpr qsizetype MaxFlashSize = qsizetype(BufferSize - FlashBaseAddress);

} // namespace qxt::ImageLayout
