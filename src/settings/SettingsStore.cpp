#include "settings/SettingsStore.h"

#include "common/SystemError.h"

#include <QDebug>

#include <utility>

namespace qxt {

HeldSettingsWrites::HeldSettingsWrites(SettingsStore& store) : m_store(&store)
{
    store.holdWrites();
}

HeldSettingsWrites::~HeldSettingsWrites()
{
    if (!m_store)
        return;
    try {
        commit();
    } catch (const SystemError& error) {
        // Only an exception already on its way gets here, and a destructor
        // may not throw another: the log is the one place left to say it.
        qWarning().noquote() << error.text();
    }
}

void HeldSettingsWrites::commit()
{
    SettingsStore* store = std::exchange(m_store, nullptr);
    if (store)
        store->commitHeldWrites();
}

} // namespace qxt
