#include "device/DeviceConnection.h"

#include <QCoreApplication>

#include <utility>

namespace qxt {

DeviceConnection::DeviceConnection(HidDeviceController& controller, CommandSender& sender,
                                   ConnectionView& view, Report& inputReport,
                                   HidDevice::DataHandler dataHandler)
    : m_controller(controller), m_sender(sender), m_view(view), m_inputReport(inputReport),
      m_dataHandler(std::move(dataHandler))
{
}

bool DeviceConnection::connect(HidDevice& device, int index)
{
    // The connection lets what is pending run first, user input and data
    // reports included, so other handlers run right here, in the middle of an
    // enumeration or a rescan: everything below looks at the state they leave.
    QCoreApplication::processEvents();
    // A flash may have started in the events just processed; the identity
    // read would land in the middle of its write or read-back.
    if (m_held) {
        m_putOff = true;
        return true;
    }
    if (device.VendorID() != m_targetVendorID)
        return true;

    // Already checked out when this is the connected controller seen again.
    m_controller.CheckOutDevice(index);
    if (!device.SetDataHandler(m_dataHandler)) {
        // Listed but not openable: usually no permission on its device node.
        if (m_currentDevice.get() != &device)
            device.Release();
        if (m_unopenable.insert(device.info().path).second)
            m_view.showCannotOpen();
        return true;
    }
    m_unopenable.erase(device.info().path);

    m_currentDevice = device.shared_from_this();
    device.UserTag = DeviceMark;
    m_deviceConnected = true;
    // Whatever was read before belongs to this device's predecessor, or to
    // this device as it was before a flash: it is current only once read.
    m_deviceIdentity.reset();
    m_view.showConnected(device.ProductID());

    // Identity read. Reports still queued from earlier exchanges (a read-back,
    // say) would otherwise be taken for the reply.
    device.discardQueuedReports();
    const SendOutcome outcome =
        m_sender.ReadData2(IdentityAddress, kIdentityBlockSize, m_inputReport);
    if (outcome == SendOutcome::TimedOut) {
        m_view.showNoResponse();
        return true;
    }
    if (outcome != SendOutcome::Done)
        return true; // gone in the meantime; its unplug event follows
    m_deviceIdentity = decodeIdentityBlock(inputData(m_inputReport));
    if (!m_deviceIdentity) {
        m_view.showNoResponse();
        return true;
    }
    m_view.showIdentity(*m_deviceIdentity);
    m_view.showVerdict(firmwareVerdict(true, m_view.firmwarePathGiven(), m_deviceIdentity,
                                       m_view.loadedFileIdentity()));
    return true;
}

void DeviceConnection::unplug(HidDevice& device)
{
    // As at connect: pending events, user input and data reports included,
    // run here before the device is let go, so a click or a report handler may
    // run nested inside this one and change what is current.
    QCoreApplication::processEvents();
    m_unopenable.erase(device.info().path);
    if (device.VendorID() != m_targetVendorID || device.UserTag != DeviceMark)
        return;
    if (!m_currentDevice)
        return;
    if (m_held && m_currentDevice.get() != &device) {
        // Another controller left during a flash: only that one is let go.
        device.Release();
        return;
    }
    // The current one; with two controllers it may be the other of the two.
    std::shared_ptr<HidDevice> current = std::move(m_currentDevice);
    current->Release();
    m_deviceConnected = false;
    m_view.showDisconnected();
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
