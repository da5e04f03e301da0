#include "flashing/ControllerLink.h"

#include <QTimer>

#include <span>

namespace qxt {

ControllerLink::ControllerLink(HidDeviceController& controller, Pacer& pacer,
                               FlashObserver& observer, ImageBuffers& buffers, FlashFiles files,
                               HidDevice::DataHandler dataHandler)
    : m_controller(controller), m_observer(observer),
      m_sender(pacer, [this]() -> ReportChannel* { return m_connection.currentDevice(); }),
      m_connection(
          controller, m_sender, m_inputReport,
          dataHandler ? std::move(dataHandler)
                      : [this](HidDevice& device, std::uint8_t reportId, const std::uint8_t* data,
                               std::size_t size) { deliver(device, reportId, data, size); }),
      m_flash(*this, m_sender, buffers, std::move(files))
{
}

bool ControllerLink::deviceChange()
{
    // A flash holds the controller; nothing else may talk to it meanwhile.
    if (m_flash.isRunning() || (busy && busy())) {
        m_enumerationDeferred = true;
        return false;
    }
    m_controller.EnumerateDevices();
    return true;
}

bool ControllerLink::deviceUnplug(HidDevice& device)
{
    const bool letGo = m_connection.unplug(device);
    if (m_flash.isRunning() && !m_connection.currentDevice())
        m_flash.deviceLost();
    return letGo;
}

void ControllerLink::deliver(HidDevice& device, std::uint8_t reportId, const std::uint8_t* data,
                             std::size_t size)
{
    m_flash.inputReport(&device, reportId, std::span<const std::uint8_t>(data, size));
}

bool ControllerLink::idle() const
{
    return m_enumerationDeferred && !m_flash.isRunning() && !(busy && busy()) && !m_closed;
}

void ControllerLink::enumerateWhenIdle()
{
    if (!idle())
        return;
    // After the handler that ended the flash has returned, not inside it, and
    // not inside what the front end shows of its end: that comes back here.
    QTimer::singleShot(0, &m_context, [this] {
        if (!idle())
            return;
        m_enumerationDeferred = false;
        m_controller.EnumerateDevices();
    });
}

void ControllerLink::close()
{
    m_closed = true;
    m_flash.abandon();
    m_connection.close();
}

void ControllerLink::phaseStarted(FlashPhase phase, qint64 total)
{
    if (phase == FlashPhase::Write)
        m_connection.hold();
    m_observer.phaseStarted(phase, total);
}

void ControllerLink::finished(const FlashOutcome& outcome)
{
    // A connect put off by the hold is made up for once the flash is over.
    if (m_connection.isHeld() && m_connection.endHold())
        m_enumerationDeferred = true;
    m_observer.finished(outcome);
    enumerateWhenIdle();
}

} // namespace qxt
