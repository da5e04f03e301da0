#include "app/UhidHostLink.h"

#include <cstdio>
#include <utility>

namespace qxt::app {

UhidHostLink::UhidHostLink(sim::UhidDeviceParameters parameters, bool log)
    : m_parameters(std::move(parameters)), m_log(log)
{
}

bool UhidHostLink::plug(QString* error)
{
    return m_device.isCreated() || m_device.create(m_parameters, error);
}

std::optional<std::vector<std::uint8_t>> UhidHostLink::takeReport(QString* why)
{
    for (;;) {
        QString error;
        std::optional<sim::UhidEvent> event = m_device.readEvent(&error);
        if (!event) {
            *why = error;
            return std::nullopt;
        }
        if (event->kind == sim::UhidEvent::Kind::Output)
            return std::move(event->bytes);
        refuse(*event);
    }
}

void UhidHostLink::refuse(const sim::UhidEvent& event)
{
    QString text;
    switch (event.kind) {
    case sim::UhidEvent::Kind::GetReport:
        text = QStringLiteral("REJECTED get-report request for report %1: this device has "
                              "input and output reports only")
                   .arg(event.reportNumber);
        m_device.refuseGetReport(event.requestId, nullptr);
        break;
    case sim::UhidEvent::Kind::SetReport:
        text = QStringLiteral("REJECTED feature report %1 (%2 bytes): this device has input "
                              "and output reports only")
                   .arg(event.reportNumber)
                   .arg(event.bytes.size());
        m_device.refuseSetReport(event.requestId, nullptr);
        break;
    default:
        if (m_log)
            std::fprintf(stderr, "# uhid %s\n", qPrintable(event.name));
        std::fflush(stderr);
        return;
    }
    ++m_rejected;
    std::fprintf(stderr, "%s\n", qPrintable(text));
    std::fflush(stderr);
}

HostLink::SendResult UhidHostLink::send(std::span<const std::uint8_t> report, QString* error)
{
    return m_device.sendInput(report, error) ? SendResult::Sent : SendResult::Failed;
}

} // namespace qxt::app
