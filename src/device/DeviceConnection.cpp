#include "device/DeviceConnection.h"

#include <QCoreApplication>

#include <utility>

namespace qxt {

DeviceConnection::DeviceConnection(HidDeviceController& controller, CommandSender& sender,
                                   Report& inputReport, HidDevice::DataHandler dataHandler)
    : m_controller(controller), m_sender(sender), m_inputReport(inputReport),
      m_dataHandler(std::move(dataHandler))
{
}

ConnectResult DeviceConnection::connect(HidDevice& device, int index)
{
    using Kind = ConnectResult::Kind;
    // The connection lets what is pending run first, user input and data
    // reports included, so other handlers run right here, in the middle of an
    // enumeration or a rescan: everything below looks at the state they leave.
    QCoreApplication::processEvents();
    // A flash may have started in the events just processed; the identity
    // read would land in the middle of its write or read-back.
    if (m_held) {
        m_putOff = true;
        return {};
    }
    if (device.VendorID() != m_targetVendorID)
        return {};

    // Already checked out when this is the connected controller seen again.
    m_controller.CheckOutDevice(index);
    if (!device.SetDataHandler(m_dataHandler)) {
        // Listed but not openable: usually no permission on its device node.
        if (m_currentDevice.get() != &device)
            device.Release();
        ConnectResult refused;
        refused.kind = Kind::CannotOpen;
        refused.firstRefusal = m_unopenable.insert(device.info().path).second;
        return refused;
    }
    m_unopenable.erase(device.info().path);

    m_currentDevice = device.shared_from_this();
    device.UserTag = DeviceMark;
    m_deviceConnected = true;
    // Whatever was read before belongs to this device's predecessor, or to
    // this device as it was before a flash: it is current only once read.
    m_deviceIdentity.reset();
    ConnectResult result;
    result.kind = Kind::IdentityRead;
    result.usbProductId = device.ProductID();

    // Identity read. Reports still queued from earlier exchanges (a read-back,
    // say) would otherwise be taken for the reply.
    device.discardQueuedReports();
    const std::size_t passedOverBefore = m_sender.passedOver();
    const SendOutcome outcome =
        m_sender.ReadData2(IdentityAddress, kIdentityBlockSize, m_inputReport);
    if (outcome == SendOutcome::TimedOut) {
        result.kind =
            m_sender.passedOver() > passedOverBefore ? Kind::OnlyOwnReports : Kind::NoReply;
        return result;
    }
    if (outcome != SendOutcome::Done) {
        result.kind = Kind::Gone;
        return result;
    }
    m_deviceIdentity = decodeIdentityBlock(inputData(m_inputReport));
    if (!m_deviceIdentity)
        result.kind = Kind::NoReply;
    result.identity = m_deviceIdentity;
    return result;
}

bool DeviceConnection::unplug(HidDevice& device)
{
    // As at connect: pending events, user input and data reports included,
    // run here before the device is let go, so a click or a report handler may
    // run nested inside this one and change what is current.
    QCoreApplication::processEvents();
    m_unopenable.erase(device.info().path);
    if (device.VendorID() != m_targetVendorID || device.UserTag != DeviceMark)
        return false;
    if (!m_currentDevice)
        return false;
    if (m_held && m_currentDevice.get() != &device) {
        // Another controller left during a flash: only that one is let go.
        device.Release();
        return false;
    }
    // The current one; with two controllers it may be the other of the two.
    std::shared_ptr<HidDevice> current = std::move(m_currentDevice);
    current->Release();
    m_deviceConnected = false;
    return true;
}

bool DeviceConnection::endHold()
{
    m_held = false;
    return std::exchange(m_putOff, false);
}

void DeviceConnection::close()
{
    if (std::shared_ptr<HidDevice> current = std::move(m_currentDevice))
        current->Release();
}

} // namespace qxt
