#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace qxt {

// What the start-up load gives the main window. The defaults are the values
// in force before any setting is read.
struct StartupSettings
{
    // Bytes 5 and 4 of the factory Bluetooth address (bits 15-8, 7-0); higher
    // bits are kept as stored but used by nobody.
    std::int32_t addressH = 0xE0D0;
    // Bytes 3 to 0 of the factory Bluetooth address, from the top bits down.
    std::int32_t addressL = static_cast<std::int32_t>(0xC0B0A000u);
    // Shown in decimal by Label5.
    std::int32_t writeCount = 0;
    // The text for Edit2, whatever its length; nullopt when the key did not
    // open, and Edit2 keeps its design-time text.
    std::optional<QString> vendorIdText;
};

} // namespace qxt
