#include "settings/SettingsOperations.h"

#include "common/SystemError.h"
#include "settings/SettingsKeys.h"

namespace qxt {

namespace {

const QString VendorIdName = QStringLiteral("VID");
const QString AddressHName = QStringLiteral("AddressH");
const QString AddressLName = QStringLiteral("AddressL");
const QString WriteCountName = QStringLiteral("WriteCount");
const QString DefaultVendorIdText = QStringLiteral("054C");

// "HostAddressH" for host 1, "Host2AddressH" ... "Host4AddressH" for the others.
QString hostValueName(int host, QChar part)
{
    const QString number = host == 1 ? QString() : QString::number(host);
    return QStringLiteral("Host%1Address%2").arg(number, part);
}

// The load's step for a value that may be missing: created with `value` in a
// key that takes writes, then read back into `value`. A key that can only be
// read is taken as it stands: a missing value keeps `value`, which is what
// the load would have stored and read back.
void addIfMissing(SettingsAccessor& registry, const QString& name, std::int32_t value)
{
    if (!registry.valueExists(name) && registry.isWritable())
        registry.writeInteger(name, value);
}

void readIfThere(const SettingsAccessor& registry, const QString& name, std::int32_t& value)
{
    if (registry.valueExists(name))
        value = registry.readInteger(name);
}

// A save opens its key first; one that cannot open is reported as the
// refused write of the first value it would store.
std::unique_ptr<SettingsAccessor> openForSaving(SettingsStore& store, const QString& firstValue)
{
    auto registry = store.createAccessor();
    if (!registry->openKey(SettingsKeyBT, true))
        throw SystemError(errors::failedToSetData(firstValue));
    return registry;
}

} // namespace

void loadStartupSettings(SettingsStore& store, StartupSettings& settings)
{
    settings = StartupSettings();

    auto registry = store.createAccessor();
    if (!registry->openKey(SettingsKeyBT2, true))
        return;

    if (registry->readString(VendorIdName).isEmpty() && registry->isWritable())
        registry->writeString(VendorIdName, DefaultVendorIdText);
    const QString vendorIdText = registry->readString(VendorIdName);
    settings.vendorIdText = vendorIdText.isEmpty() ? DefaultVendorIdText : vendorIdText;

    addIfMissing(*registry, AddressHName, settings.addressH);
    addIfMissing(*registry, WriteCountName, settings.writeCount);
    addIfMissing(*registry, AddressLName, settings.addressL);

    readIfThere(*registry, AddressHName, settings.addressH);
    readIfThere(*registry, AddressLName, settings.addressL);
    readIfThere(*registry, WriteCountName, settings.writeCount);
    registry->closeKey();
}

bool loadHostAddresses(SettingsStore& store, HostAddresses& hosts)
{
    auto registry = store.createAccessor();
    if (!registry->openKey(SettingsKeyBT, true))
        return false;

    for (int host = 1; host <= 4; ++host) {
        HostAddress& address = hosts[host - 1];
        const QString highName = hostValueName(host, QLatin1Char('H'));
        const QString lowName = hostValueName(host, QLatin1Char('L'));
        addIfMissing(*registry, highName, address.high);
        addIfMissing(*registry, lowName, address.low);
        readIfThere(*registry, highName, address.high);
        readIfThere(*registry, lowName, address.low);
    }
    registry->closeKey();
    return true;
}

void storeHostAddresses(SettingsStore& store, const HostAddresses& hosts)
{
    auto registry = openForSaving(store, hostValueName(1, QLatin1Char('H')));
    for (int host = 1; host <= 4; ++host) {
        registry->writeInteger(hostValueName(host, QLatin1Char('H')), hosts[host - 1].high);
        registry->writeInteger(hostValueName(host, QLatin1Char('L')), hosts[host - 1].low);
    }
    registry->closeKey();
}

void saveVendorId(SettingsStore& store, const QString& vendorIdText)
{
    auto registry = openForSaving(store, VendorIdName);
    registry->writeString(VendorIdName, vendorIdText);
    registry->closeKey();
}

void clearStoredWriteCount(SettingsStore& store)
{
    auto registry = openForSaving(store, WriteCountName);
    registry->writeInteger(WriteCountName, 0);
    registry->closeKey();
}

} // namespace qxt
