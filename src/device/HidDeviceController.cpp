#include "device/HidDeviceController.h"

#include <QTimer>

#include <algorithm>

namespace qxt {

HidDeviceController::HidDeviceController(HidBackend& backend, QObject* parent)
    : QObject(parent), m_backend(backend)
{
    m_backend.setChangeNotice([this] { onChangeNotice(); });
    // The first scan waits for the event loop, so the window's handlers are
    // installed and its creation has finished before any event arrives.
    QTimer::singleShot(0, this, [this] { rescan(); });
}

HidDeviceController::~HidDeviceController()
{
    m_backend.setChangeNotice(nullptr);
    for (const std::shared_ptr<HidDevice>& device : m_devices) {
        device->closeChannels();
        device->m_controller = nullptr;
    }
    for (const std::weak_ptr<HidDevice>& weak : m_detached) {
        if (std::shared_ptr<HidDevice> device = weak.lock()) {
            device->closeChannels();
            device->m_controller = nullptr;
        }
    }
}

void HidDeviceController::onChangeNotice()
{
    // The list must hold still while OnEnumerate hands out list positions,
    // and a rescan under way may already have listed the devices before this
    // change: either way one more rescan follows, once the list is free.
    if (m_rescanning || m_enumerating > 0) {
        m_noticePending = true;
        return;
    }
    rescan();
}

void HidDeviceController::rescan()
{
    if (m_rescanning)
        return;
    m_rescanning = true;
    const bool first = !m_scannedOnce;
    m_scannedOnce = true;

    const std::vector<HidDeviceInfo> present = m_backend.enumerate();
    const std::vector<std::shared_ptr<HidDevice>> gone = delistGone(present);
    const std::vector<std::shared_ptr<HidDevice>> arrived = listArrived(present);
    announce(gone, arrived);
    if ((first || !gone.empty() || !arrived.empty()) && OnDeviceChange)
        OnDeviceChange();
    m_rescanning = false;

    // A channel that broke while the handlers above ran is a change too.
    if (std::any_of(m_devices.begin(), m_devices.end(),
                    [](const auto& device) { return device->m_channelBroken; }))
        m_noticePending = true;
    runPendingNotice();
}

std::vector<std::shared_ptr<HidDevice>>
HidDeviceController::delistGone(const std::vector<HidDeviceInfo>& present)
{
    // Gone devices leave the list before their event, so a handler that
    // releases one does not bring it back. A device whose channel broke is
    // gone too even if its path is still listed: either the system has not
    // delisted it yet, or it was unplugged and replugged between two rescans
    // and the path now belongs to another device.
    std::erase_if(m_stalePaths, [&](const std::string& path) {
        return std::none_of(present.begin(), present.end(),
                            [&](const HidDeviceInfo& info) { return info.path == path; });
    });
    std::vector<std::shared_ptr<HidDevice>> gone;
    std::erase_if(m_devices, [&](const std::shared_ptr<HidDevice>& device) {
        const bool listed =
            std::find(present.begin(), present.end(), device->info()) != present.end();
        if (listed && !device->m_channelBroken)
            return false;
        if (device->m_channelBroken)
            m_stalePaths.insert(device->info().path);
        gone.push_back(device);
        return true;
    });
    return gone;
}

std::vector<std::shared_ptr<HidDevice>>
HidDeviceController::listArrived(const std::vector<HidDeviceInfo>& present)
{
    std::vector<std::shared_ptr<HidDevice>> arrived;
    for (const HidDeviceInfo& info : present) {
        const bool known = std::any_of(m_devices.begin(), m_devices.end(),
                                       [&](const auto& device) { return device->info() == info; });
        if (known || !replacesStalePath(info.path))
            continue;
        arrived.push_back(std::make_shared<HidDevice>(*this, m_backend, info));
        m_devices.push_back(arrived.back());
    }
    return arrived;
}

bool HidDeviceController::replacesStalePath(const std::string& path)
{
    if (m_stalePaths.count(path) == 0)
        return true;
    // Only a device that answers an open is a new one; the old one's node
    // refuses it until the system delists it.
    if (!m_backend.open(path, nullptr))
        return false;
    m_stalePaths.erase(path);
    return true;
}

void HidDeviceController::announce(const std::vector<std::shared_ptr<HidDevice>>& gone,
                                   const std::vector<std::shared_ptr<HidDevice>>& arrived)
{
    for (const std::shared_ptr<HidDevice>& device : gone) {
        device->markUnplugged();
        if (device->isCheckedOut())
            m_detached.push_back(device);
        if (OnDeviceUnplug)
            OnDeviceUnplug(*device);
    }
    for (const std::shared_ptr<HidDevice>& device : arrived) {
        if (OnArrival)
            OnArrival(*device);
    }
}

void HidDeviceController::runPendingNotice()
{
    if (!m_noticePending || m_rescanning || m_enumerating > 0)
        return;
    // Notices that came meanwhile collapse into this one rescan, which runs
    // from the event loop rather than inside the handler that ended the last.
    m_noticePending = false;
    QTimer::singleShot(0, this, [this] { onChangeNotice(); });
}

int HidDeviceController::EnumerateDevices()
{
    // A snapshot: handlers may release devices (which replaces list entries)
    // while the enumeration goes on.
    const std::vector<std::shared_ptr<HidDevice>> snapshot = m_devices;
    ++m_enumerating;
    int reported = 0;
    for (std::size_t index = 0; index < snapshot.size(); ++index) {
        const std::shared_ptr<HidDevice>& device = snapshot[index];
        if (!device->isPluggedIn())
            continue;
        ++reported;
        if (OnEnumerate && !OnEnumerate(*device, static_cast<int>(index)))
            break;
    }
    --m_enumerating;
    if (m_enumerating == 0)
        closeUnownedChannels();
    runPendingNotice();
    return reported;
}

void HidDeviceController::closeUnownedChannels()
{
    // OnEnumerate may talk to a device it did not check out; once it is over
    // nobody owns those channels, and a later check-out must start with a
    // fresh queue rather than with reports from back then.
    for (const std::shared_ptr<HidDevice>& device : m_devices) {
        if (!device->m_checkedOut)
            device->closeChannels();
    }
}

bool HidDeviceController::isListed(const HidDevice& device) const
{
    return std::any_of(m_devices.begin(), m_devices.end(),
                       [&](const auto& listed) { return listed.get() == &device; });
}

bool HidDeviceController::CheckOutDevice(int index)
{
    if (index < 0 || static_cast<std::size_t>(index) >= m_devices.size())
        return false;
    HidDevice& device = *m_devices[static_cast<std::size_t>(index)];
    if (device.m_checkedOut || !device.m_pluggedIn)
        return false;
    device.m_checkedOut = true;
    return true;
}

void HidDeviceController::release(HidDevice& device)
{
    device.closeChannels();
    if (!device.m_checkedOut)
        return;
    device.m_checkedOut = false;
    std::erase_if(m_detached, [&](const std::weak_ptr<HidDevice>& weak) {
        const std::shared_ptr<HidDevice> held = weak.lock();
        return !held || held.get() == &device;
    });
    // A device that is still present comes back as a fresh object, as if it
    // had just been found.
    auto entry = std::find_if(m_devices.begin(), m_devices.end(),
                              [&](const auto& held) { return held.get() == &device; });
    if (entry != m_devices.end())
        *entry = std::make_shared<HidDevice>(*this, m_backend, device.info());
}

} // namespace qxt
