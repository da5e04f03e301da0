#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <optional>

namespace qxt {

// Byte 0, the least significant, first.
using AddressByteArray = std::array<std::uint8_t, 6>;

// The six two-character fields of an address, indexed by byte number:
// fields[k] is the text of Address<k> (on screen byte 5 stands leftmost).
using AddressFields = std::array<QString, 6>;

// A six-byte address as the settings hold it: bytes 5 and 4 in bits 15-0 of
// High, bytes 3..0 in Low from its top bits down. Both are signed 32-bit
// values, so Low is negative whenever byte 3 is 0x80 or more.
struct SixByteAddress
{
    std::int32_t High = 0;
    std::int32_t Low = 0;

    // Bits above 15 of High play no part.
    AddressByteArray bytes() const;

    friend bool operator==(const SixByteAddress&, const SixByteAddress&) = default;
};

// The main window's EditToInt and the host dialog's HostEditToInt: std::nullopt
// when any field is empty (the caller shows its message and keeps its previous
// values). Every field goes through HexTextToInt and the parts are combined as
// b5 * 256 + b4 and b3 * 2^24 + b2 * 2^16 + b1 * 2^8 + b0 in 32-bit
// two's-complement arithmetic, so a non-hex field counts as -1 and borrows:
// its own byte comes out FF and the byte above it one less (E0 and "xy"
// give DF FF).
std::optional<SixByteAddress> addressFromFields(const AddressFields& fields);

// IntToEdit and IntToHostEdit: two upper-case hex digits per byte, 00 to FF.
AddressFields addressToFields(const SixByteAddress& address);

} // namespace qxt
