#include "device/ReportReader.h"

#include "HidTestSupport.h"
#include "simulator/SimulatedBus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qxt {
namespace {

using test::controllerInfo;
using test::waitFor;

// Warnings come from the reader thread.
struct CapturedWarnings
{
    static inline std::mutex mutex;
    static inline std::vector<std::string> lines;
    static void handler(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        if (type != QtWarningMsg)
            return;
        std::lock_guard lock(mutex);
        lines.push_back(text.toStdString());
    }
    static std::vector<std::string> taken()
    {
        std::lock_guard lock(mutex);
        return std::exchange(lines, {});
    }

    CapturedWarnings() { previous = qInstallMessageHandler(handler); }
    ~CapturedWarnings() { qInstallMessageHandler(previous); }
    QtMessageHandler previous = nullptr;
};

std::vector<std::uint8_t> numbered(std::uint8_t n)
{
    std::vector<std::uint8_t> report(49, 0);
    report[0] = 0x01;
    report[1] = n;
    return report;
}

TEST(ReportReader, KeepsTheNewestUpToItsLimitAndWarnsOnlyATakerThatFindsSomeLost)
{
    constexpr std::size_t kLimit = 8;
    CapturedWarnings warnings;
    sim::SimulatedBus bus;
    const auto device = bus.plugSilent(controllerInfo("pad"));
    const auto handle = bus.open("pad", nullptr);
    ASSERT_NE(handle, nullptr);
    std::atomic<int> notices{0};
    std::atomic<int> goneNotices{0};
    ReportReader reader(
        *handle, "pad", [&] { ++notices; }, [&] { ++goneNotices; }, kLimit);

    for (std::uint8_t n = 0; n < 20; ++n)
        device->sendInputReport(numbered(n));
    ASSERT_TRUE(waitFor([&] { return reader.droppedReports() == 12; }));
    EXPECT_EQ(device->droppedReports(), 0u) << "the handle itself never filled";
    EXPECT_EQ(notices, 1);
    EXPECT_TRUE(warnings.taken().empty()) << "nobody has asked for them yet";

    std::vector<std::uint8_t> kept;
    while (const auto report = reader.take())
        kept.push_back((*report)[1]);
    EXPECT_EQ(kept, (std::vector<std::uint8_t>{12, 13, 14, 15, 16, 17, 18, 19}));
    EXPECT_EQ(warnings.taken(), std::vector<std::string>{
                                    "pad: 12 input reports lost: more than 8 waited to be taken"});

    // Emptied: the next report is noticed again. Reports that overflow and
    // are then cleared, as the next exchange clears what came before it, were
    // of no use to anyone and are not warned of.
    for (std::uint8_t n = 20; n < 30; ++n)
        device->sendInputReport(numbered(n));
    ASSERT_TRUE(waitFor([&] { return reader.droppedReports() == 14 && notices >= 2; }));
    EXPECT_EQ(notices, 2);
    reader.clear();
    EXPECT_FALSE(reader.hasReports());
    device->sendInputReport(numbered(30));
    ASSERT_TRUE(waitFor([&] { return notices == 3; }));
    EXPECT_TRUE(warnings.taken().empty());

    EXPECT_FALSE(reader.isGone());
    EXPECT_TRUE(reader.goneReason().isEmpty());
    bus.unplug("pad");
    ASSERT_TRUE(waitFor([&] { return goneNotices == 1; }));
    EXPECT_TRUE(reader.isGone());
    EXPECT_EQ(reader.goneReason(), QString::fromLocal8Bit(std::strerror(ENODEV)))
        << "the handle's reason";
    EXPECT_EQ(reader.take()->at(1), 30) << "what came before the end stays";
    EXPECT_TRUE(warnings.taken().empty());
}

// A taker on a thread of its own that takes every report at each notice, as
// the window's data handler and the command line's sessions do.
class DrainingTaker
{
public:
    ~DrainingTaker() { stop(); }

    void notice()
    {
        std::lock_guard lock(m_mutex);
        ++m_notices;
        m_changed.notify_all();
    }
    void start(ReportReader& reader)
    {
        m_thread = std::thread([this, &reader] { drain(reader); });
    }
    void stop()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
            m_changed.notify_all();
        }
        if (m_thread.joinable())
            m_thread.join();
    }
    int notices() const
    {
        std::lock_guard lock(m_mutex);
        return m_notices;
    }
    std::vector<std::uint8_t> taken() const
    {
        std::lock_guard lock(m_mutex);
        return m_taken;
    }

