#pragma once

#include "app/HostLink.h"
#include "simulator/HidGadget.h"

namespace qxt::app {

// The controller as a USB HID gadget: the host's USB HID driver drives it
// over a real USB bus, with its port names, blocking writes and unplugs.
class GadgetHostLink : public HostLink
{
public:
    explicit GadgetHostLink(sim::HidGadgetParameters parameters);

    bool plug(QString* error) override;
    void unplug() override { m_gadget.unplug(); }
    int fd() const override { return m_gadget.fd(); }
    std::optional<std::vector<std::uint8_t>> takeReport(QString* why) override;
    SendResult send(std::span<const std::uint8_t> report, QString* error) override;
    QString attachment() const override;

private:
    const sim::HidGadgetParameters m_parameters;
    sim::HidGadget m_gadget;
    bool m_created = false;
};

} // namespace qxt::app
