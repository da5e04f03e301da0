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

    // From holdWrites() to commitHeldWrites(), the writes of this store's
    // accessors may be kept back and land together at the commit, which a
    // storage that pays for each write (a file replaced whole) does at once
    // for all of them. Reads in between see them. For the start-up loads
    // only, whose additions are defaults that the next start adds again
    // should they be lost: never around a save, which must land when made.
    // The commit throws SystemError("Failed to set data for '<first value
    // held>'") when they could not be stored; the storage is then as it was
    // before the hold, and writes land one by one again either way.
    // A storage whose writes are cheap keeps nothing back.
    virtual void holdWrites() {}
    virtual void commitHeldWrites() {}
};

// A hold over one run of loads (see SettingsStore::holdWrites). commit() ends
// it and reports a failure; a hold left by an exception commits as it goes,
// so writes never stay held, and a commit that fails then goes to the log.
class HeldSettingsWrites
{
public:
    explicit HeldSettingsWrites(SettingsStore& store);
    ~HeldSettingsWrites();
    HeldSettingsWrites(const HeldSettingsWrites&) = delete;
    HeldSettingsWrites& operator=(const HeldSettingsWrites&) = delete;

    void commit();

private:
    SettingsStore* m_store; // nullptr once committed
};

} // namespace qxt
