#pragma once

#include <QtGlobal>
#include <cstddef>

namespace qxt::ImageLayout {

// Both buffers cover the controller's whole 16-bit address space, so a buffer
// index is always the device address it will be written to or read from.
inline constexpr std::size_t BufferSize = 0x10000;

// A firmware file is written from device address 0x100 on, so the identity
// block that the controller keeps at 0x1800 sits at file offset 0x1700:
// vendor ID and product ID high byte first, then the two version bytes.
inline constexpr std::size_t FileIdentityOffset = 0x1700;
inline constexpr std::size_t VendorIdOffset = FileIdentityOffset;
inline constexpr std::size_t ProductIdOffset = FileIdentityOffset + 2;
inline constexpr std::size_t VersionOffset = FileIdentityOffset + 4;

// The flash procedure places the file at this device address; everything
// below it is never written to the controller.
inline constexpr std::size_t FlashBaseAddress = 0x100;

// A load fills the buffer from index 0; a flash has 256 bytes less room.
inline constexpr qsizetype MaxLoadSize = qsizetype(BufferSize);
inline constexpr qsizetype MaxFlashSize = qsizetype(BufferSize - FlashBaseAddress);

} // namespace qxt::ImageLayout
