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

    if (registry->readString(VendorIdName).isEmpty())
        registry->writeString(VendorIdName, DefaultVendorIdText);
    settings.vendorIdText = registry->readString(VendorIdName);

    if (!registry->valueExists(AddressHName))
        registry->writeInteger(AddressHName, settings.addressH);
    if (!registry->valueExists(WriteCountName))
        registry->writeInteger(WriteCountName, settings.writeCount);
    if (!registry->valueExists(AddressLName))
        registry->writeInteger(AddressLName, settings.addressL);

    settings.addressH = registry->readInteger(AddressHName);
    settings.addressL = registry->readInteger(AddressLName);
    settings.writeCount = registry->readInteger(WriteCountName);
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
        if (!registry->valueExists(highName))
            registry->writeInteger(highName, address.high);
        if (!registry->valueExists(lowName))
            registry->writeInteger(lowName, address.low);
        address.high = registry->readInteger(highName);
        address.low = registry->readInteger(lowName);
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
