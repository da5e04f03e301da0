/*
 * Reads a text from two settings keys in turn and takes the first that holds one to four
 * characters and converts to a number that is not negative. A key that cannot be opened, holds
 * another type or holds a malformed text just passes the turn on, and a constant ends the search.
 */
#include "app/cli/VendorIdSetting.h"

#include "common/HexText.h"
#include "common/SystemError.h"
#include "device/DeviceConnection.h"
#include "settings/SettingsAccessor.h"
#include "settings/SettingsKeys.h"

#include <optional>

namespace qxt::cli {

namespace {

std::optional<std::int32_t> vendorIdIn(SettingsStore& store, const QString& key)
{
    const std::unique_ptr<SettingsAccessor> accessor = store.createAccessor();
    if (!accessor || !accessor->openKey(key, false))
        return std::nullopt;
    QString text;
    try {
        text = accessor->readString(QStringLiteral("VID"));
    } catch (const SystemError&) {
        return std::nullopt; // an integer where a text belongs: not a vendor ID
    }
    // Four hex digits reach at most 0xFFFF, so a longer text is refused before it is converted.
    if (text.isEmpty() || text.size() > 4)
        return std::nullopt;
    const std::int32_t value = HexTextToInt(text);
    if (value < 0)
        return std::nullopt;
    return value;
}

} // namespace

std::int32_t storedVendorId(SettingsStore& store)
{
    for (const QString& key : {SettingsKeyBT, SettingsKeyBT2}) {
        if (const std::optional<std::int32_t> value = vendorIdIn(store, key))
            return *value;
    }
    return DeviceConnection::DefaultVendorID;
}

} // namespace qxt::cli
