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
#include <thread>
#include <vector>

namespace qxt::sim {

// One device on the simulated bus: a controller that answers, or a silent
// device of some other kind that takes every report and never answers.
// Replies are not produced by a thread of their own: whenever the device is
// looked at, the link carries every report due by then, in time order, to
// each open handle, and a handle's read() hands them out. Every method is
// thread-safe.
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
    ReplyTiming replyTiming() const;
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
    // at a full handle) meanwhile, but nobody takes them. The thread held is
    // each handle's reader, the one that waits on it; a read that another
    // thread makes without waiting (a taker emptying the handle) is not held.
    void holdReadsUntil(Clock::time_point until);
    // While not empty, open() fails with this reason (as hidraw does without
    // permission on the node).
    void setOpenFailure(const QString& reason);

    std::vector<QString> violations() const;
    std::size_t reportsReceived() const;
    std::size_t openHandleCount() const;
    // Write calls held by a busy endpoint (Misbehaviour::slowWrite) right now.
    std::size_t writeCallsHeld() const;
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
    // What the records' times count from.
    Clock::time_point wireLogStart() const;

private:
    friend class SimulatedBus;
    friend class SimulatedHandle;

    // One report that has arrived at a handle. A reply is made when it is
    // sent, so it carries the memory as it was then however late it is read;
    // a report handed over whole is shared by every handle that gets it.
    struct Arrived
    {
        SimulatedController::Report reply{};
        std::shared_ptr<const std::vector<std::uint8_t>> whole;

        std::span<const std::uint8_t> view() const
        {
            if (whole)
                return *whole;
            return reply;
        }
    };

    // One handle's reports that have arrived and wait to be read, at most
    // HandleQueueLimit of them.
    struct Queue
    {
        std::deque<Arrived> arrived;
        std::condition_variable wake;
        bool wakeAsked = false; // by wakeRead(), for the read under way or the next
        std::thread::id reader; // the last thread that waited on it
    };

    // What the controller has still to send, one answer after another: the
    // replies to a command as their run, or a report handed over whole as a
    // run of one slot. Held once for the device, however many handles are
    // open: a read-back of the whole memory costs these few numbers, not a
    // report and a time for each of its 2,040 replies.
    struct Sending
    {
        Clock::time_point asked; // when the command came or the report was handed over
        SimulatedController::ReplyRun run;
        std::shared_ptr<const std::vector<std::uint8_t>> whole;
    };
    // The next report on the link, and when it goes.
    struct Next
    {
        Clock::time_point due;
        bool unasked = false;
    };

    // For SimulatedHandle.
    std::shared_ptr<Queue> attach();
    void detach(const std::shared_ptr<Queue>& queue);
    HidWriteResult write(std::span<const std::uint8_t> report);
    // Holds a write call that Misbehaviour::slowWrite makes slow, without
    // the lock: the device's other handles go on meanwhile.
    void waitForBusyEndpoint();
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

    // Queues an answer behind those still under way: a device answers one
    // thing after another.
    void queueLocked(Sending&& sending);
    // Starts the answer at the front, after the one before it has ended.
    void beginLocked();
    // Moves past the slots that send nothing: the empty one of a dropped
    // reply, and the end of an answer, after which the next begins.
    void settleLocked();
    std::optional<Next> nextLocked() const;
    // Puts the next report on the link: it arrives at every open handle (or
    // is dropped at a full one) and is recorded, all at its time.
    void sendLocked(const Next& next);
    // Sends everything due by `now`. Every look at the device, and every
    // change of the memory, starts with this, so that a reply carries the
    // memory of its own time and each drop is decided in due order.
    void sendDueLocked(Clock::time_point now);
    void unplugLocked(Clock::time_point now);

    const HidDeviceInfo m_info;
    const Kind m_kind;

    mutable std::mutex m_mutex;
    bool m_plugged = true;
    SimulatedController m_controller;
    WireLog m_log;
    bool m_logKept = true;
    std::vector<std::shared_ptr<Queue>> m_queues;
    // Not yet sent, so a handle opened in the meantime still gets the rest.
    // The front is under way at m_slot, which is due at m_slotDue, or a poll
    // after the report before it if that is later.
    std::deque<Sending> m_sending;
    std::size_t m_slot = 0;
    Clock::time_point m_slotDue;
    Clock::time_point m_lastDue; // the last reply of the answers begun so far
    std::optional<Clock::time_point> m_lastSent;
    std::size_t m_dropped = 0;
    QString m_openFailure;
    std::chrono::microseconds m_unaskedInterval{0};
    std::shared_ptr<const std::vector<std::uint8_t>> m_unaskedReport;
    std::optional<Clock::time_point> m_nextUnasked;
    Clock::time_point m_readsHeldUntil{};
    std::chrono::microseconds m_slowWrite{0};
    std::size_t m_slowWritesFrom = 1;
    std::size_t m_writeCalls = 0; // since the misbehaviour was set
    std::size_t m_writeCallsHeld = 0;
    std::condition_variable m_unplugged;
    std::function<void()> m_selfUnplugNotice;
};

} // namespace qxt::sim
