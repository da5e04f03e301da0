#pragma once

#include "device/HidBackend.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace qxt {

// A thread that drains one handle into a queue of its own, continuously and
// whatever the taker is doing: hidraw keeps only 64 unread input reports per
// handle and silently drops new ones while that is full, so a reader that
// waited for the taker's thread would lose reports whenever that thread is
// busy.
// Reports are taken in arrival order from any thread.
//
// The queue is bounded so that a taker that never comes cannot use up the
// memory; once the limit is reached the oldest report goes. Only a taker can
// tell whether that lost anything: the next exchange's clear() ends reports
// nobody asked for without a word, while a take() from a queue that dropped
// reports since it was last emptied logs a warning, once until it is emptied
// again.
class ReportReader
{
public:
    using Report = std::vector<std::uint8_t>;
    using Notice = std::function<void()>;

    // How many unread input reports a hidraw handle keeps.
    static constexpr std::size_t HandleCapacity = 64;
    // Far above the longest exchange a taker reads as it comes (a whole
    // read-back is 2,040 reports).
    static constexpr std::size_t QueueLimit = 8192;
    // The reader sleeps until a report comes or the handle's read is woken
    // (stop(), noticeNextEmptyLook()); a read still ends this often, so that
    // a handle that failed to wake it delays a stop by no more than that.
    static constexpr int IdleReadMs = 5000;
    // Notices of reports come at most this often, unless the reader is told
    // otherwise. A read-back's replies come a millisecond apart, and a taker
    // woken for each one spends more on waking than on the reports; at 16 ms
    // it wakes for about every 16th. A report then waits at most that much
    // longer to be seen: a frame of a 60 Hz display, and far inside the
    // patience of whatever waits for the data handler (a read-back allows
    // 3 s from one reply to the next).
    static constexpr std::chrono::milliseconds NoticeInterval{16};

    // `reportsWaiting` runs on the reader thread when a report arrives while
    // the queue is armed, and disarms it: one notice per batch, however many
    // reports follow. The queue is armed at the start and whenever take() or
    // clear() leaves it empty, so a taker that drains it until take() gives
    // nothing never misses a report. A report that finds the last notice at
    // least `noticeInterval` ago is noticed at once, so a lone reply is never
    // kept waiting; one that comes sooner is noticed once that interval is
    // over, together with whatever followed it. A zero interval notices
    // every batch at once. `gone` runs once, on the
    // reader thread, after the last report and its notice, when the handle
    // says the device went away. Neither may block on the taker. `name`
    // identifies the handle in the warning.
    // With a `tracePath`, every report read goes to the wire trace under that
    // device path, timed as it comes off the handle.
    ReportReader(HidHandle& handle, std::string name, Notice reportsWaiting, Notice gone,
                 std::size_t limit = QueueLimit, std::string tracePath = {},
                 std::chrono::milliseconds noticeInterval = NoticeInterval);
    ~ReportReader();
    ReportReader(const ReportReader&) = delete;
    ReportReader& operator=(const ReportReader&) = delete;

    // The oldest report not taken yet; nothing when there is none.
    std::optional<Report> take();
    bool hasReports() const;
    // Drops every queued report.
    void clear();
    // The handle said the device went away; no report follows. stop() lets
    // the handle say so once more, so a taker that stops the reader at an
    // unplug still finds it gone, and why.
    bool isGone() const;
    // What the handle gave as the reason; empty while not gone.
    QString goneReason() const;
    // Reports lost because the queue was full, since the start.
    std::size_t droppedReports() const;
    // How often the reader found as many reports waiting at the handle, one
    // after another, as the handle keeps (HandleCapacity), since the
    // start: the handle had filled up while the reader was kept from it (a
    // process stopped, a starved thread), and the system drops what comes
    // while it is full. Nothing else tells that reports were lost there.
    std::uint64_t fullHandles() const { return m_fullHandles; }

    // How often a read of the handle has come back empty. A reader kept from
    // the CPU does not look, so silence seen from the queue alone may hide
    // reports that wait unread at the device; a count that moved on after a
    // moment tells that nothing was waiting there at that moment.
    std::uint64_t emptyLooks() const;
    // Has the reader look at once, and the next empty look send the
    // `reportsWaiting` notice too, so that a taker waiting for it wakes. A
    // report that comes meanwhile is noticed at once, whenever the last
    // notice was: that taker is waiting for a look or a report, not for the
    // next interval.
    void noticeNextEmptyLook();

    // Ends the thread and joins it, once the read under way has been woken,
    // after a last look at the handle that does not wait (see isGone()); a
    // report that look finds is dropped. The queue stays as it is. Must not
    // be called from the reader thread.
    void stop();

private:
    using Clock = std::chrono::steady_clock;

    void run();
    void queue(std::span<const std::uint8_t> report);
    void dropOldestLocked();
    void emptiedLocked();
    void lookedEmpty();
    // How long the next read may wait: until a held notice is due.
    int readLimitMs() const;
    // Gives the notice of reports or of an empty look that is due by now;
    // `gone` gives a held one at once, as nothing follows it.
    void noticeWhenDue(bool gone = false);
    void wentAway(const QString& reason);

    HidHandle& m_handle;
    const std::string m_name;
    const std::string m_tracePath;
    const Notice m_reportsWaiting;
    const Notice m_gone;
    const std::size_t m_limit;
    const std::chrono::milliseconds m_noticeInterval;

    mutable std::mutex m_mutex;
    // The queued reports end to end, and the length of each: the
    // synchronous channel holds a whole read-back's 2,040 reports that nobody
    // takes, and a vector each would double what they take up.
    std::deque<std::uint8_t> m_bytes;
    std::deque<std::uint16_t> m_sizes;
    bool m_armed = true;
    // A report came while the queue was armed; its notice is not given yet.
    bool m_noticeHeld = false;
    // Far enough back that the first report is noticed at once.
    Clock::time_point m_lastNotice = Clock::time_point::min();
    bool m_warned = false;
    bool m_isGone = false;
    QString m_goneReason;
    std::size_t m_dropped = 0;
    std::size_t m_droppedSinceEmptied = 0;
    std::uint64_t m_emptyLooks = 0;
    bool m_lookNoticeArmed = false;
    bool m_lookNoticeDue = false;

    std::atomic<std::uint64_t> m_fullHandles{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread; // last: it starts once everything above is in place
};

} // namespace qxt
