// What goes on around a flash must not disturb it: the question before
// closing, a click handled inside a rescan, another controller leaving.

#include "FlashFixture.h"
#include "protocol/EventLoopPacer.h"

#include <QElapsedTimer>
#include <QPushButton>
#include <gmock/gmock.h>

namespace qxt::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

class FlashUndisturbed : public FlashFixture
{
protected:
    void loadImage() { load(writeFile(QStringLiteral("image.bin"), firmwareFile(kImageSize))); }

    // The times at which the data reports of the last write reached the controller.
    std::vector<std::chrono::microseconds> dataReportTimes() const
    {
        std::vector<std::chrono::microseconds> times;
        const auto sent = controller->wireLog(sim::WireDirection::ToDevice);
        for (std::size_t i = 0; i < sent.size(); ++i) {
            if (sent[i].bytes.size() > 4 && sent[i].bytes[1] == 0x33 && sent[i].bytes[4] == 2) {
                for (std::size_t data = i + 1; data < sent.size() && data <= i + kReports; ++data)
                    times.push_back(sent[data].time);
            }
        }
        return times;
    }
    // As the tool paces: the data reports from a writer thread of the write's own.
    EventLoopPacer realPacer;
};

// The question stays open for two seconds in the middle of the write, on the
// real pacing. Meanwhile the data reports keep leaving at their pace. No:
// the flash completes. Yes: nothing more is sent and the controller is let go.
TEST_F(FlashUndisturbed, QuestionBeforeClosingDoesNotHoldUpTheWrite)
{
    windowPacer = &realPacer;
    for (const bool quit : {false, true}) {
        SCOPED_TRACE(quit ? "Yes" : "No");
        dialogs.messages.clear();
        dialogs.questions.clear();
        dialogs.questionAnswer.reset();
        openWithController();
        window->show();
        loadImage();

        // The write takes 192 x 20 ms; the question opens half a second in.
        std::size_t sentWhenAsked = 0;
        std::size_t sentWhenAnswered = 0;
        bool openUntilAnswered = false;
        QTimer::singleShot(500, window.get(), [&] {
            window->close();
            sentWhenAsked = reportsSent();
        });
        QTimer::singleShot(2500, window.get(), [&] {
            openUntilAnswered = dialogs.questionOpen() && window->flash().isWriting();
            sentWhenAnswered = reportsSent();
            dialogs.answerQuestion(quit);
        });
        pressFlash();
        ASSERT_TRUE(waitForFlashEnd());
        ASSERT_TRUE(openUntilAnswered) << "the write ended before the answer";
        settle(100);

        EXPECT_THAT(dialogs.questions, ElementsAre(QStringLiteral(
                                           "正在刷机，退出可能导致手柄无法使用。确定退出吗？")));
        // Two seconds are a hundred reports; a loaded machine sends fewer, but the
        // wire never stops for as long as the question is open.
        EXPECT_GE(sentWhenAnswered - sentWhenAsked, 40u);
        const auto times = dataReportTimes();
        ASSERT_GE(times.size(), 2u);
        for (std::size_t i = 1; i < times.size(); ++i) {
            EXPECT_GE(times[i] - times[i - 1], 20ms) << "after data report " << i;
            EXPECT_LT(times[i] - times[i - 1], 1s) << "after data report " << i;
        }
        if (quit) {
            expectClosedByYes(sentWhenAnswered);
        } else {
            EXPECT_TRUE(window->isVisible());
            EXPECT_THAT(messages(), ElementsAre(QStringLiteral("写入完成")));
            EXPECT_EQ(times.size(), kReports);
            EXPECT_EQ(text("lVerFW"), QStringLiteral("2107"));
        }

        closeAndUnplug();
    }
}

