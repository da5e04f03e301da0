#pragma once

#include <QString>
#include <cstdint>

namespace qxt {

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
    QString VersionText; // four hex digits; shown only, never compared

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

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

} // namespace qxt
