#pragma once

#include "settings/HostAddress.h"
#include "settings/SettingsStore.h"
#include "settings/StartupSettings.h"

#include <QString>

namespace qxt {

// The settings steps of the window handlers. Each call is one operation: it
// takes its own accessor from `store`. A load whose key does not open skips
// its registry steps without a word, and a load from a key that can only be
// read takes what is there and the defaults for the rest, adding nothing.
// A save either stores every value or throws: a key that does not open, like
// a write that does not land, is SystemError("Failed to set data for '<first
// value not stored>'"). SystemError (also a value of the wrong type) leaves
// the call at that step, with the values already taken into the in/out
// argument kept, exactly as far as the handler got; the handler shows the
// error box and does not go on.

// Main window creation: resets `settings` to the defaults, then from key BT2
// makes "VID" "054C" when it is empty, takes "VID" for Edit2, adds the missing
// "AddressH", "WriteCount" and "AddressL" (in that order) with the defaults,
// and reads the three back. Values that exist are never changed. Whatever
// "VID" holds, the vendor ID to match stays 0x054C; that is the caller's step.
void loadStartupSettings(SettingsStore& store, StartupSettings& settings);

// Host address dialog creation: for host 1 to 4 in turn, each missing high or
// low value in key BT is created from `hosts` (zeros at start-up), then both
// are read back into `hosts`. False when the key did not open (`hosts` as it was).
bool loadHostAddresses(SettingsStore& store, HostAddresses& hosts);

// Host address dialog save: the eight values into key BT, in the order
// HostAddressH, HostAddressL, Host2AddressH, ... Host4AddressL.
void storeHostAddresses(SettingsStore& store, const HostAddresses& hosts);

// btSaveVIDClick's store step: "VID" := `vendorIdText` in key BT (which the
// next start does not read). Once it is stored, the caller sets
// TargetVendorID to HexTextToInt(vendorIdText) and enumerates again.
void saveVendorId(SettingsStore& store, const QString& vendorIdText);

// Button1Click's store step, after WriteCount and Label5 became 0:
// "WriteCount" := 0 in key BT.
void clearStoredWriteCount(SettingsStore& store);

} // namespace qxt