private:
    void drain(ReportReader& reader)
    {
        int seen = 0;
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [&] { return m_stop || m_notices != seen; });
            if (m_stop)
                return;
            seen = m_notices;
            lock.unlock();
            std::vector<std::uint8_t> batch;
            while (const auto report = reader.take())
                batch.push_back((*report)[1]);
            lock.lock();
            m_taken.insert(m_taken.end(), batch.begin(), batch.end());
        }
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_notices = 0;
    bool m_stop = false;
    std::vector<std::uint8_t> m_taken;
    std::thread m_thread;
};

// A read-back's replies come a millisecond apart, to the data handler's
// taker and, untaken, to the synchronous channel's handle too. The taker may
// not be woken for every one of them, and none may be lost.
TEST(ReportReader, AStreamOfReportsIsNoticedAtMostOncePerIntervalAndNoneIsMissed)
{
    constexpr int kReports = 200;
    const struct
    {
        const char* name;
        bool taken;
        std::chrono::milliseconds interval;
    } cases[] = {
        {"taken at each notice", true, ReportReader::NoticeInterval},
        {"taken by nobody, noticed at once", false, std::chrono::milliseconds::zero()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::SimulatedBus bus;
        const auto device = bus.plugSilent(controllerInfo("pad"));
        const auto handle = bus.open("pad", nullptr);
        ASSERT_NE(handle, nullptr);
        DrainingTaker taker;
        ReportReader reader(
            *handle, "pad", [&] { taker.notice(); }, {}, ReportReader::QueueLimit, {}, c.interval);
        if (c.taken)
            taker.start(reader);

        const auto start = std::chrono::steady_clock::now();
        for (int n = 0; n < kReports; ++n)
            device->sendInputReport(numbered(static_cast<std::uint8_t>(n))); // one per poll
        std::vector<std::uint8_t> taken;
        if (c.taken) {
            ASSERT_TRUE(waitFor([&] { return taker.taken().size() == kReports; }))
                << taker.taken().size() << " taken";
            taken = taker.taken();
        } else {
            ASSERT_TRUE(waitFor([&] { return device->unreadReports() == 0; }))
                << "every report read off the handle";
        }
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (!c.taken) {
            while (const auto report = reader.take())
                taken.push_back((*report)[1]);
        }

        std::vector<std::uint8_t> expected(kReports);
        for (int n = 0; n < kReports; ++n)
            expected[n] = static_cast<std::uint8_t>(n);
        EXPECT_EQ(taken, expected);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
        // However the threads were scheduled, two notices are an interval
        // apart.
        if (c.taken) {
            EXPECT_LE(taker.notices(), elapsed / ReportReader::NoticeInterval + 1) << ms << " ms";
        }
        EXPECT_EQ(device->droppedReports(), 0u);
    }
}

// Hands out the reports the test gives it and logs what the reader does: each
// read it starts, each report it gets, and (from the notice) each notice.
class ScriptedHandle final : public HidHandle
{
public:
    HidWriteResult write(const std::uint8_t*, std::size_t) override
    {
        return {false, QStringLiteral("not written here")};
    }
    HidReadResult read(std::uint8_t* buffer, std::size_t capacity, int timeoutMs) override
    {
        std::unique_lock lock(m_mutex);
        m_log.push_back("read");
        m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [this] { return m_woken || !m_reports.empty(); });
        m_woken = false;
        if (m_reports.empty())
            return {HidReadStatus::TimedOut, 0, {}};
        const std::vector<std::uint8_t> report = m_reports.front();
        m_reports.erase(m_reports.begin());
        const std::size_t size = std::min(capacity, report.size());
        std::copy_n(report.begin(), size, buffer);
        m_log.push_back("report");
        return {HidReadStatus::Report, size, {}};
    }
    void wakeRead() override
    {
        std::lock_guard lock(m_mutex);
        m_woken = true;
        m_changed.notify_all();
    }

    void give(std::vector<std::uint8_t> report)
    {
        std::lock_guard lock(m_mutex);
        m_reports.push_back(std::move(report));
        m_changed.notify_all();
    }
    void note(std::string event)
    {
        std::lock_guard lock(m_mutex);
        m_log.push_back(std::move(event));
    }
    // Up to `count` events after the report numbered `index` from 0; none
    // before the reader has got that one.
    std::vector<std::string> afterReport(std::size_t index, std::size_t count) const
    {
        std::lock_guard lock(m_mutex);
        auto at = m_log.begin();
        for (std::size_t reports = 0; at != m_log.end() && reports <= index; ++at)
            reports += *at == "report" ? 1 : 0;
        const auto left = static_cast<std::size_t>(m_log.end() - at);
        return {at, at + static_cast<std::ptrdiff_t>(std::min(count, left))};
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::vector<std::uint8_t>> m_reports;
    std::vector<std::string> m_log;
    bool m_woken = false;
};

// An acknowledgement, an identity reply: a report that follows a quiet spell
// is noticed before the reader so much as reads again. So is every one of a
// reader told to hold no notice back, however soon after the last it comes.
TEST(ReportReader, AReportAfterAQuietIntervalIsNoticedAtOnce)
{
    const struct
    {
        const char* name;
        std::chrono::milliseconds interval;
        std::chrono::milliseconds quiet;
    } cases[] = {
        {"after a quiet interval", ReportReader::NoticeInterval, 2 * ReportReader::NoticeInterval},
        {"without an interval", std::chrono::milliseconds::zero(),
         std::chrono::milliseconds::zero()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedHandle handle;
        ReportReader reader(
            handle, "pad", [&] { handle.note("notice"); }, {}, ReportReader::QueueLimit, {},
            c.interval);
        for (std::uint8_t n = 0; n < 3; ++n) {
            SCOPED_TRACE(static_cast<int>(n));
            // No shorter than asked, however busy the machine.
            std::this_thread::sleep_for(c.quiet);
            handle.give(numbered(n));
            ASSERT_TRUE(waitFor([&] { return handle.afterReport(n, 2).size() == 2; }));
            EXPECT_EQ(handle.afterReport(n, 2), (std::vector<std::string>{"notice", "read"}));
            ASSERT_TRUE(reader.take());
        }
    }
}

// A taker waiting for silence must wake at the reader's next empty look, and
// a notice held for the end of the interval must still go out when the
// device goes, for nothing follows it.
TEST(ReportReader, AnEmptyLookIsNoticedAndAHeldNoticeStillGoesOutWhenTheDeviceGoes)
{
    sim::SimulatedBus bus;
    const auto device = bus.plugSilent(controllerInfo("pad"));
    const auto handle = bus.open("pad", nullptr);
    ASSERT_NE(handle, nullptr);
    DrainingTaker taker;
    std::atomic<bool> gone{false};
    ReportReader reader(
        *handle, "pad", [&] { taker.notice(); }, [&] { gone = true; });
    taker.start(reader);

    const std::uint64_t looks = reader.emptyLooks();
    reader.noticeNextEmptyLook();
    ASSERT_TRUE(waitFor([&] { return taker.notices() == 1; })) << "the look's notice";
    EXPECT_GT(reader.emptyLooks(), looks);

    // Reports a poll apart, the last right before the unplug, so that its
    // notice is most likely still held then.
    for (std::uint8_t n = 0; n < 20; ++n)
        device->sendInputReport(numbered(n));
    ASSERT_TRUE(waitFor([&] { return device->unreadReports() == 0; }));
    bus.unplug("pad");
    ASSERT_TRUE(waitFor([&] { return gone.load(); }));
    ASSERT_TRUE(waitFor([&] { return taker.taken().size() == 20; }))
        << taker.taken().size() << " taken";
}

// A handle whose device leaves while a read is under way that does not see
// it go: only the next read finds it gone, as for a reader that was between
// two reads at the unplug.
class LeavingHandle final : public HidHandle
{
public:
    HidWriteResult write(const std::uint8_t*, std::size_t) override
    {
        return {false, QStringLiteral("not written here")};
    }
    HidReadResult read(std::uint8_t*, std::size_t, int) override
    {
        std::unique_lock lock(m_mutex);
        if (m_left)
            return {HidReadStatus::Gone, 0, QStringLiteral("No such device")};
        m_reading = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_left; });
        return {HidReadStatus::TimedOut, 0, {}};
    }
    // A read of this handle cannot be woken: it ends only with leave().
    void wakeRead() override {}

    void waitForARead()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_reading; });
    }
    void leave()
    {
        std::lock_guard lock(m_mutex);
        m_left = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_reading = false;
    bool m_left = false;
};

// The unplug notice may reach the taker, and stop the reader, before the
// reader has looked again: the reader still finds the device gone, and why.
TEST(ReportReader, AReaderStoppedAtAnUnplugStillLearnsWhy)
{
    LeavingHandle handle;
    ReportReader reader(handle, "pad", {}, {});
    handle.waitForARead();
    std::thread stopper([&] { reader.stop(); });
    // Long enough for stop() to be under way, so the read below ends after it.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    handle.leave();
    stopper.join();
    EXPECT_TRUE(reader.isGone());
    EXPECT_EQ(reader.goneReason(), QStringLiteral("No such device"));
}

} // namespace
} // namespace qxt
