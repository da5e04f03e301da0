#pragma once

#include "device/HidBackend.h"
#include "simulator/SimulatedController.h"
#include "simulator/WireLog.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace qxt::sim {

// One device on the simulated bus: a controller that answers, or a silent
// device of some other kind that takes every report and never answers.
// Replies are not produced by a thread of their own: each is queued on every
// open handle with the time the device sends it, and a handle's read() hands
// it out once that time has come. Every method is thread-safe.
//
// The handles behave as hidraw's do, which is what the tool meets: a report
// arrives when it is due whether or not anyone reads, each handle keeps at
// most HandleQueueLimit unread reports, and one that arrives while they are
// all there is dropped (and counted). The link carries at most one input
// report per PollInterval, as a full-speed USB device's interrupt endpoint
// does, however fast the controller would answer. A write or read fails with
// the reason hidraw gives: ENODEV's text once the device is unplugged, and
// EINVAL's for an output report of a size hidraw takes from nobody.
class SimulatedDevice
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t HandleQueueLimit = 64;
    static constexpr std::chrono::microseconds PollInterval{1000};
    // hidraw takes output reports of 2 bytes (report ID and one more) up to
    // this many. Newer kernels raised the limit; the oldest one is kept, so
    // a report too long for some user's kernel fails here as well.
    static constexpr std::size_t MinWriteSize = 2;
    static constexpr std::size_t MaxWriteSize = 4096;

    enum class Kind
    {
        Controller,
        Silent
    };

    // The identity block starts with the vendor and product ID of `info`.
    SimulatedDevice(const HidDeviceInfo& info, Kind kind);
    SimulatedDevice(const SimulatedDevice&) = delete;
    SimulatedDevice& operator=(const SimulatedDevice&) = delete;

    const HidDeviceInfo& info() const { return m_info; }
    Kind kind() const { return m_kind; }
    bool isPlugged() const;

    void setIdentity(const SimulatedIdentity& identity);
    SimulatedIdentity identity() const;
    // `length` bytes from `address` on, wrapping at 64 KiB.
    std::vector<std::uint8_t> memory(std::uint16_t address, std::size_t length) const;
    void setMemory(std::uint16_t address, std::span<const std::uint8_t> bytes);

    void setReplyTiming(const ReplyTiming& timing);
    // Replaces any earlier misbehaviour and restarts its counts.
    void setMisbehaviour(const Misbehaviour& misbehaviour);
    // An input report the host did not ask for, sent after any reply still
    // under way (and at the next poll). Any size, so short or long reports
    // can be tried as well.
    void sendInputReport(std::span<const std::uint8_t> report);
    // From now on, `report` every `interval` without being asked, as a game
    // controller sends its stick and button state: on the link among the
    // replies, one report per poll, so a reply may come a poll later for it.
    // A zero interval stops them.
    void setUnaskedReports(std::chrono::microseconds interval, std::vector<std::uint8_t> report);
    // Every read that comes before `until` returns no sooner than then, as
    // reads do on a thread kept from the CPU: reports arrive (and are dropped
    // at a full handle) meanwhile, but nobody takes them.
    void holdReadsUntil(Clock::time_point until);
    // While not empty, open() fails with this reason (as hidraw does without
    // permission on the node).
    void setOpenFailure(const QString& reason);

    std::vector<QString> violations() const;
    std::size_t reportsReceived() const;
    std::size_t openHandleCount() const;
    // Input reports lost on this device's handles because their queue was
    // full, counted once per handle, since the device was plugged in.
    std::size_t droppedReports() const;
    // Input reports that an open handle holds or is still to get and that
    // nobody has read from it yet, counted once per handle: none once every
    // reader has read all that was sent.
    std::size_t unreadReports() const;

    // Whether the wire is recorded, as it is from the start. The command
    // line's simulated controllers, the demo and the benchmarks need no
    // record, and a full flash's is most of a controller's memory. Without
    // one, asking for the record ends the program: a check that nothing was
    // sent would otherwise pass for the wrong reason.
    void setWireLogKept(bool kept);
    // The reports on the wire so far; replies that are scheduled but not yet
    // sent stay out of view.
    std::vector<WireRecord> wireLog(std::optional<WireDirection> direction = {}) const;
    QString wireLogText() const;
    void clearWireLog();

