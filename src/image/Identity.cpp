/*
 * Turns the leading bytes of an identity block into numbers, then carries those over into the form
 * kept for a firmware file, adding the version as text.
 */
#include "image/Identity.h"

#include "common/HexText.h"

namespace qxt {

namespace {
std::int32_t bigEndian16(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    // Indexing is unchecked, so the caller's size test must cover offset + 1.
    return (static_cast<std::int32_t>(bytes[offset]) << 8) | bytes[offset + 1];
}
} // namespace

std::optional<DeviceIdentity> decodeIdentityBlock(std::span<const std::uint8_t> block)
{
    if (block.size() < IdentityBlock::DecodedSize)
        return std::nullopt;
    DeviceIdentity identity;
    identity.VendorID = bigEndian16(block, IdentityBlock::VendorOffset);
    identity.ProductID = bigEndian16(block, IdentityBlock::ProductOffset);
    identity.Version = bigEndian16(block, IdentityBlock::VersionOffset);
    // Overlaps Version on purpose: bytes 0x12 0x34 give Version 0x1234 and HardwareRevision 0x10.
    identity.HardwareRevision =
        block[IdentityBlock::VersionOffset] & IdentityBlock::HardwareRevisionMask;
    return identity;
}

FileIdentity fileIdentityOf(const DeviceIdentity& identity)
{
    FileIdentity file;
    file.VendorID = identity.VendorID;
    file.ProductID = identity.ProductID;
    file.HardwareRevision = identity.HardwareRevision;
    // Text and number come from the same value, so they cannot disagree.
    file.VersionText = hex4(static_cast<std::uint32_t>(identity.Version));
    file.Version = identity.Version;
    return file;
}

} // namespace qxt
