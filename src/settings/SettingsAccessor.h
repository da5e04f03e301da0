#pragma once

#include <QString>
#include <cstdint>

namespace qxt {

// One settings operation's access to one registry key: open, use, close, and
// drop the object before the operation ends. Nothing is cached between two
// accessors, so every operation sees what the previous one stored.
//
// Errors: a key that cannot be opened is a plain `false` from openKey(); the
// operation decides what that means. A value of the wrong type and a write that
// does not reach the storage throw SystemError with the text that the standard
// error box shows. Value names compare case-insensitively, as in the registry.
//
// UI thread only.
class SettingsAccessor
{
public:
    virtual ~SettingsAccessor() = default;

    // Opens `keyPath` (e.g. SettingsKeyBT2) for reading, and for writing too
    // where the storage takes writes; with `canCreate` a missing key is
    // created first, which needs writing. False, and no error, when the key
    // cannot be opened or created (not there, storage unusable).
    virtual bool openKey(const QString& keyPath, bool canCreate) = 0;

    // Whether the open key takes writes. False for a key that can only be read
    // (storage that a user may read but not change) and when none is open.
    virtual bool isWritable() const = 0;

    // The remaining calls need an open key. Without one, nothing exists,
    // reads find nothing and writes fail.

    // True when a value of that name exists, whatever its type.
    virtual bool valueExists(const QString& name) const = 0;

    // The stored text; empty when the value is missing or empty.
    // Throws SystemError("Invalid data type for '<name>'") for an integer value.
    virtual QString readString(const QString& name) const = 0;

    // Stores a text value, replacing any value of that name.
    // Throws SystemError("Failed to set data for '<name>'") when it is not
    // stored, the key not being writable among the reasons.
    virtual void writeString(const QString& name, const QString& text) = 0;

    // The 32 bits of an integer value as a signed number (a stored 0xC0B0A000
    // reads as -1062166528). Throws SystemError("Invalid data type for '<name>'")
    // for a text value and SystemError("Failed to get data for '<name>'") for a
    // missing one.
    virtual std::int32_t readInteger(const QString& name) const = 0;

    // Stores an integer value, replacing any value of that name.
    // Throws SystemError("Failed to set data for '<name>'") when it is not stored.
    virtual void writeInteger(const QString& name, std::int32_t value) = 0;

    // Releases the open key; harmless when none is open. The destructor
    // closes too, so an exception never leaves a key open.
    virtual void closeKey() = 0;
};

} // namespace qxt
