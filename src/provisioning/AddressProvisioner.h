#pragma once

#include "image/DeviceBuffer.h"
#include "provisioning/AddressBlock.h"
#include "provisioning/AddressSalt.h"
#include "provisioning/SixByteAddress.h"

namespace qxt {

// The factory address state of the main window and the core of BeginISPClick.
// The window keeps the parts that involve it: the connection check, Label10,
// the "Address error" box when convertFields fails, and HostEditToInt.
class AddressProvisioner
{
public:
    explicit AddressProvisioner(SaltSource saltSource = drawAddressSalt);

    // EditToInt: false when a field is empty, and then AddressH, AddressL and
    // the address bytes keep what the last successful conversion gave them
    // (all zero if there was none).
    bool convertFields(const AddressFields& fields);

    // BeginISPClick from the salt on: draws a fresh salt, forms the check byte
    // of the current address bytes, scrambles, and writes the block (see
    // writeAddressBlock). Call convertFields and HostEditToInt before it.
    void buildBlock(DeviceBuffer& imageBuffer, const HostAddressBytes& hosts);

    // AddressH and AddressL.
    SixByteAddress address() const { return m_address; }
    // Indices 0-5 from the last successful convertFields; 6 from the last buildBlock.
    const AddressBytes& addressBytes() const { return m_addressBytes; }
    const AddressSalt& salt() const { return m_salt; }
    const AddressBytes& scrambledAddress() const { return m_scrambled; }

private:
    SaltSource m_saltSource;
    SixByteAddress m_address;
    AddressBytes m_addressBytes{};
    AddressSalt m_salt{};
    AddressBytes m_scrambled{};
};

} // namespace qxt
