#pragma once

#include "device/HidBackend.h"
#include "device/HidDevice.h"

#include <QObject>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace qxt {

// Our HID device controller: keeps the list of HID interfaces, rescans it on
// every system device-change notice and raises the events below. All events
// run on the thread that made it, from its event loop or from a call made
// there.
class HidDeviceController : public QObject
{
    Q_OBJECT

public:
    // The backend must outlive the controller. The first rescan is queued and
    // runs once the event loop processes events.
    explicit HidDeviceController(HidBackend& backend, QObject* parent = nullptr);
    ~HidDeviceController() override;

    // After a rescan that found a device gone or new, and after the first one.
    std::function<void()> OnDeviceChange;
    // Once per gone device, before OnArrival and OnDeviceChange. The device is
    // already marked unplugged and its channels are closed; the handler may
    // release it.
    std::function<void(HidDevice& device)> OnDeviceUnplug;
    // Once per new device.
    std::function<void(HidDevice& device)> OnArrival;
    // For each plugged-in device during EnumerateDevices; false stops it.
    std::function<bool(HidDevice& device, int index)> OnEnumerate;

    // Reports every plugged-in device in list order to OnEnumerate, checked out
    // or not; stops after a false. Returns the number reported.
    int EnumerateDevices();
    // Reserves the device at list position `index`. False, with no effect, when
    // it is already checked out or there is no such device.
    bool CheckOutDevice(int index);

    // The devices now in the list, in list order.
    std::vector<std::shared_ptr<HidDevice>> devices() const { return m_devices; }
    bool isEnumerating() const { return m_enumerating > 0; }

private:
    friend class HidDevice;
    void onChangeNotice();
    void rescan();
    // The phases of a rescan: take out what is gone, add what is new, raise
    // their events (the list already final, so handlers see it as it is).
    std::vector<std::shared_ptr<HidDevice>> delistGone(const std::vector<HidDeviceInfo>& present);
    std::vector<std::shared_ptr<HidDevice>> listArrived(const std::vector<HidDeviceInfo>& present);
    bool replacesStalePath(const std::string& path);
    void announce(const std::vector<std::shared_ptr<HidDevice>>& gone,
                  const std::vector<std::shared_ptr<HidDevice>>& arrived);
    void runPendingNotice();
    void release(HidDevice& device);
    bool isListed(const HidDevice& device) const;
    void closeUnownedChannels();

    HidBackend& m_backend;
    std::vector<std::shared_ptr<HidDevice>> m_devices;
    // Checked-out devices that left the list; they still need the controller
    // until their owner releases them.
    std::vector<std::weak_ptr<HidDevice>> m_detached;
    // Paths of devices whose channel broke while still listed: such a path
    // arrives again only once it can be opened or has been delisted.
    std::set<std::string> m_stalePaths;
    bool m_scannedOnce = false;
    bool m_rescanning = false;
    bool m_noticePending = false;
    int m_enumerating = 0;
};

} // namespace qxt
