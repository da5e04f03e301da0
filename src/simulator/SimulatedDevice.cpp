#include "simulator/SimulatedDevice.h"

#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qxt::sim {

namespace {
QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

SimulatedDevice::SimulatedDevice(const HidDeviceInfo& info, Kind kind)
    : m_info(info), m_kind(kind), m_controller({info.vendorId, info.productId, 0})
{
}

std::shared_ptr<SimulatedDevice::Batch>
SimulatedDevice::batchOf(std::span<const std::uint8_t> report)
{
    auto batch = std::make_shared<Batch>();
    batch->single.assign(report.begin(), report.end());
    return batch;
}

void SimulatedDevice::append(std::deque<Coming>& coming, const std::shared_ptr<Batch>& batch)
{
    const auto index = static_cast<std::uint32_t>(batch->dues.size() - 1);
    if (!coming.empty() && coming.back().batch == batch && coming.back().end == index)
        ++coming.back().end;
    else
        coming.push_back({batch, index, index + 1});
}

SimulatedDevice::Clock::time_point SimulatedDevice::nextDue(const std::deque<Coming>& coming)
{
    return coming.front().batch->dues[coming.front().first];
}

SimulatedDevice::Arrived SimulatedDevice::takeNext(std::deque<Coming>& coming)
{
    Coming& next = coming.front();
    Arrived report{next.batch, next.first};
    if (++next.first == next.end)
        coming.pop_front();
    return report;
}

void SimulatedDevice::passDue(std::deque<Coming>& coming, Clock::time_point now)
{
    while (!coming.empty() && nextDue(coming) <= now)
        takeNext(coming);
}

bool SimulatedDevice::isPlugged() const
{
    std::lock_guard lock(m_mutex);
    return m_plugged;
}

void SimulatedDevice::setIdentity(const SimulatedIdentity& identity)
{
    std::lock_guard lock(m_mutex);
    m_controller.setIdentity(identity);
}

SimulatedIdentity SimulatedDevice::identity() const
{
    std::lock_guard lock(m_mutex);
    return m_controller.identity();
}

std::vector<std::uint8_t> SimulatedDevice::memory(std::uint16_t address, std::size_t length) const
{
    std::lock_guard lock(m_mutex);
    const auto memory = m_controller.memory();
    std::vector<std::uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = memory[(address + i) % memory.size()];
    return bytes;
}

void SimulatedDevice::setMemory(std::uint16_t address, std::span<const std::uint8_t> bytes)
{
    std::lock_guard lock(m_mutex);
    m_controller.setMemory(address, bytes);
}

void SimulatedDevice::setReplyTiming(const ReplyTiming& timing)
{
    std::lock_guard lock(m_mutex);
    m_controller.setReplyTiming(timing);
}

void SimulatedDevice::setMisbehaviour(const Misbehaviour& misbehaviour)
{
    std::lock_guard lock(m_mutex);
    m_controller.setMisbehaviour(misbehaviour);
}

void SimulatedDevice::sendInputReport(std::span<const std::uint8_t> report)
{
    std::lock_guard lock(m_mutex);
    if (!m_plugged)
        return;
    m_lastDue = sendLocked(std::max(Clock::now(), m_lastDue), batchOf(report));
}

void SimulatedDevice::setUnaskedReports(std::chrono::microseconds interval,
                                        std::vector<std::uint8_t> report)
{
    std::lock_guard lock(m_mutex);
    const auto now = Clock::now();
    sendUnaskedLocked(now);
    m_unaskedInterval = interval;
    m_unaskedReport = std::move(report);
    m_nextUnasked.reset();
    if (interval > std::chrono::microseconds::zero())
        m_nextUnasked = now + interval;
}

void SimulatedDevice::holdReadsUntil(Clock::time_point until)
{
    std::lock_guard lock(m_mutex);
    m_readsHeldUntil = until;
}

void SimulatedDevice::setOpenFailure(const QString& reason)
{
    std::lock_guard lock(m_mutex);
    m_openFailure = reason;
}

std::vector<QString> SimulatedDevice::violations() const
{
    std::lock_guard lock(m_mutex);
    return m_controller.violations();
}

std::size_t SimulatedDevice::reportsReceived() const
{
    std::lock_guard lock(m_mutex);
    return m_controller.reportsReceived();
}

std::size_t SimulatedDevice::openHandleCount() const
{
    std::lock_guard lock(m_mutex);
    return m_queues.size();
}

std::size_t SimulatedDevice::droppedReports() const
{
    std::lock_guard lock(m_mutex);
    const auto now = Clock::now();
    // Arrivals are worked out lazily; what is due by now has happened.
    const_cast<SimulatedDevice*>(this)->sendUnaskedLocked(now);
    for (const auto& queue : m_queues)
        arriveLocked(*queue, now);
    return m_dropped;
}

std::size_t SimulatedDevice::unreadReports() const
{
    std::lock_guard lock(m_mutex);
    const auto now = Clock::now();
    const_cast<SimulatedDevice*>(this)->sendUnaskedLocked(now);
    std::size_t unread = 0;
    for (const auto& queue : m_queues) {
        // Those that found the handle full are dropped, not unread.
        arriveLocked(*queue, now);
        unread += queue->arrived.size();
        for (const Coming& coming : queue->coming)
            unread += coming.end - coming.first;
    }
    return unread;
}

void SimulatedDevice::setWireLogKept(bool kept)
{
    std::lock_guard lock(m_mutex);
    m_logKept = kept;
    if (!kept)
        m_log.clear();
}

std::vector<WireRecord> SimulatedDevice::wireLog(std::optional<WireDirection> direction) const
{
    std::lock_guard lock(m_mutex);
    if (!m_logKept)
        qFatal("the wire log of a simulated device that keeps none was asked for");
    const auto now = Clock::now();
    const_cast<SimulatedDevice*>(this)->sendUnaskedLocked(now);
    return m_log.records(now, direction);
}

QString SimulatedDevice::wireLogText() const
{
    return WireLog::toText(wireLog());
}

void SimulatedDevice::clearWireLog()
{
    std::lock_guard lock(m_mutex);
    m_log.clear();
}

std::shared_ptr<SimulatedDevice::Queue> SimulatedDevice::attach()
{
    std::lock_guard lock(m_mutex);
    auto queue = std::make_shared<Queue>();
    const auto now = Clock::now();
    sendUnaskedLocked(now);
    passDue(m_scheduled, now);
    queue->coming = m_scheduled;
    m_queues.push_back(queue);
    return queue;
}

void SimulatedDevice::detach(const std::shared_ptr<Queue>& queue)
{
    std::lock_guard lock(m_mutex);
    // Drops that happened while it was open still count.
    const auto now = Clock::now();
    sendUnaskedLocked(now);
    arriveLocked(*queue, now);
    std::erase(m_queues, queue);
}

HidWriteResult SimulatedDevice::write(std::span<const std::uint8_t> report)
{
    std::function<void()> selfUnplugNotice;
    {
        std::lock_guard lock(m_mutex);
        // hidraw's checks, in its order; a report they stop never reaches
        // the wire.
        if (!m_plugged)
            return {false, errnoText(ENODEV)};
        if (report.size() < MinWriteSize || report.size() > MaxWriteSize)
            return {false, errnoText(EINVAL)};
        const auto now = Clock::now();
        if (m_logKept)
            m_log.record(now, WireDirection::ToDevice, report);
        if (m_kind == Kind::Silent)
            return {true, {}};

        auto outcome = m_controller.receive(report);
        if (!outcome.unplug) {
            scheduleLocked(now, std::move(outcome.replies));
            return {true, {}};
        }
        unplugLocked(now);
        selfUnplugNotice = m_selfUnplugNotice;
    }
    if (selfUnplugNotice)
        selfUnplugNotice();
    // The report itself did reach the device before it went.
    return {true, {}};
}

HidReadResult SimulatedDevice::read(Queue& queue, std::uint8_t* buffer, std::size_t capacity,
                                    int timeoutMs)
{
    std::unique_lock lock(m_mutex);
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        // hidraw hangs up without an errno; the real handle words that as
        // ENODEV's text unless the HID library has words of its own.
        if (!m_plugged)
            return {HidReadStatus::Gone, 0, errnoText(ENODEV)};
        const auto now = Clock::now();
        if (now < m_readsHeldUntil) {
            queue.wake.wait_until(lock, m_readsHeldUntil);
            continue;
        }
        sendUnaskedLocked(now);
        arriveLocked(queue, now);
        if (!queue.arrived.empty()) {
            const std::span<const std::uint8_t> report = queue.arrived.front().view();
            // Like hidraw, a buffer that is too small gets the start of the report.
            const std::size_t size = std::min(capacity, report.size());
            if (size > 0)
                std::memcpy(buffer, report.data(), size);
            queue.arrived.pop_front();
            return {HidReadStatus::Report, size, {}};
        }
        if (queue.wakeAsked || now >= deadline) {
            queue.wakeAsked = false;
            return {HidReadStatus::TimedOut, 0, {}};
        }
        auto wakeAt = queue.coming.empty() ? deadline : std::min(deadline, nextDue(queue.coming));
        if (m_nextUnasked)
            wakeAt = std::min(wakeAt, *m_nextUnasked);
        queue.wake.wait_until(lock, wakeAt);
    }
}

