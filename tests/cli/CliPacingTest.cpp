#include "CliRig.h"

#include "simulator/WireLog.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace qxt::test {
namespace {

using namespace std::chrono_literals;

// What each kind of output report must be followed by before the next one.
std::chrono::microseconds minimumAfter(const std::vector<std::uint8_t>& report)
{
    const bool command = report.size() > 4 && report[1] == 0x33 && report[2] == 0xCC &&
                         report[3] == 0x55 && (report[4] == 2 || report[4] == 3);
    if (!command)
        return 20ms; // a data report
    if (report[4] == 2)
        return 50ms; // until the acknowledgement is read
    // A read whose replies go to the data handler; the identity reads wait
    // for their reply instead.
    const bool identityRead = report[5] == 0x18 && report[6] == 0x00;
    return identityRead ? 0ms : 5ms;
}

// The command line with the real pacing, no fast pacer; the exit status.
int runWithRealPacing(CliRig& rig, const QString& file, QString& out, QString& err)
{
    cli::CliEnvironment real;
    real.backend = &rig.bus;
    real.console.out = [&](const QString& text) { out += text; };
    real.console.err = [&](const QString& text) { err += text; };
    real.terminal = false;
    real.watchInterrupts = false;
    return cli::runCommandLine({QStringLiteral("flash"), QStringLiteral("--all"),
                                QStringLiteral("--force"), file, QStringLiteral("--dump-dir"),
                                rig.folder()},
                               real);
}

// Two controllers flashed at once with the real pacing: each keeps every
// pause of the protocol on its own wire, whatever the other one does.
TEST(CliPacingTest, EveryControllerKeepsThePausesOfTheProtocolWhileOthersFlash)
{
    CliRig rig;
    auto first = rig.plug();
    auto second = rig.plug();
    const QString file = rig.firmware(QStringLiteral("small.bin"), 1024);

    QString out;
    QString err;
    ASSERT_EQ(runWithRealPacing(rig, file, out, err), 0) << out.toStdString() << err.toStdString();

    for (const auto& device : {first, second}) {
        const std::vector<sim::WireRecord> sent = device->wireLog(sim::WireDirection::ToDevice);
        // Identity read, write command, 32 data reports, read command, identity read.
        ASSERT_EQ(sent.size(), 36u);
        for (std::size_t index = 0; index + 1 < sent.size(); ++index) {
            const auto gap = sent[index + 1].time - sent[index].time;
            EXPECT_GE(gap, minimumAfter(sent[index].bytes)) << "after report " << index;
        }
    }
}

// When each data report of a controller reached it, on the monotonic clock:
// the reports between its write command and the next command.
std::vector<std::chrono::steady_clock::time_point>
dataReportTimes(const sim::SimulatedDevice& device)
{
    std::vector<std::chrono::steady_clock::time_point> times;
    bool writing = false;
    for (const sim::WireRecord& record : device.wireLog(sim::WireDirection::ToDevice)) {
        const bool command = minimumAfter(record.bytes) != 20ms;
        if (!command && writing)
            times.push_back(device.wireLogStart() + record.time);
        if (command)
            writing = record.bytes[4] == 2;
    }
    return times;
}

// Eight controllers flashed at once, one of them behind a busy endpoint: each
// of its write calls takes 60 ms, from its write command on. The others'
// data reports go out at their own pace all the same, also while a write call
// of the slow one is under way; a writer that the slow call held up would
// send none of them then. On a loaded machine every report may come late,
// but none waits for another controller's call to end.
TEST(CliPacingTest, AControllerWhoseWriteCallsBlockHoldsUpNoOther)
{
    constexpr auto kSlowCall = 60ms;
    CliRig rig;
    std::vector<std::shared_ptr<sim::SimulatedDevice>> devices;
    for (int n = 0; n < 8; ++n)
        devices.push_back(rig.plug());
    const sim::SimulatedDevice& slow = *devices.front();
    // Its identity read is the first write call.
    devices.front()->setMisbehaviour({.slowWrite = kSlowCall, .slowWritesFrom = 2});
    const QString file = rig.firmware(QStringLiteral("small.bin"), 1024);

    QString out;
    QString err;
    ASSERT_EQ(runWithRealPacing(rig, file, out, err), 0) << out.toStdString() << err.toStdString();

    // A slow report reached the device as its call ended, at least kSlowCall
    // after the call began: the call was under way in the kSlowCall before.
    const auto slowArrivals = dataReportTimes(slow);
    ASSERT_EQ(slowArrivals.size(), 32u);
    for (std::size_t n = 1; n < devices.size(); ++n) {
        const auto times = dataReportTimes(*devices[n]);
        ASSERT_EQ(times.size(), 32u) << "controller " << n;
        std::size_t duringASlowCall = 0;
        for (const auto time : times) {
            duringASlowCall += std::ranges::count_if(slowArrivals, [&](const auto arrival) {
                return time > arrival - kSlowCall && time < arrival;
            });
        }
        EXPECT_GT(duringASlowCall, 0u) << "controller " << n << ": no data report of its own "
                                       << "went out while the slow controller's write call was "
                                          "under way";
    }
}

} // namespace
} // namespace qxt::test
