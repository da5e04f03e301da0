#include "device/ReportReader.h"

#include "HidTestSupport.h"
#include "simulator/SimulatedBus.h"

#include <gtest/gtest.h>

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

TEST(ReportReader, KeepsTheNewestUpToItsLimitWarnsOnceAndNoticesOncePerBatch)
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
    const std::vector<std::string> warned = warnings.taken();
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_NE(warned[0].find("pad"), std::string::npos) << warned[0];

    std::vector<std::uint8_t> kept;
    while (const auto report = reader.take())
        kept.push_back((*report)[1]);
    EXPECT_EQ(kept, (std::vector<std::uint8_t>{12, 13, 14, 15, 16, 17, 18, 19}));

    // Emptied: the next report is noticed again, and a new overflow warned of.
    for (std::uint8_t n = 20; n < 30; ++n)
        device->sendInputReport(numbered(n));
    ASSERT_TRUE(waitFor([&] { return reader.droppedReports() == 14; }));
    EXPECT_EQ(notices, 2);
    EXPECT_EQ(warnings.taken().size(), 1u);
    reader.clear();
    EXPECT_FALSE(reader.hasReports());
    device->sendInputReport(numbered(30));
    ASSERT_TRUE(waitFor([&] { return notices == 3; }));

    EXPECT_FALSE(reader.isGone());
    EXPECT_TRUE(reader.goneReason().isEmpty());
    bus.unplug("pad");
    ASSERT_TRUE(waitFor([&] { return goneNotices == 1; }));
    EXPECT_TRUE(reader.isGone());
    EXPECT_EQ(reader.goneReason(), QString::fromLocal8Bit(std::strerror(ENODEV)))
        << "the handle's reason";
    EXPECT_EQ(reader.take()->at(1), 30) << "what came before the end stays";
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
