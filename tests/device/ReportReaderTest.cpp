#include "device/ReportReader.h"

#include "HidTestSupport.h"
#include "simulator/SimulatedBus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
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
    bus.unplug("pad");
    ASSERT_TRUE(waitFor([&] { return goneNotices == 1; }));
    EXPECT_TRUE(reader.isGone());
    EXPECT_EQ(reader.take()->at(1), 30) << "what came before the end stays";
}

} // namespace
} // namespace qxt
