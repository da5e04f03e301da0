#pragma once

#include "device/HidBackend.h"
#include "simulator/SimulatedDevice.h"

#include <memory>

namespace qxt::sim {

// An open channel to a simulated device, with its own queue of every input
// report sent after it was opened. It keeps the device alive, so it stays
// safe to use (and answers Gone) after an unplug or after the bus is gone.
class SimulatedHandle final : public HidHandle
{
public:
    explicit SimulatedHandle(std::shared_ptr<SimulatedDevice> device);
    ~SimulatedHandle() override;
    SimulatedHandle(const SimulatedHandle&) = delete;
    SimulatedHandle& operator=(const SimulatedHandle&) = delete;

    HidWriteResult write(const std::uint8_t* data, std::size_t size) override;
    // A negative time limit counts as 0: the seam promises never to block longer.
    HidReadResult read(std::uint8_t* buffer, std::size_t capacity, int timeoutMs) override;
    void wakeRead() override;

private:
    std::shared_ptr<SimulatedDevice> m_device;
    std::shared_ptr<SimulatedDevice::Queue> m_queue;
};

} // namespace qxt::sim
