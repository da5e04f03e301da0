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

bool SimulatedDevice::isPlugged() const
{
    std::lock_guard lock(m_mutex);
    return m_plugged;
}

void SimulatedDevice::setIdentity(const SimulatedIdentity& identity)
{
    std::lock_guard lock(m_mutex);
    sendDueLocked(Clock::now());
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
    sendDueLocked(Clock::now());
    m_controller.setMemory(address, bytes);
}

void SimulatedDevice::setReplyTiming(const ReplyTiming& timing)
{
    std::lock_guard lock(m_mutex);
    m_controller.setReplyTiming(timing);
}

ReplyTiming SimulatedDevice::replyTiming() const
{
    std::lock_guard lock(m_mutex);
    return m_controller.replyTiming();
}

void SimulatedDevice::setMisbehaviour(const Misbehaviour& misbehaviour)
{
    std::lock_guard lock(m_mutex);
    m_controller.setMisbehaviour(misbehaviour);
    m_slowWrite = misbehaviour.slowWrite;
    m_slowWritesFrom = misbehaviour.slowWritesFrom;
    m_writeCalls = 0;
}

void SimulatedDevice::sendInputReport(std::span<const std::uint8_t> report)
{
    std::lock_guard lock(m_mutex);
    if (!m_plugged)
        return;
    SimulatedController::ReplyRun run;
    run.slotCount = 1;
    queueLocked({Clock::now(), run,
                 std::make_shared<const std::vector<std::uint8_t>>(report.begin(), report.end())});
}

