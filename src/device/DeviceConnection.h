#pragma once

#include "device/HidDevice.h"
#include "device/HidDeviceController.h"
#include "image/Identity.h"
#include "image/Verdict.h"
#include "protocol/CommandSender.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace qxt {

// What the connection shows; the main window implements it.
class ConnectionView
{
public:
    virtual ~ConnectionView() = default;
    // A controller was taken: indicator, product ID of its USB identity, name.
    virtual void showConnected(int usbProductId) = 0;
    virtual void showIdentity(const DeviceIdentity& identity) = 0;
    virtual void showVerdict(Verdict verdict) = 0;
    // The taken controller went away (the verdict says so too).
    virtual void showDisconnected() = 0;
    // The identity could not be read: nothing shown may stay from another
    // controller.
    virtual void showNoResponse() = 0;
    virtual void showCannotOpen() = 0;

    virtual bool firmwarePathGiven() const = 0;
    virtual std::optional<FileIdentity> loadedFileIdentity() const = 0;
};

// The version the window shows for an identity: one vendor's controllers
// report a meaningless version and are shown as 0100.
inline std::int32_t displayedVersion(const DeviceIdentity& identity)
{
    return identity.VendorID == 0x8380 ? 0x0100 : identity.Version;
}

// Finding, taking and letting go of the controller; owns the connection state.
class DeviceConnection
{
public:
    static constexpr std::int32_t DeviceMark = 1000;
    static constexpr std::int32_t DefaultVendorID = 0x054C;

    // The identity reply is read into `inputReport`, the window's buffer of
    // synchronous reads, which must outlive the connection.
    DeviceConnection(HidDeviceController& controller, CommandSender& sender, ConnectionView& view,
                     Report& inputReport, HidDevice::DataHandler dataHandler);

    // OnEnumerate: the connect procedure. Always true, so every device is seen.
    bool connect(HidDevice& device, int index);
    // OnDeviceUnplug: the unplug procedure.
    void unplug(HidDevice& device);
    // The window closes: let the device go, leaving the display as it is.
    void close();

    // While held (a flash runs on the current controller), nothing but the
    // holder talks to that controller or lets it go: a connect stops after
    // its event processing, and another controller's unplug lets go of that
    // one only. Ending the hold says whether a connect was put off, so that
    // the enumeration runs again and the window shows what is plugged in.
    void hold() { m_held = true; }
    [[nodiscard]] bool endHold();
    bool isHeld() const { return m_held; }

    HidDevice* currentDevice() const { return m_currentDevice.get(); }
    bool deviceConnected() const { return m_deviceConnected; }
    // Read in this connection; none until the read has succeeded, so that a
    // controller that did not answer is never judged by another one's.
    const std::optional<DeviceIdentity>& deviceIdentity() const { return m_deviceIdentity; }
    void setDeviceIdentity(const DeviceIdentity& identity) { m_deviceIdentity = identity; }
    std::int32_t targetVendorID() const { return m_targetVendorID; }
    void setTargetVendorID(std::int32_t vendorId) { m_targetVendorID = vendorId; }

private:
    HidDeviceController& m_controller;
    CommandSender& m_sender;
    ConnectionView& m_view;
    Report& m_inputReport;
    HidDevice::DataHandler m_dataHandler;

    std::shared_ptr<HidDevice> m_currentDevice;
    bool m_deviceConnected = false;
    std::int32_t m_targetVendorID = DefaultVendorID;
    std::optional<DeviceIdentity> m_deviceIdentity;
    bool m_held = false;
    bool m_putOff = false;
    // Paths already reported as not openable, so each arrival warns once and
    // not on every rescan.
    std::set<std::string> m_unopenable;
};

} // namespace qxt
