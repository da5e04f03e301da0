#include "app/GadgetHostLink.h"

#include <utility>

namespace qxt::app {

GadgetHostLink::GadgetHostLink(sim::HidGadgetParameters parameters)
    : m_parameters(std::move(parameters))
{
}

bool GadgetHostLink::plug(QString* error)
{
    if (m_created)
        return m_gadget.plug(error);
    m_created = m_gadget.create(m_parameters, error);
    return m_created;
}

std::optional<std::vector<std::uint8_t>> GadgetHostLink::takeReport(QString* why)
{
    return m_gadget.readReport(why);
}

HostLink::SendResult GadgetHostLink::send(std::span<const std::uint8_t> report, QString* error)
{
    switch (m_gadget.sendInput(report, error)) {
    case sim::HidGadget::SendResult::Sent:
        return SendResult::Sent;
    case sim::HidGadget::SendResult::Busy:
        return SendResult::Busy;
    case sim::HidGadget::SendResult::Failed:
        break;
    }
    return SendResult::Failed;
}

QString GadgetHostLink::attachment() const
{
    return QStringLiteral("as a USB gadget on %1").arg(QString::fromStdString(m_parameters.udc));
}

} // namespace qxt::app
