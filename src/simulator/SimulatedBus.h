#pragma once

#include "device/HidBackend.h"
#include "simulator/SimulatedDevice.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qxt::sim {

// The HID backend of tests, the demo and benchmarks: a bus on which simulated
// devices are plugged in and pulled out at run time. Every plug and unplug,
// also a device unplugging itself on request, posts one device-change notice
// to the event loop; it is never called from inside the call that caused it.
// All calls except HidHandle I/O come from the thread that made the bus, as
// the seam says.
class SimulatedBus final : public HidBackend
{
public:
    SimulatedBus();
    ~SimulatedBus() override;
    SimulatedBus(const SimulatedBus&) = delete;
    SimulatedBus& operator=(const SimulatedBus&) = delete;

    // A controller that answers commands; its identity block carries the
    // vendor and product ID of `info` and version 0 until set otherwise. An
    // empty path gets a fresh one; a path in use is unplugged first (a replug).
    // An empty port gets a fresh name, "sim-1" for the first; give the same
    // port again to plug a device back into the same socket.
    std::shared_ptr<SimulatedDevice> plug(HidDeviceInfo info);
    // A device that takes every report and never answers, such as a keyboard
    // or another vendor's gamepad.
    std::shared_ptr<SimulatedDevice> plugSilent(HidDeviceInfo info);
    // False when nothing is plugged in at `path`.
    bool unplug(const std::string& path);
    // Whether the devices plugged in from now on record their wire (see
    // SimulatedDevice::setWireLogKept); they do unless told otherwise.
    void setWireLogsKept(bool kept) { m_logsKept = kept; }

    // The device plugged in at `path` now, or nullptr.
    std::shared_ptr<SimulatedDevice> device(const std::string& path) const;
    // Plugged-in devices in the order they arrived, which is also the order
    // of enumerate().
    std::vector<std::shared_ptr<SimulatedDevice>> devices() const;

    std::vector<HidDeviceInfo> enumerate() override;
    std::unique_ptr<HidHandle> open(const std::string& path, QString* error) override;
    void setChangeNotice(std::function<void()> notice) override;

private:
    // Shared with the notices in flight and with devices that can unplug
    // themselves, both of which may outlive the bus.
    struct State
    {
        std::vector<std::shared_ptr<SimulatedDevice>> devices;
        std::function<void()> notice;
    };

    std::shared_ptr<SimulatedDevice> add(HidDeviceInfo info, SimulatedDevice::Kind kind);
    static void postNotice(const std::weak_ptr<State>& state);

    std::shared_ptr<State> m_state;
    std::size_t m_pathsIssued = 0;
    std::size_t m_portsIssued = 0;
    bool m_logsKept = true;
};

} // namespace qxt::sim
