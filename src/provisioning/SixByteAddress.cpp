/*
 * Converts an address between six text fields, two 32-bit halves and six bytes; text becomes bytes
 * by way of the halves.
 */
#include "provisioning/SixByteAddress.h"

#include "common/HexText.h"

namespace qxt {

AddressByteArray SixByteAddress::bytes() const
{
    const auto high = std::uint32_t(High);
    const auto low = std::uint32_t(Low);
    return {std::uint8_t(low),       std::uint8_t(low >> 8), std::uint8_t(low >> 16),
            std::uint8_t(low >> 24), std::uint8_t(high),     std::uint8_t(high >> 8)};
}

std::optional<SixByteAddress> addressFromFields(const AddressFields& fields)
{
    for (const QString& field : fields) {
        if (field.isEmpty())
            return std::nullopt;
    }
    // Unsigned arithmetic wraps exactly like 32-bit two's complement without
    // the undefined behaviour of signed overflow.
    std::array<std::uint32_t, 6> b{};
    for (std::size_t k = 0; k < b.size(); ++k)
        b[k] = std::uint32_t(HexTextToInt(fields[k]));
    SixByteAddress address;
    address.High = std::int32_t(b[5] * 256u + b[4]);
    // With b[1] = 0x12, b[0] = -1 and the rest zero, Low is 0x11FF, so bytes() gives FF for byte 0
    // and 11 for byte 1. High is summed apart, so a borrow never passes from byte 3 to byte 4.
    address.Low = std::int32_t(b[3] * (1u << 24) + b[2] * (1u << 16) + b[1] * (1u << 8) + b[0]);
    return address;
}

AddressFields addressToFields(const SixByteAddress& address)
{
    const AddressByteArray bytes = address.bytes();
    AddressFields fields;
    for (std::size_t k = 0; k < bytes.size(); ++k)
        fields[k] = hex2(bytes[k]);
    return fields;
}

} // namespace qxt
