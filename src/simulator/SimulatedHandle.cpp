/*
 * Forwards writes, reads and wakes to the device; reads and wakes name this handle's own queue,
 * attached on construction and detached on destruction.
 */
#include "simulator/SimulatedHandle.h"

namespace qxt::sim {

// m_device must stay declared before m_queue, whose initialiser calls attach() through it.
SimulatedHandle::SimulatedHandle(std::shared_ptr<SimulatedDevice> device)
    : m_device(std::move(device)), m_queue(m_device->attach())
{
}

SimulatedHandle::~SimulatedHandle()
{
    m_device->detach(m_queue);
}

HidWriteResult SimulatedHandle::write(const std::uint8_t* data, std::size_t size)
{
    return m_device->write({data, size});
}

HidReadResult SimulatedHandle::read(std::uint8_t* buffer, std::size_t capacity, int timeoutMs)
{
    return m_device->read(*m_queue, buffer, capacity, timeoutMs);
}

void SimulatedHandle::wakeRead()
{
    m_device->wakeRead(*m_queue);
}

} // namespace qxt::sim
