/*
 * Forms the address block in steps the caller chains: the check byte is added first, the seven
 * bytes are then scrambled with a salt, and the result is written to the image with that same salt
 * beside it.
 */
#include "provisioning/AddressBlock.h"

#include "provisioning/AddressScrambleTable.h"

#include <algorithm>

namespace qxt {

std::uint8_t addressCheckByte(const AddressByteArray& address)
{
    std::uint8_t check = 0;
    for (const std::uint8_t byte : address)
        check ^= byte;
    return check;
}

AddressBytes withCheckByte(const AddressByteArray& address)
{
    AddressBytes bytes{};
    std::copy(address.begin(), address.end(), bytes.begin());
    // XOR over all seven bytes now gives zero: 01 02 03 04 05 06 has the check byte 07.
    bytes[6] = addressCheckByte(address);
    return bytes;
}

AddressBytes scrambleAddress(const AddressBytes& bytes, const AddressSalt& salt)
{
    AddressBytes scrambled{};
    // The table is indexed by the salt, not by the data, so a second pass with the same salt
    // applies the same mask and cancels it.
    for (std::size_t i = 0; i < scrambled.size(); ++i)
        scrambled[i] = std::uint8_t(bytes[i] ^ AddressScrambleTable[salt[i]] ^ salt[i]);
    return scrambled;
}

AddressBytes unscrambleAddress(const AddressBytes& scrambled, const AddressSalt& salt)
{
    return scrambleAddress(scrambled, salt);
}

void writeAddressBlock(DeviceBuffer& imageBuffer, const AddressBytes& scrambled,
                       const AddressSalt& salt, const HostAddressBytes& hosts)
{
    using namespace AddressBlockLayout;
    imageBuffer.write(ScrambledOffset, scrambled);
    imageBuffer.write(SaltOffset, salt);
    for (std::size_t host = 0; host < hosts.size(); ++host)
        imageBuffer.write(HostOffset + host * HostStride, hosts[host]);
    for (std::size_t i = 0; i < MarkerSize; ++i)
        imageBuffer[MarkerOffset + i] = MarkerByte;
}

} // namespace qxt