private:
    friend class SimulatedBus;
    friend class SimulatedHandle;

    // Reports put on the link together (the replies to one command, or one
    // report), each with the time it is sent. One copy, shared by every
    // handle that gets them: a read-back's 2,040 replies cost their bytes and
    // their times once, not an entry each on every handle.
    struct Batch
    {
        // The replies to a command, or else one report of any size.
        std::vector<SimulatedController::Reply> replies;
        std::vector<std::uint8_t> single;
        std::vector<Clock::time_point> dues; // of the reports placed so far

        std::span<const std::uint8_t> report(std::size_t index) const
        {
            if (replies.empty())
                return single;
            return replies[index].report;
        }
    };
    // The reports [first, end) of a batch, still to arrive.
    struct Coming
    {
        std::shared_ptr<Batch> batch;
        std::uint32_t first = 0;
        std::uint32_t end = 0;
    };
    // One report that has arrived at a handle.
    struct Arrived
    {
        std::shared_ptr<const Batch> batch;
        std::uint32_t index = 0;

        std::span<const std::uint8_t> view() const { return batch->report(index); }
    };
    static std::shared_ptr<Batch> batchOf(std::span<const std::uint8_t> report);
    static void append(std::deque<Coming>& coming, const std::shared_ptr<Batch>& batch);
    static Clock::time_point nextDue(const std::deque<Coming>& coming);
    static Arrived takeNext(std::deque<Coming>& coming);
    // Lets go of every report due by `now` that nobody got.
    static void passDue(std::deque<Coming>& coming, Clock::time_point now);

    // One handle's reports: at most HandleQueueLimit that have arrived and
    // wait to be read, and those still to come, in due order. Arrivals are
    // worked out when the queue is looked at, in due order; since only a read
    // takes a report out, that gives the drops exactly as if each had been
    // decided at its own time.
    struct Queue
    {
        std::deque<Arrived> arrived;
        std::deque<Coming> coming;
        std::condition_variable wake;
        bool wakeAsked = false; // by wakeRead(), for the read under way or the next
    };

    // For SimulatedHandle.
    std::shared_ptr<Queue> attach();
    void detach(const std::shared_ptr<Queue>& queue);
    HidWriteResult write(std::span<const std::uint8_t> report);
    HidReadResult read(Queue& queue, std::uint8_t* buffer, std::size_t capacity, int timeoutMs);
    // A wake does not make a read held by holdReadsUntil() end sooner: a
    // thread kept from the CPU does not run for being woken.
    void wakeRead(Queue& queue);

    // For SimulatedBus. The notice runs when the device unplugs itself
    // (Misbehaviour::unplugAfter), outside the device's lock, on the thread
    // that wrote the report.
    void setSelfUnplugNotice(std::function<void()> notice);
    QString openFailure() const;
    void unplug();

    void scheduleLocked(Clock::time_point now, std::vector<SimulatedController::Reply>&& replies);
    // Puts the report on the wire at `due` or at the next poll after the
    // report before it, whichever is later, and returns that time.
    Clock::time_point sendLocked(Clock::time_point due, const std::shared_ptr<Batch>& batch);
    // Puts every unasked report due by `until` on the link, in time order.
    void sendUnaskedLocked(Clock::time_point until);
    // Places the next report of `batch`.
    Clock::time_point placeLocked(Clock::time_point due, const std::shared_ptr<Batch>& batch);
    // Lets every report of `queue` due by `now` arrive, or be dropped.
    void arriveLocked(Queue& queue, Clock::time_point now) const;
    void unplugLocked(Clock::time_point now);

    const HidDeviceInfo m_info;
    const Kind m_kind;

    mutable std::mutex m_mutex;
    bool m_plugged = true;
    SimulatedController m_controller;
    WireLog m_log;
    bool m_logKept = true;
    std::vector<std::shared_ptr<Queue>> m_queues;
    // Replies not yet due, so a handle opened in the meantime still gets them.
    std::deque<Coming> m_scheduled;
    Clock::time_point m_lastDue;
    std::optional<Clock::time_point> m_lastSent;
    mutable std::size_t m_dropped = 0; // worked out lazily, also when only looked at
    QString m_openFailure;
    std::chrono::microseconds m_unaskedInterval{0};
    std::vector<std::uint8_t> m_unaskedReport;
    std::optional<Clock::time_point> m_nextUnasked;
    Clock::time_point m_readsHeldUntil{};
    std::function<void()> m_selfUnplugNotice;
};

} // namespace qxt::sim
