#include "CliRig.h"

#include "simulator/WireLog.h"

#include <gmock/gmock.h>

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

// Two controllers flashed at once with the real pacing: each keeps every
// pause of the protocol on its own wire, whatever the other one does.
TEST(CliPacingTest, EveryControllerKeepsThePausesOfTheProtocolWhileOthersFlash)
{
    CliRig rig;
    auto first = rig.plug();
    auto second = rig.plug();
    const QString file = rig.firmware(QStringLiteral("small.bin"), 1024);

    cli::CliEnvironment real; // no fast pacer here
    QString out;
    QString err;
    real.backend = &rig.bus;
    real.console.out = [&](const QString& text) { out += text; };
    real.console.err = [&](const QString& text) { err += text; };
    real.terminal = false;
    real.watchInterrupts = false;
    ASSERT_EQ(cli::runCommandLine({QStringLiteral("flash"), QStringLiteral("--all"),
                                   QStringLiteral("--force"), file, QStringLiteral("--dump-dir"),
                                   rig.folder()},
                                  real),
              0)
        << out.toStdString() << err.toStdString();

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

} // namespace
} // namespace qxt::test
