#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace qxt {

// The 32-byte identity block, as the controller keeps it at its identity
// address and a firmware file carries it at its identity offset. Multi-byte
// fields are big-endian; only the first six bytes mean anything.
namespace IdentityBlock {
inline constexpr std::size_t Size = 32;
inline constexpr std::size_t VendorOffset = 0;
inline constexpr std::size_t ProductOffset = 2;
inline constexpr std::size_t VersionOffset = 4;
// The high nibble of the first version byte, kept in place, not shifted.
inline constexpr std::uint8_t HardwareRevisionMask = 0xF0;
inline constexpr std::size_t DecodedSize = 6;
} // namespace IdentityBlock

// The controller's identity as decoded from its 32-byte identity block.
struct DeviceIdentity
{
    std::int32_t VendorID = 0;
    std::int32_t ProductID = 0;
    std::int32_t Version = 0;
    // First version byte AND 0xF0, kept in place (0x00, 0x10, ... 0xF0).
    std::int32_t HardwareRevision = 0;

    friend bool operator==(const DeviceIdentity&, const DeviceIdentity&) = default;
};

// The identity carried by the firmware file loaded last.
struct FileIdentity
{
    std::int32_t VendorID = 0;
    std::int32_t ProductID = 0;
    std::int32_t HardwareRevision = 0;
    QString VersionText; // four hex digits; the window only shows it
    // The same 16 bits as a number: the version guard, which the window never
    // asks for, compares it.
    std::int32_t Version = 0;

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Decodes the first six bytes of an identity block, the controller's reply and
// a file's alike; nullopt if fewer are given.
std::optional<DeviceIdentity> decodeIdentityBlock(std::span<const std::uint8_t> block);

// A file's identity is the same block.
FileIdentity fileIdentityOf(const DeviceIdentity& identity);

// The version as every front end shows it: one vendor's controllers report a
// meaningless version and are shown as 0100. What a version guard compares,
// so that a refusal never names a version that nothing else shows.
inline std::int32_t displayedVersion(const DeviceIdentity& identity)
{
    return identity.VendorID == 0x8380 ? 0x0100 : identity.Version;
}

// File and controller fit each other exactly when vendor, product and hardware
// revision agree; the rest of the version plays no part.
inline bool sameVendorAndProduct(const DeviceIdentity& device, const FileIdentity& file)
{
    return device.VendorID == file.VendorID && device.ProductID == file.ProductID;
}
inline bool isCompatible(const DeviceIdentity& device, const FileIdentity& file)
{
    return sameVendorAndProduct(device, file) && device.HardwareRevision == file.HardwareRevision;
}
// A controller whose identity was not read, or a file too short to hold the
// identity bytes, fits nothing.
inline bool isCompatible(const std::optional<DeviceIdentity>& device,
                         const std::optional<FileIdentity>& file)
{
    return device && file && isCompatible(*device, *file);
}

} // namespace qxt
