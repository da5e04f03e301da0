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

namespace qxt {

// The data reports of one write, put on the wire from a thread of the
// write's own. A write call may block: a busy USB endpoint keeps it for tens
// of milliseconds, and a controller that stops taking reports keeps it until
// the kernel gives up (its USB time limit, 5 s). On a thread of its own that
// holds up only this write, never another controller's, and never the
// sender's thread, which runs its events meanwhile. Each report follows the
// end of the write call before it by at least the gap, on the monotonic
// clock; a report that does not go out ends the write there.
//
// The reports go through a ReportSink, which must take them from this
// thread until its channel closes it; the image stays the caller's and must
// live until cancel() has returned.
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
        // did not go out). It must not block, nor ask this writer anything; it
        // is never called once cancel() has returned.
        std::function<void()> news;
    };

    // Starts the thread; the first report goes out at once.
    explicit PacedWriter(Request request);
    // Cancels the write.
    ~PacedWriter();
    PacedWriter(const PacedWriter&) = delete;
    PacedWriter& operator=(const PacedWriter&) = delete;

    // Bytes sent so far: 32 per report, the last one counting whole.
    std::uint32_t sent() const;
    // What sent() was when it last reached a new whole percent of the
    // length: a taker woken by `news` shows each percent as it came, even
    // when it wakes a report late.
    std::uint32_t told() const;
    bool ended() const;
    // Where a report did not go out, and why; false while none failed.
    // Valid once ended().
    bool failed() const;
    std::size_t failedAt() const;
    QString failure() const;
    // Blocks, without running events, until told() differs from `told`, the
    // write has ended, or `limit` has passed: for a thread whose event loop
    // refuses to run (it is quitting) and that must still see the write
    // through.
    void awaitNews(std::uint32_t told, std::chrono::milliseconds limit);
    // Stops the write and joins its thread: once this returns, neither the
    // sink nor the image is touched again, and `news` is not called. A
    // report whose write call is under way goes out first.
    void cancel();

private:
    void run();
    // Sends the next report; false once the write is over.
    bool sendNext();
    // Under the lock.
    void endLocked();
    void tellLocked();

    mutable std::mutex m_mutex;
    // News for awaitNews(), and a cancel for the thread's wait between two
    // reports.
    std::condition_variable m_changed;
    Request m_request;
    const std::size_t m_reports;
    std::size_t m_reportsSent = 0;
    std::uint32_t m_told = 0;
    bool m_ended = false;
    bool m_cancelled = false;
    std::size_t m_failedAt = 0;
    QString m_failure;
    std::thread m_thread; // last: it starts once everything above is in place
};

} // namespace qxt
