#include "provisioning/AddressSalt.h"

#include <random>

namespace qxt {

AddressSalt drawAddressSalt()
{
    // mt19937 has far more state than one 32-bit word; seed all of it that
    // matters for seven draws with several words from the device.
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(),
                       device(), device(), device(), device()};
    std::mt19937 engine(seed);
    std::uniform_int_distribution<int> value(0, 254);
    AddressSalt salt{};
    for (std::uint8_t& byte : salt)
        byte = std::uint8_t(value(engine));
    return salt;
}

} // namespace qxt