void SimulatedDevice::setUnaskedReports(std::chrono::microseconds interval,
                                        std::vector<std::uint8_t> report)
{
    std::lock_guard lock(m_mutex);
    const auto now = Clock::now();
    sendDueLocked(now);
    m_unaskedInterval = interval;
    m_unaskedReport = std::make_shared<const std::vector<std::uint8_t>>(std::move(report));
    m_nextUnasked.reset();
    if (interval > std::chrono::microseconds::zero() && m_plugged)
        m_nextUnasked = now + interval;
    for (const auto& queue : m_queues)
        queue->wake.notify_all();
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

std::size_t SimulatedDevice::writeCallsHeld() const
{
    std::lock_guard lock(m_mutex);
    return m_writeCallsHeld;
}

std::size_t SimulatedDevice::droppedReports() const
{
    std::lock_guard lock(m_mutex);
    // The link is worked out lazily; what is due by now has happened.
    const_cast<SimulatedDevice*>(this)->sendDueLocked(Clock::now());
    return m_dropped;
}

std::size_t SimulatedDevice::unreadReports() const
{
    std::lock_guard lock(m_mutex);
    // The link is worked out lazily; what is due by now has happened.
    const_cast<SimulatedDevice*>(this)->sendDueLocked(Clock::now());
    // Those that found a handle full are dropped, not unread. The slots still
    // to be sent reach every open handle (an empty one among them is counted
    // too: only "none" matters to a caller).
    std::size_t toCome = 0;
    for (const Sending& sending : m_sending)
        toCome += sending.run.slotCount;
    if (!m_sending.empty())
        toCome -= std::min(toCome, m_slot);
    std::size_t unread = 0;
    for (const auto& queue : m_queues)
        unread += queue->arrived.size() + toCome;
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
    const_cast<SimulatedDevice*>(this)->sendDueLocked(now);
    return m_log.records(now, direction);
}

QString SimulatedDevice::wireLogText() const
{
    return WireLog::toText(wireLog());
}

SimulatedDevice::Clock::time_point SimulatedDevice::wireLogStart() const
{
    std::lock_guard lock(m_mutex);
    return m_log.start();
}

void SimulatedDevice::clearWireLog()
{
    std::lock_guard lock(m_mutex);
    m_log.clear();
}

std::shared_ptr<SimulatedDevice::Queue> SimulatedDevice::attach()
{
    std::lock_guard lock(m_mutex);
    // What was sent before it opened never reaches it.
    sendDueLocked(Clock::now());
    auto queue = std::make_shared<Queue>();
    m_queues.push_back(queue);
    return queue;
}

void SimulatedDevice::detach(const std::shared_ptr<Queue>& queue)
{
    std::lock_guard lock(m_mutex);
    // Drops that happened while it was open still count.
    sendDueLocked(Clock::now());
    std::erase(m_queues, queue);
}

void SimulatedDevice::waitForBusyEndpoint()
{
    std::unique_lock lock(m_mutex);
    ++m_writeCalls;
    if (m_slowWrite.count() <= 0 || m_writeCalls < m_slowWritesFrom)
        return;
    // The wait lets the lock go. An unplug ends it, as the kernel cancels a
    // transfer to a device that has gone.
    const Clock::time_point until = Clock::now() + m_slowWrite;
    ++m_writeCallsHeld;
    m_unplugged.wait_until(lock, until, [this] { return !m_plugged; });
    --m_writeCallsHeld;
}

HidWriteResult SimulatedDevice::write(std::span<const std::uint8_t> report)
{
    // The device is looked for after the wait: an unplug meanwhile fails the
    // call.
    waitForBusyEndpoint();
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
        // What went before this report, with the memory it found.
        sendDueLocked(now);
        if (m_logKept)
            m_log.record(now, WireDirection::ToDevice, report);
        if (m_kind == Kind::Silent)
            return {true, {}};

        const auto answer = m_controller.respond(report);
        if (!answer.unplug) {
            if (answer.run.slotCount > 0)
                queueLocked({now, answer.run, {}});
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
    if (timeoutMs > 0)
        queue.reader = std::this_thread::get_id();
    const bool holdable =
        queue.reader == std::thread::id{} || queue.reader == std::this_thread::get_id();
    for (;;) {
        // hidraw hangs up without an errno; the real handle words that as
        // ENODEV's text unless the HID library has words of its own.
        if (!m_plugged)
            return {HidReadStatus::Gone, 0, errnoText(ENODEV)};
        const auto now = Clock::now();
        if (holdable && now < m_readsHeldUntil) {
            queue.wake.wait_until(lock, m_readsHeldUntil);
            continue;
        }
        sendDueLocked(now);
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
        const auto next = nextLocked();
        queue.wake.wait_until(lock, next ? std::min(deadline, next->due) : deadline);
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

void SimulatedDevice::queueLocked(Sending&& sending)
{
    m_sending.push_back(std::move(sending));
    if (m_sending.size() == 1) {
        beginLocked();
        settleLocked();
    }
    // A read waiting for nothing, or for a later report, looks again.
    for (const auto& queue : m_queues)
        queue->wake.notify_all();
}

void SimulatedDevice::beginLocked()
{
    const Sending& front = m_sending.front();
    m_slot = 0;
    m_lastDue = std::max(front.asked, m_lastDue);
    m_slotDue = m_lastDue + front.run.delayBefore(0);
}

void SimulatedDevice::settleLocked()
{
    while (!m_sending.empty()) {
        const SimulatedController::ReplyRun& run = m_sending.front().run;
        if (m_slot == run.slotCount) {
            m_sending.pop_front();
            if (!m_sending.empty())
                beginLocked();
        } else if (run.emptySlot == m_slot) {
            // A dropped reply leaves its time slot empty rather than pulling
            // the later ones forward.
            ++m_slot;
            m_slotDue += run.interval;
        } else {
            return;
        }
    }
}

std::optional<SimulatedDevice::Next> SimulatedDevice::nextLocked() const
{
    if (!m_plugged)
        return std::nullopt;
    // What the controller sends on its own before a reply takes the link first.
    Next next;
    if (m_nextUnasked && (m_sending.empty() || *m_nextUnasked <= m_slotDue))
        next = {*m_nextUnasked, true};
    else if (!m_sending.empty())
        next = {m_slotDue, false};
    else
        return std::nullopt;
    if (m_lastSent)
        next.due = std::max(next.due, *m_lastSent + PollInterval);
    return next;
}

void SimulatedDevice::sendLocked(const Next& next)
{
    Arrived report;
    if (next.unasked) {
        report.whole = m_unaskedReport;
        *m_nextUnasked += m_unaskedInterval;
    } else {
        const Sending& front = m_sending.front();
        if (front.whole)
            report.whole = front.whole;
        else
            report.reply = m_controller.reply(front.run, m_slot);
        // The pace counts from when a reply went, late or not.
        m_lastDue = next.due;
        m_slotDue = next.due + front.run.interval;
        ++m_slot;
        settleLocked();
    }
    m_lastSent = next.due;
    if (m_logKept)
        m_log.record(next.due, WireDirection::FromDevice, report.view());
    for (const auto& queue : m_queues) {
        // A read waiting for this report wakes at its time by itself.
        if (queue->arrived.size() < HandleQueueLimit)
            queue->arrived.push_back(report);
        else
            ++m_dropped; // hidraw drops the new report, not the oldest unread one
    }
}

void SimulatedDevice::sendDueLocked(Clock::time_point now)
{
    for (auto next = nextLocked(); next && next->due <= now; next = nextLocked())
        sendLocked(*next);
}

void SimulatedDevice::unplugLocked(Clock::time_point now)
{
    sendDueLocked(now);
    m_plugged = false;
    m_unplugged.notify_all();
    // What was still to come never reaches the wire.
    m_nextUnasked.reset();
    m_sending.clear();
    for (const auto& queue : m_queues) {
        queue->arrived.clear();
        queue->wake.notify_all();
    }
}

} // namespace qxt::sim
