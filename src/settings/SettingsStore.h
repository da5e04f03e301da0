#pragma once

#include "settings/SettingsAccessor.h"

#include <memory>

namespace qxt {

// Where the settings live: the seam between the settings operations and the
// storage (an INI file on Linux; the registry could stand behind it on
// Windows). Every operation asks for a fresh accessor and drops it when done.
// Accessors must not outlive their store.
class SettingsStore
{
public:
    virtual ~SettingsStore() = default;

    virtual std::unique_ptr<SettingsAccessor> createAccessor() = 0;
};

} // namespace qxt
