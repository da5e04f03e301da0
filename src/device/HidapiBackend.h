#pragma once

#include "device/HidBackend.h"
#include "device/UdevMonitor.h"

#include <memory>

namespace qxt {

// The system's HID devices through hidapi on hidraw (never hidapi's libusb
// flavour: that one detaches the kernel driver and the controller stops being
// a gamepad), with hot-plug notices from a UdevMonitor.
//
// enumerate() lists one entry per hidraw node. hidapi lists a node once per
// top-level collection of its report descriptor; those entries share the
// path, and a path must stand for one device here, so they are merged. The
// merged entry carries the first vendor-defined usage page (0xFF00 and up) of
// the node if it has one, else the first collection's page. Interface numbers
// are not offered: they are -1 for devices without a USB parent (uhid), so
// select devices by vendor ID and usage page. Each entry carries the USB port
// path of its USB device, read from sysfs.
//
// Handles read input reports exactly as hidraw delivers them: report ID
// first for devices with numbered reports, nothing added or stripped. A
// failed write carries hidapi's text for it, the errno text of the failed
// call on hidraw (ENODEV's for a write to an unplugged device); a read that
// ends with the device's hang-up carries ENODEV's text, the only thing a
// hang-up tells.
//
// A handle writes through hidapi and reads the hidraw node itself, both
// opened together, so a reader can sleep until a report comes or it is
// woken (hidapi's reads cannot be woken). Opening either side later, on first
// use, could silently reach a different device when the controller was
// replugged in between and got the same node.
//
// When hidapi does not start (hid_init fails), no device can be listed or
// opened: enumerate() lists none and says why once on standard error, open()
// fails with the same text, and each later enumerate() tries again.
//
// Create, use and destroy the backend on one thread, the one that made it;
// handles may be destroyed on any thread.
class HidapiBackend final : public HidBackend
{
public:
    // hidapi's start-up, 0 when it succeeded; hid_init unless a test gives another.
    using LibraryStart = int (*)();

    explicit HidapiBackend(UdevMonitorOptions monitorOptions = {},
                           LibraryStart libraryStart = nullptr);
    ~HidapiBackend() override;
    HidapiBackend(const HidapiBackend&) = delete;
    HidapiBackend& operator=(const HidapiBackend&) = delete;

    std::vector<HidDeviceInfo> enumerate() override;
    // The error names the path and the reason, e.g. "... '/dev/hidraw3':
    // Permission denied" for a node the user may not open.
    std::unique_ptr<HidHandle> open(const std::string& path, QString* error) override;
    void setChangeNotice(std::function<void()> notice) override;

    const UdevMonitor& monitor() const { return m_monitor; }

    // Why the device list cannot be read; empty while it can.
    const QString& listError() const { return m_listError; }

private:
    bool started();

    UdevMonitor m_monitor;
    LibraryStart m_libraryStart;
    bool m_started = false;
    QString m_listError;
};

} // namespace qxt