void SimulatedDevice::wakeRead(Queue& queue)
{
    std::lock_guard lock(m_mutex);
    queue.wakeAsked = true;
    queue.wake.notify_all();
}

void SimulatedDevice::setSelfUnplugNotice(std::function<void()> notice)
{
    std::lock_guard lock(m_mutex);
    m_selfUnplugNotice = std::move(notice);
}

QString SimulatedDevice::openFailure() const
{
    std::lock_guard lock(m_mutex);
    return m_openFailure;
}

void SimulatedDevice::unplug()
{
    std::lock_guard lock(m_mutex);
    if (m_plugged)
        unplugLocked(Clock::now());
}

void SimulatedDevice::scheduleLocked(Clock::time_point now,
                                     std::vector<SimulatedController::Reply>&& replies)
{
    // A device answers one thing after another: replies to a new command
    // queue up behind those still under way.
    auto due = std::max(now, m_lastDue);
    m_lastDue = due;
    if (replies.empty())
        return;
    // The replies become the batch as they are, rather than a copy beside them.
    const auto batch = std::make_shared<Batch>();
    batch->replies = std::move(replies);
    batch->dues.reserve(batch->replies.size());
    for (std::size_t index = 0; index < batch->replies.size(); ++index)
        due = sendLocked(due + batch->replies[index].delay, batch);
    m_lastDue = due;
}

