#pragma once

#include "settings/SettingsStore.h"

#include <cstdint>

namespace qxt::cli {

// The vendor ID the command line looks for: the one last saved in the tool
// (key BT, "VID"), else the one start-up keeps (key BT2), else 0x054C. Only
// a stored text of one to four hex digits counts. Nothing is created or
// written: the command line leaves the tool's settings as it finds them.
std::int32_t storedVendorId(SettingsStore& store);

} // namespace qxt::cli
