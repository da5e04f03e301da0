#pragma once

#include "device/HidDevice.h"
#include "device/HidDeviceController.h"
#include "image/Identity.h"
#include "protocol/CommandSender.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace qxt {

// What the connect procedure did with one reported device. Front ends show it;
// the connection itself shows nothing.
struct ConnectResult
{
    enum class Kind
    {
        NotTaken,       // another vendor, or put off while a flash holds the connection
        CannotOpen,     // listed but not openable: usually no permission on its node
        IdentityRead,   // taken, and its identity read
        NoReply,        // taken, but nothing answered the identity read in time
        OnlyOwnReports, // taken, but only reports of its own came, no reply
        Gone            // taken, but it went away during the read; its unplug follows
    };
    Kind kind = Kind::NotTaken;
    // The USB product ID of a device that was taken.
    int usbProductId = 0;
    // IdentityRead: what it said.
    std::optional<DeviceIdentity> identity;
    // CannotOpen: first time for this path since it was plugged in, so that
    // each arrival warns once and not on every rescan.
    bool firstRefusal = false;

    bool taken() const { return kind != Kind::NotTaken && kind != Kind::CannotOpen; }
};

// Finding, taking and letting go of the controller; owns the connection state.
class DeviceConnection
{
public:
    static constexpr std::int32_t DeviceMark = 1000;
    static constexpr std::int32_t DefaultVendorID = 0x054C;

    // The identity reply is read into `inputReport`, the window's buffer of
    // synchronous reads, which must outlive the connection.
    DeviceConnection(HidDeviceController& controller, CommandSender& sender, Report& inputReport,
                     HidDevice::DataHandler dataHandler);

    // OnEnumerate: the connect procedure, for one device. OnEnumerate goes on
    // to the next device whatever this says.
    ConnectResult connect(HidDevice& device, int index);
    // OnDeviceUnplug: the unplug procedure. True when the current controller
    // was let go, and the connection is now Disconnected.
    bool unplug(HidDevice& device);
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
