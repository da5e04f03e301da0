// A controller that stops answering ends the flash after a time limit, with
// "设备没有响应" before the write is verified, leaving nothing that a stray
// report or the next flash could trip over. These wait out the real limits,
// so they are few.

#include "FlashFixture.h"

#include <QElapsedTimer>
#include <gmock/gmock.h>

namespace qxt::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

class FlashTimeLimit : public FlashFixture
{
protected:
    void expectCleanReceiveState()
    {
        EXPECT_FALSE(window->flash().isRunning());
        EXPECT_FALSE(window->flash().ReceiveEnabled());
        EXPECT_TRUE(allEnabled(true));
        const std::int32_t count = window->flash().ReadBackCount();
        const std::size_t shown = dialogs.messages.size();
        std::vector<std::uint8_t> stray(49, 0x5A);
        stray[0] = 0x01;
        controller->sendInputReport(stray);
        settle(100);
        EXPECT_EQ(window->flash().ReadBackCount(), count);
        EXPECT_EQ(dialogs.messages.size(), shown);
    }
};

TEST_F(FlashTimeLimit, NoAcknowledgementWithinFiveSeconds)
{
    openWithController();
    load(writeFile(QStringLiteral("image.bin"), firmwareFile(0x1800)));
    controller->setMisbehaviour({.stopAnsweringAfter = 0});
    QElapsedTimer clock;
    clock.start();
    pressFlash();
    ASSERT_TRUE(waitForFlashEnd());

    EXPECT_GE(clock.elapsed(), 5000);
    EXPECT_THAT(messages(), ElementsAre(QStringLiteral("设备没有响应")));
    const auto commands = commandsOnWire(*controller);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].dataReports, 0u);
    expectCleanReceiveState();
}

// The factory test write, outside a flash, waits for its own acknowledgement
// too: a report that came before its command is none, and no data goes.
TEST_F(FlashTimeLimit, TheTestWriteTakesNoEarlierReportForItsAcknowledgement)
{
    openWithController();
    load(writeFile(QStringLiteral("image.bin"), firmwareFile(0x1800)));
    std::vector<std::uint8_t> stray(49, 0x5A);
    stray[0] = 0x01;
    controller->sendInputReport(stray);
    // Another device's report behind it, which no reply is taken from: once
    // a reader has taken that one off its handle, it has queued the stray.
    std::vector<std::uint8_t> foreign(49, 0x5A);
    foreign[0] = 0x02;
    controller->sendInputReport(foreign);
    ASSERT_TRUE(waitFor([&] { return controller->unreadReports() == 0; }))
        << "both reports read off the handles";
    controller->setMisbehaviour({.stopAnsweringAfter = 0});
    controller->clearWireLog();
    child<QPushButton>("btWriter")->click();

    EXPECT_THAT(messages(), ElementsAre(QStringLiteral("设备没有响应")));
    const auto commands = commandsOnWire(*controller);
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].dataReports, 0u);
}

// The limit is on the gap between read-back reports, not on the whole
// read-back: this one takes longer than the limit before its last report,
// which never comes.
TEST_F(FlashTimeLimit, NoReadBackReportForThreeSeconds)
{
    openWithController();
    constexpr std::size_t reports = 192;
    load(writeFile(QStringLiteral("image.bin"), firmwareFile(32 * reports)));
    controller->setReplyTiming({0us, 17ms});
    controller->setMisbehaviour({.dropReadReply = reports - 1});
    std::chrono::steady_clock::time_point noticed;
    dialogs.onMessage = [&](const QString&) { noticed = std::chrono::steady_clock::now(); };
    pressFlash();
    ASSERT_TRUE(waitForFlashEnd());

    EXPECT_THAT(messages(), ElementsAre(QStringLiteral("设备没有响应")));
    EXPECT_EQ(window->flash().ReadBackCount(), std::int32_t(257 + 32 * (reports - 1)));
    // Counted from the last report's sending: the window took it no sooner.
    const auto sent = controller->wireLog(sim::WireDirection::FromDevice);
    ASSERT_FALSE(sent.empty());
    const auto lastReport = controller->wireLogStart() + sent.back().time;
    EXPECT_GE(noticed - lastReport, std::chrono::milliseconds(2990));
    EXPECT_FALSE(dumpExists());
    EXPECT_EQ(text("Label17"), QStringLiteral("校验......"));
    expectCleanReceiveState();
}

// After a verified write, the version read gives up after its limit and the
// flash ends without a failure box.
TEST_F(FlashTimeLimit, NoIdentityReplyWithinTwoSecondsLeavesTheVersionUnread)
{
    openWithController();
    constexpr std::size_t reports = 192;
    load(writeFile(QStringLiteral("image.bin"), firmwareFile(32 * reports)));
    // The write command, its data and the read-back command are answered.
    controller->setMisbehaviour({.stopAnsweringAfter = 1 + reports + 1});
    qint64 completed = 0;
    QElapsedTimer clock;
    clock.start();
    dialogs.onMessage = [&](const QString& message) {
        if (message == QStringLiteral("写入完成"))
            completed = clock.elapsed();
    };
    pressFlash();
    ASSERT_TRUE(waitForFlashEnd());

    // The write is verified: a silent version read is no failure.
    EXPECT_THAT(messages(), ElementsAre(QStringLiteral("写入完成")));
    EXPECT_GE(clock.elapsed() - completed, 2000);
    EXPECT_EQ(text("Label17"), QStringLiteral("写入完成，未能读取新版本"));
    EXPECT_EQ(text("lVID_FW"), QStringLiteral("054C"));
    EXPECT_EQ(text("lPID_FW"), QStringLiteral("5210"));
    EXPECT_EQ(text("lVerFW"), QStringLiteral("2105"));
    expectCleanReceiveState();

    // Answering again, it takes the next flash as if nothing had happened.
    dialogs.messages.clear();
    controller->setMisbehaviour({});
    pressFlash();
    ASSERT_TRUE(waitForFlashEnd());
    EXPECT_THAT(messages(), ElementsAre(QStringLiteral("写入完成")));
    EXPECT_EQ(text("lVerFW"), QStringLiteral("2107"));
}

} // namespace
} // namespace qxt::test
