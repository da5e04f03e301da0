#pragma once

#include "app/HostLink.h"
#include "simulator/UhidDevice.h"

namespace qxt::app {

// The controller as a device made through /dev/uhid: the kernel gives it a
// hidraw node without any USB below it.
class UhidHostLink : public HostLink
{
public:
    UhidHostLink(sim::UhidDeviceParameters parameters, bool log);

    bool plug(QString* error) override;
    void unplug() override { m_device.destroy(); }
    int fd() const override { return m_device.isCreated() ? m_device.fd() : -1; }
    std::optional<std::vector<std::uint8_t>> takeReport(QString* why) override;
    SendResult send(std::span<const std::uint8_t> report, QString* error) override;
    QString attachment() const override { return QStringLiteral("through /dev/uhid"); }

private:
    // Answers a request that is not an output report: this device has none.
    void refuse(const sim::UhidEvent& event);

    const sim::UhidDeviceParameters m_parameters;
    const bool m_log;
    sim::UhidDevice m_device;
};

} // namespace qxt::app
