#pragma once

#include "protocol/ReportChannel.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace qxt {

// One thread that puts the data reports of every write under way on the
// wire, each write at its own pace. A thread that slept through each of a
// write's 2,040 pauses itself would wake 2,040 times per controller, and on
// a virtual CPU each wake-up costs tens of microseconds; here the writes of
// several controllers come due together and share one wake-up. The writes
// stay apart: each report of a write follows the one before by at least the
// write's gap on the monotonic clock, and a write that fails or is cancelled
// stops at once without holding up the others. What they do share is the
// thread: a report whose write call blocks delays the reports of the others
// that come due meanwhile (never shortening a gap). A healthy controller takes
// its report within a USB frame; one that stops taking them makes the kernel
// give up within its USB time limit of 5 s, and its write ends there.
//
// A write sends through a ReportSink, which must take reports from this
// thread until its channel revokes it; the write's image stays the caller's
// and must live until cancel() has returned.
class PacedWriter
{
public:
    using Clock = std::chrono::steady_clock;

    struct Request
    {
        std::shared_ptr<ReportSink> sink;
        // The n-th data report carries image[first + 32n ...], as
        // makeDataReport builds it.
        std::span<const std::uint8_t> image;
        std::size_t first = 0;
        std::uint32_t length = 0;
        std::chrono::nanoseconds gap{};
        // Runs on the writer's thread whenever told() moves on, and once when
        // the write has ended (the last report's gap over, or a report that
        // did not go out). It must not block; it is never called once
        // cancel() has returned.
        std::function<void()> news;
    };

    class Write
    {
    public:
        // Bytes sent so far: 32 per report, the last one counting whole.
        std::uint32_t sent() const;
        // What sent() was when it last reached a new whole percent of the
        // length: a taker woken by `news` shows each percent as it came,
        // even when it wakes a report late.
        std::uint32_t told() const;
        bool ended() const;
        // Where a report did not go out, and why; empty while none failed.
        // Valid once ended().
        bool failed() const;
        std::size_t failedAt() const;
        QString failure() const;
        // Blocks, without running events, until told() differs from `told`,
        // the write has ended, or `limit` has passed: for a thread whose
        // event loop refuses to run (it is quitting) and that must still see
        // the write through.
        void awaitNews(std::uint32_t told, std::chrono::milliseconds limit);
        // Stops the write: once this returns, the writer touches neither the
        // sink nor the image again, and `news` is not called. Call it before
        // either goes away, ended or not.
        void cancel();

    private:
        friend class PacedWriter;
        explicit Write(PacedWriter& writer, Request request);

        PacedWriter& m_writer;
        // Guarded by the writer's mutex.
        Request m_request;
        std::size_t m_reportsSent = 0;
        std::uint32_t m_told = 0;
        std::condition_variable m_news;
        std::size_t m_reports = 0;
        Clock::time_point m_due;
        bool m_ended = false;
        std::size_t m_failedAt = 0;
        QString m_failure;
    };

    PacedWriter() = default;
    ~PacedWriter();
    PacedWriter(const PacedWriter&) = delete;
    PacedWriter& operator=(const PacedWriter&) = delete;

    // The process's writer, shared by every session of the command line.
    static PacedWriter& shared();

    // The first report goes out at once, or with the next reports of the
    // other writes when those are due within one gap (nothing has to come
    // before a write's first report within any time, and waiting for them
    // saves a wake-up every gap after).
    std::shared_ptr<Write> start(Request request);

    // How often the thread has woken for a due time so far; writes that
    // share their wake-ups add none of their own.
    std::uint64_t wakeUps() const;

private:
    void run();
    // The write that is due first, or null when none is waiting.
    Write* nextDue() const;
    // Under the lock: cancel() waits for the report under way.
    void step(Write& write);
    void endWrite(Write& write);
    static void tell(Write& write);
    Clock::time_point alignedStart() const;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::shared_ptr<Write>> m_writes;
    bool m_quit = false;
    std::uint64_t m_wakeUps = 0;
    std::thread m_thread; // started with the first write
};

} // namespace qxt
