#pragma once

#include "provisioning/AddressBlock.h"
#include "settings/HostAddress.h"
#include "settings/SettingsStore.h"
#include "ui/Dialogs.h"

#include <QDialog>
#include <QLineEdit>

#include <array>
#include <functional>
#include <memory>

namespace Ui {
class TForm2;
}

namespace qxt {

// The host address dialog: four six-byte host addresses, stored in the
// settings, that the address block carries. Created once at start-up, unseen.
class TForm2 : public QDialog
{
    Q_OBJECT

public:
    TForm2(SettingsStore& settings, Dialogs& dialogs, QWidget* parent = nullptr);
    ~TForm2() override;

    // Published methods.
    void IntToHostEdit();
    void HostEditToInt();

    // Handlers.
    void FormCreate();
    void Button1Click();

    // High and low parts of hosts 1 to 4 (index 0 = host 1).
    const HostAddresses& hostAddresses() const { return m_hosts; }
    // Byte arrays of hosts 1 to 4, written only by HostEditToInt.
    const qxt::HostAddressBytes& HostAddressBytes() const { return m_hostBytes; }

private:
    // The generated form: every control, by its form name.
    std::unique_ptr<Ui::TForm2> m_ui;

    void guarded(const std::function<void()>& handler);
    // The six fields of host `host` (0-3), indexed by byte number.
    std::array<QLineEdit*, 6> fields(int host) const;

    SettingsStore& m_settings;
    Dialogs& m_dialogs;
    HostAddresses m_hosts{};
    qxt::HostAddressBytes m_hostBytes{};
};

} // namespace qxt