// Each connect of a rescan first processes the pending events, so a click
// of 刷机 can start a flash inside it. That rescan's connects must not read
// the identity of the controller in the middle of its read-back; the
// enumeration runs again once the flash has ended.
TEST_F(FlashUndisturbed, FlashStartedInsideARescansConnectIsLeftAlone)
{
    openWithController();
    loadImage();
    ASSERT_EQ(text("Label24"), QStringLiteral("可刷入"));
    controller->setReplyTiming({0us, 1ms});
    // A zero timer runs in every pass of any event loop, the connect's own
    // event processing included: there, before the connect's identity read,
    // it clicks.
    controller->clearWireLog();
    bool clicked = false;
    QTimer clicker;
    clicker.setInterval(0);
    QObject::connect(&clicker, &QTimer::timeout, [&] {
        if (!clicked && window->JvHidDeviceController1->isEnumerating() &&
            controller->wireLog().empty()) {
            clicked = true;
            child<QPushButton>("Button5")->click();
        }
    });
    clicker.start();
    bus.plugSilent(controllerInfo(0x1234, 0x0001));
    ASSERT_TRUE(waitFor([&] { return clicked; }, kPatience));
    ASSERT_TRUE(waitForFlashEnd());
    clicker.stop();
    ASSERT_TRUE(waitFor([&] { return commandsOnWire(*controller).size() >= 4; }, kPatience));
    settle(50);

    ASSERT_TRUE(clicked);
    EXPECT_THAT(messages(), ElementsAre(QStringLiteral("写入完成")));
    EXPECT_THAT(commandsOnWire(*controller), ElementsAre(writeCommand(0x100, kImageSize, kReports),
                                                         readCommand(0x100, kImageSize, kReports),
                                                         identityRead(), identityRead()));
    EXPECT_EQ(text("lVerFW"), QStringLiteral("2107"));
    EXPECT_EQ(text("Label24"), QStringLiteral("可刷入"));
    EXPECT_EQ(text("Label17"), QStringLiteral("校验......"));
    EXPECT_TRUE(controller->violations().empty());
}

// Two controllers plugged in; the later one is current and is flashed. The
// other one leaving, during the write or the read-back, lets go of that one
// only; afterwards the connection shows what is plugged in.
TEST_F(FlashUndisturbed, AnotherControllerLeavingDoesNotStopTheFlash)
{
    for (const bool duringReadBack : {false, true}) {
        SCOPED_TRACE(duringReadBack ? "during the read-back" : "during the write");
        dialogs.messages.clear();
        auto other = bus.plug(controllerInfo(kVendor, kProduct));
        other->setIdentity({kVendor, kProduct, kOldVersion});
        controller = bus.plug(controllerInfo(kVendor, kProduct));
        controller->setIdentity({kVendor, kProduct, kOldVersion});
        controller->setReplyTiming({0us, duringReadBack ? 1ms : 0ms});
        openWindow();
        ASSERT_TRUE(waitFor(
            [&] {
                return window->CurrentDevice() &&
                       window->CurrentDevice()->info() == controller->info() &&
                       text("lVerFW") == QStringLiteral("2105");
            },
            kPatience));
        loadImage();

        bool pulled = false;
        const auto pull = [&] {
            pulled = true;
            bus.unplug(other->info().path);
        };
        hookedPacer.dataPauses = 0;
        hookedPacer.onPause = [&](std::chrono::milliseconds) {
            if (!duringReadBack && !pulled && hookedPacer.dataPauses == 20)
                pull();
        };
        const ScopedConnection hook = QObject::connect(
            child<QProgressBar>("ProgressBar1"), &QProgressBar::valueChanged, [&](int value) {
                if (duringReadBack && !pulled && window->flash().ReceiveMode() == 1 &&
                    value >= 257 + 20 * 32)
                    pull();
            });
        pressFlash();
        ASSERT_TRUE(waitForFlashEnd());
        ASSERT_TRUE(pulled);
        ASSERT_THAT(messages(), ElementsAre(QStringLiteral("写入完成")));
        ASSERT_TRUE(waitFor([&] { return commandsOnWire(*controller).size() >= 4; }, kPatience));
        settle(50);

        EXPECT_THAT(commandsOnWire(*controller),
                    ElementsAre(writeCommand(0x100, kImageSize, kReports),
                                readCommand(0x100, kImageSize, kReports), identityRead(),
                                identityRead()));
        EXPECT_EQ(other->openHandleCount(), 0u);
        EXPECT_TRUE(window->DeviceConnected());
        ASSERT_NE(window->CurrentDevice(), nullptr);
        EXPECT_EQ(window->CurrentDevice()->info(), controller->info());
        EXPECT_EQ(text("lConnect"), QStringLiteral("  Connect"));
        EXPECT_EQ(text("Label21"), QStringLiteral("Quillon蓝牙游戏手柄"));
        EXPECT_EQ(text("lVerFW"), QStringLiteral("2107"));
        EXPECT_EQ(text("Label24"), QStringLiteral("可刷入"));
        EXPECT_TRUE(allEnabled(true));

        hookedPacer.onPause = nullptr;
        closeAndUnplug();
    }
}

} // namespace
} // namespace qxt::test
