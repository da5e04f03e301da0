#pragma once

#include <QString>

namespace qxt {

// The two registry keys (under HKEY_LOCAL_MACHINE) that hold the settings.
// Start-up reads key BT2; the vendor-ID and counter buttons write key BT, and
// the host addresses live in key BT. The split is historical and kept: what a
// button stores in key BT is not what the next start reads from key BT2.
inline const QString SettingsKeyBT2 =
    QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\BT2");
inline const QString SettingsKeyBT =
    QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\BT");

} // namespace qxt