SimulatedDevice::Clock::time_point SimulatedDevice::sendLocked(Clock::time_point due,
                                                               const std::shared_ptr<Batch>& batch)
{
    // What the controller sends on its own before this report takes the
    // link first.
    sendUnaskedLocked(due);
    return placeLocked(due, batch);
}

void SimulatedDevice::sendUnaskedLocked(Clock::time_point until)
{
    if (!m_plugged)
        return;
    while (m_nextUnasked && *m_nextUnasked <= until) {
        placeLocked(*m_nextUnasked, batchOf(m_unaskedReport));
        *m_nextUnasked += m_unaskedInterval;
    }
}

SimulatedDevice::Clock::time_point SimulatedDevice::placeLocked(Clock::time_point due,
                                                                const std::shared_ptr<Batch>& batch)
{
    passDue(m_scheduled, Clock::now());
    if (m_lastSent)
        due = std::max(due, *m_lastSent + PollInterval);
    m_lastSent = due;
    const std::size_t index = batch->dues.size();
    batch->dues.push_back(due);
    if (m_logKept)
        m_log.record(due, WireDirection::FromDevice,
                     Arrived{batch, static_cast<std::uint32_t>(index)}.view());
    for (const auto& queue : m_queues) {
        // Due times never decrease, so this keeps each queue in due order.
        append(queue->coming, batch);
        queue->wake.notify_all();
    }
    append(m_scheduled, batch);
    return due;
}

void SimulatedDevice::arriveLocked(Queue& queue, Clock::time_point now) const
{
    while (!queue.coming.empty() && nextDue(queue.coming) <= now) {
        Arrived report = takeNext(queue.coming);
        if (queue.arrived.size() < HandleQueueLimit)
            queue.arrived.push_back(std::move(report));
        else
            ++m_dropped; // hidraw drops the new report, not the oldest unread one
    }
}

void SimulatedDevice::unplugLocked(Clock::time_point now)
{
    for (const auto& queue : m_queues)
        arriveLocked(*queue, now);
    m_plugged = false;
    m_nextUnasked.reset();
    // What was still scheduled never reaches the wire.
    m_log.discardAfter(now);
    m_scheduled.clear();
    for (const auto& queue : m_queues) {
        queue->arrived.clear();
        queue->coming.clear();
        queue->wake.notify_all();
    }
}

} // namespace qxt::sim
