#include "simulator/SimulatedBus.h"

#include "simulator/SimulatedHandle.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>

namespace qxt::sim {

SimulatedBus::SimulatedBus() : m_state(std::make_shared<State>()) {}

SimulatedBus::~SimulatedBus()
{
    // Handles still open keep their device; they must see it gone rather
    // than a device that silently stopped answering.
    for (const auto& device : m_state->devices)
        device->unplug();
}

std::shared_ptr<SimulatedDevice> SimulatedBus::plug(HidDeviceInfo info)
{
    return add(std::move(info), SimulatedDevice::Kind::Controller);
}

std::shared_ptr<SimulatedDevice> SimulatedBus::plugSilent(HidDeviceInfo info)
{
    return add(std::move(info), SimulatedDevice::Kind::Silent);
}

bool SimulatedBus::unplug(const std::string& path)
{
    auto& devices = m_state->devices;
    // The path alone is not enough: a device that unplugged itself may still be listed beside its
    // replacement at the same path.
    const auto found = std::find_if(devices.begin(), devices.end(), [&](const auto& device) {
        return device->info().path == path && device->isPlugged();
    });
    if (found == devices.end())
        return false;
    (*found)->unplug();
    devices.erase(found);
    postNotice(m_state);
    return true;
}

std::shared_ptr<SimulatedDevice> SimulatedBus::device(const std::string& path) const
{
    for (const auto& device : m_state->devices) {
        if (device->info().path == path && device->isPlugged())
            return device;
    }
    return nullptr;
}

std::vector<std::shared_ptr<SimulatedDevice>> SimulatedBus::devices() const
{
    std::vector<std::shared_ptr<SimulatedDevice>> plugged;
    std::copy_if(m_state->devices.begin(), m_state->devices.end(), std::back_inserter(plugged),
                 [](const auto& device) { return device->isPlugged(); });
    return plugged;
}

std::vector<HidDeviceInfo> SimulatedBus::enumerate()
{
    // Devices that unplugged themselves leave the list here; their notice is
    // already on its way.
    std::erase_if(m_state->devices, [](const auto& device) { return !device->isPlugged(); });
    std::vector<HidDeviceInfo> infos;
    for (const auto& device : m_state->devices)
        infos.push_back(device->info());
    return infos;
}

std::unique_ptr<HidHandle> SimulatedBus::open(const std::string& path, QString* error)
{
    const auto target = device(path);
    QString reason;
    if (!target)
        reason = QStringLiteral("No such device");
    else
        reason = target->openFailure();
    // An empty reason means success, so a device refuses to open just when its openFailure() holds
    // text.
    if (!reason.isEmpty()) {
        if (error)
            *error = reason;
        return nullptr;
    }
    return std::make_unique<SimulatedHandle>(target);
}

void SimulatedBus::setChangeNotice(std::function<void()> notice)
{
    m_state->notice = std::move(notice);
}

std::shared_ptr<SimulatedDevice> SimulatedBus::add(HidDeviceInfo info, SimulatedDevice::Kind kind)
{
    if (info.path.empty())
        info.path = "sim/hidraw" + std::to_string(m_pathsIssued++);
    if (info.port.empty())
        info.port = "sim-" + std::to_string(++m_portsIssued);
    // Must come before the push: with the path free, a later call would find and remove the new
    // device itself. A replug therefore posts two notices, one from here and one below.
    unplug(info.path);

    auto device = std::make_shared<SimulatedDevice>(info, kind);
    device->setWireLogKept(m_logsKept);
    // Weak, because the state owns the device and the device owns this function; a shared pointer
    // would close a cycle and keep both alive.
    device->setSelfUnplugNotice([state = std::weak_ptr<State>(m_state)] { postNotice(state); });
    m_state->devices.push_back(device);
    postNotice(m_state);
    return device;
}

void SimulatedBus::postNotice(const std::weak_ptr<State>& state)
{
    // Queued to the application object, which lives on the main thread; a
    // device may unplug itself from a writer on any thread.
    auto* application = QCoreApplication::instance();
    if (!application)
        return;
    QMetaObject::invokeMethod(
        application,
        [state] {
            // The receiver is looked up on delivery, not on posting: one installed in the meantime
            // gets the notice, and a destroyed bus gets none.
            const auto alive = state.lock();
            if (!alive || !alive->notice)
                return;
            // A copy: the receiver may install another notice or drop the bus.
            const auto notice = alive->notice;
            notice();
        },
        Qt::QueuedConnection);
}

} // namespace qxt::sim
