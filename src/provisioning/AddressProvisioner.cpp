/*
 * Carries one address from its typed fields to the finished block. convertFields stores the bytes,
 * and buildBlock derives the rest from them, so it can run again for the same address with another
 * salt.
 */
#include "provisioning/AddressProvisioner.h"

#include <algorithm>
#include <utility>

namespace qxt {

AddressProvisioner::AddressProvisioner(SaltSource saltSource) : m_saltSource(std::move(saltSource))
{
}

bool AddressProvisioner::convertFields(const AddressFields& fields)
{
    const std::optional<SixByteAddress> address = addressFromFields(fields);
    if (!address)
        return false;
    m_address = *address;
    const AddressByteArray bytes = address->bytes();
    std::copy(bytes.begin(), bytes.end(), m_addressBytes.begin());
    return true;
}

void AddressProvisioner::buildBlock(DeviceBuffer& imageBuffer, const HostAddressBytes& hosts)
{
    m_salt = m_saltSource();
    AddressByteArray address{};
    std::copy_n(m_addressBytes.begin(), address.size(), address.begin());
    // Worked out from the six address bytes alone, so an earlier check byte has no influence.
    m_addressBytes = withCheckByte(address);
    m_scrambled = scrambleAddress(m_addressBytes, m_salt);
    writeAddressBlock(imageBuffer, m_scrambled, m_salt, hosts);
}

} // namespace qxt
