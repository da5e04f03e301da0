// A flash against a controller that misbehaves, and a user who does not wait:
// failed read-backs, unplugs, surplus reports, a dump that cannot be written,
// presses and rescans in the middle, and closing the window.

#include "FlashFixture.h"

#include <QDir>
#include <QEvent>
#include <QTimer>

#include <chrono>
#include <optional>

#include <gmock/gmock.h>
#include <unistd.h>

namespace qxt::test {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class FlashFaults : public FlashFixture
{
protected:
    QByteArray loadImage(qsizetype size = kImageSize)
    {
        const QByteArray file = firmwareFile(size);
        load(writeFile(QStringLiteral("image.bin"), file));
        return file;
    }
};

TEST_F(FlashFaults, DifferingReadBackFailsDumpsWhatCameBackAndReadsNoIdentity)
{
    openWithController();
    const QByteArray file = loadImage();
    controller->setMisbehaviour({.corruptReadReply = sim::ReplyCorruption{5, 10, 0xFF}});
    pressFlash();
    ASSERT_TRUE(waitForFlashEnd());

    EXPECT_THAT(messages(), ElementsAre(QStringLiteral("校验失败，请重新刷机")));
    EXPECT_EQ(text("Label17"), QStringLiteral("校验失败"));
    EXPECT_THAT(commandsOnWire(*controller), ElementsAre(writeCommand(0x100, kImageSize, kReports),
                                                         readCommand(0x100, kImageSize, kReports)));
    EXPECT_EQ(text("lVerFW"), QStringLiteral("2105"));
    QByteArray expected = QByteArray(256, '\0') + file;
    const qsizetype corrupted = 256 + 5 * 32 + 9;
    expected[corrupted] = static_cast<char>(expected[corrupted] ^ 0xFF);
    EXPECT_EQ(dump(), expected);
    EXPECT_FALSE(window->flash().ReceiveEnabled());
    EXPECT_TRUE(allEnabled(true));
}

// The failed flash leaves its read-back queued on the synchronous channel;
// the next write must not take one of those for its acknowledgement and send
// data before the controller is ready.
TEST_F(FlashFaults, FlashAfterAFailedOneWaitsForItsOwnAcknowledgement)
{
    openWithController();
    loadImage();
    controller->setMisbehaviour({.corruptReadReply = sim::ReplyCorruption{0, 1, 0x01}});
    pressFlash();
    ASSERT_TRUE(waitForFlashEnd());
    ASSERT_THAT(messages(), ElementsAre(QStringLiteral("校验失败，请重新刷机")));

    dialogs.messages.clear();
    controller->setMisbehaviour({.extraDelay = 200ms});
    pressFlash();
    ASSERT_TRUE(waitForFlashEnd());

    EXPECT_THAT(messages(), ElementsAre(QStringLiteral("写入完成")));
    const auto log = controller->wireLog();
    ASSERT_GE(log.size(), 3u);
    ASSERT_EQ(log[0].direction, sim::WireDirection::ToDevice); // the write command
    const auto ack = std::find_if(log.begin() + 1, log.end(), [](const sim::WireRecord& record) {
        return record.direction == sim::WireDirection::FromDevice;
    });
    const auto firstData = std::find_if(log.begin() + 1, log.end(), [](const auto& record) {
        return record.direction == sim::WireDirection::ToDevice;
    });
    ASSERT_TRUE(ack != log.end() && firstData != log.end());
    EXPECT_GE(firstData->time, ack->time);
}

// A controller that goes away ends the flash at once; one that comes later
// never feeds it.
TEST_F(FlashFaults, UnplugDuringTheWriteStopsSendingAtOnce)
{
    openWithController();
    loadImage();
    // The write command and ten data reports arrive; then it is gone.
    controller->setMisbehaviour({.unplugAfter = 11});
    pressFlash();
    ASSERT_TRUE(waitForFlashEnd());
    ASSERT_TRUE(waitFor([&] { return !window->DeviceConnected(); }, kPatience));

    EXPECT_THAT(messages(), ElementsAre(QStringLiteral("设备已断开，刷机未完成")));
    EXPECT_EQ(hookedPacer.dataPauses, 10u);
    EXPECT_THAT(commandsOnWire(*controller), ElementsAre(writeCommand(0x100, kImageSize, 10)));
    EXPECT_FALSE(window->flash().ReceiveEnabled());
    EXPECT_TRUE(allEnabled(true));

    // A controller plugged in afterwards: connected and identified, nothing more.
    auto later = bus.plug(controllerInfo(kVendor, kProduct));
    later->setIdentity({kVendor, kProduct, 0x2109});
    ASSERT_TRUE(waitFor([&] { return text("lVerFW") == QStringLiteral("2109"); }, kPatience));
    later->sendInputReport(std::vector<std::uint8_t>(49, 0x01));
    settle(100);
    EXPECT_THAT(messages(), ElementsAre(QStringLiteral("设备已断开，刷机未完成")));
    EXPECT_EQ(window->flash().ReadBackCount(), 0);
    EXPECT_FALSE(dumpExists());
}

TEST_F(FlashFaults, UnplugDuringTheReadBackEndsItAndLaterReportsAreNotReadBackData)
{
    openWithController();
    loadImage();
    controller->setReplyTiming({0us, 1ms});
    // Pulled out once twenty replies have come back.
    bool pulled = false;
    const ScopedConnection hook = QObject::connect(
        child<QProgressBar>("ProgressBar1"), &QProgressBar::valueChanged, [&](int value) {
            if (!pulled && window->flash().ReceiveMode() == 1 && value >= 257 + 20 * 32) {
                pulled = true;
                bus.unplug(controller->info().path);
            }
        });
    pressFlash();
    ASSERT_TRUE(waitForFlashEnd());
    ASSERT_TRUE(pulled);

    EXPECT_THAT(messages(), ElementsAre(QStringLiteral("设备已断开，刷机未完成")));
    EXPECT_FALSE(window->flash().ReceiveEnabled());
    const std::int32_t collected = window->flash().ReadBackCount();
    EXPECT_LT(collected, 257 + std::int32_t(kImageSize));
    EXPECT_FALSE(dumpExists());

    // The same controller plugged in again (same path) answers its identity
    // read and sends more; none of it lands in ReadBackBuffer.
    auto again = bus.plug(controller->info());
    again->setIdentity({kVendor, kProduct, kOldVersion});
    ASSERT_TRUE(waitFor([&] { return window->DeviceConnected(); }, kPatience));
    std::vector<std::uint8_t> stray(49, 0xEE);
    stray[0] = 0x01;
    for (int i = 0; i < 3; ++i)
        again->sendInputReport(stray);
    settle(100);
    EXPECT_EQ(window->flash().ReadBackCount(), collected);
    EXPECT_NE(window->ReadBackBuffer()[std::size_t(collected - 1)], 0xEE);
    EXPECT_THAT(messages(), ElementsAre(QStringLiteral("设备已断开，刷机未完成")));
    EXPECT_TRUE(allEnabled(true));
}

// Once the read-back has verified, the firmware is in: a controller that
// leaves while "写入完成" is open (released from inside the data handler,
// which must not deadlock) or during the version read after it is no failure.
TEST_F(FlashFaults, ControllerLeavingAfterAVerifiedWriteIsNoFailure)
{
    enum class When
    {
        CompletionMessage,
        VersionRead
    };
    for (const When when : {When::CompletionMessage, When::VersionRead}) {
        SCOPED_TRACE(when == When::CompletionMessage ? "completion message" : "version read");
        dialogs.messages.clear();
        openWithController();
        loadImage();
        if (when == When::CompletionMessage) {
            dialogs.onMessage = [&](const QString& message) {
                if (message != QStringLiteral("写入完成"))
                    return;
                bus.unplug(controller->info().path);
                EXPECT_TRUE(waitFor([&] { return !window->DeviceConnected(); }, kPatience));
            };
        } else {
            // Write command, data, read-back command, and the identity read
            // arrive; then it is gone, before it answers.
            controller->setMisbehaviour({.unplugAfter = kReports + 3});
        }
        pressFlash();
        ASSERT_TRUE(waitForFlashEnd());
        ASSERT_TRUE(waitFor([&] { return !window->DeviceConnected(); }, kPatience));
        settle(50);

        EXPECT_THAT(messages(), ElementsAre(QStringLiteral("写入完成")));
        EXPECT_EQ(text("Label17"), QStringLiteral("写入完成，未能读取新版本"));
        EXPECT_EQ(text("lVID_FW"), QStringLiteral("054C"));
        EXPECT_EQ(text("lPID_FW"), QStringLiteral("5210"));
        EXPECT_EQ(text("lVerFW"), QStringLiteral("2105"));
        EXPECT_EQ(text("Label24"), QStringLiteral("设备没有插入"));
        EXPECT_EQ(controller->openHandleCount(), 0u);
        std::vector<WireCommand> expected{writeCommand(0x100, kImageSize, kReports),
                                          readCommand(0x100, kImageSize, kReports)};
        if (when == When::VersionRead)
            expected.push_back(readCommand(0x1800, 32, 0));
        EXPECT_EQ(commandsOnWire(*controller), expected);
        EXPECT_TRUE(allEnabled(true));

        dialogs.onMessage = nullptr;
        window.reset();
        controller.reset();
        settle(20);
    }
}

// Reports beyond those asked for, carrying the memory after the range, are
// neither stored nor taken for the identity reply, and do not complete the
// read-back again. With a 65,280-byte image they would fall past the buffer.
TEST_F(FlashFaults, SurplusReportsAfterTheReadBackAreIgnored)
{
    struct Case
    {
        qsizetype size;
        std::chrono::microseconds interval;
    };
    for (const Case& surplus : {Case{kImageSize, 0us}, Case{kImageSize, 2ms}, Case{65280, 0us}}) {
        SCOPED_TRACE(testing::Message() << surplus.size << " bytes, replies "
                                        << surplus.interval.count() << " us apart");
        dialogs.messages.clear();
        openWithController();
        const QByteArray file = loadImage(surplus.size);
        const std::size_t end = 0x100 + std::size_t(surplus.size);
        if (end < 0x10000) {
            // Would decode as identity A5A5/A5A5/A5A5 if taken for one.
            controller->setMemory(std::uint16_t(end), Bytes(128, 0xA5));
        }
        controller->setReplyTiming({0us, surplus.interval});
        controller->setMisbehaviour({.extraReportsAfterRead = 3});
        pressFlash();
        ASSERT_TRUE(waitForFlashEnd());
        settle(50);

        EXPECT_THAT(messages(), ElementsAre(QStringLiteral("写入完成")));
        EXPECT_EQ(text("lVerFW"), QStringLiteral("2107"));
        EXPECT_EQ(text("lVID_FW"), QStringLiteral("054C"));
        EXPECT_EQ(dump().size(), qsizetype(end));
        EXPECT_EQ(window->flash().ReadBackCount(), std::int32_t(end + 1));
        if (end < 0x10000) {
            EXPECT_EQ(window->ReadBackBuffer()[end], 0);
        }

        closeAndUnplug();
    }
}

// A dump that could not be written is found before anything is sent, with
// the box the flash's end would show: a folder named test.bin, and a firmware
// file that is itself test.bin (by its own name or through a link), which the
// dump must never replace. The controller, the file and the window stay as
// they were.
TEST_F(FlashFaults, ADumpThatCouldNotBeWrittenIsFoundBeforeAnythingIsSent)
{
    enum class Stand
    {
        Folder,
        TheFirmware,
        TheFirmwareThroughALink
    };
    struct Case
    {
        const char* name;
        Stand stand;
    };
    for (const Case& c : {Case{"test.bin is a folder", Stand::Folder},
                          Case{"flashed as test.bin", Stand::TheFirmware},
                          Case{"flashed through a hard link", Stand::TheFirmwareThroughALink}}) {
        SCOPED_TRACE(c.name);
        dialogs.messages.clear();
        dialogs.errors.clear();
        openWithController();
        const QString dumpPath = folder.filePath(QStringLiteral("test.bin"));
        const QByteArray file = firmwareFile(kImageSize);
        QString flashed;
        if (c.stand == Stand::Folder) {
            ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("test.bin")));
            flashed = writeFile(QStringLiteral("image.bin"), file);
        } else {
            flashed = writeFile(QStringLiteral("test.bin"), file);
        }
        if (c.stand == Stand::TheFirmwareThroughALink) {
            flashed = folder.filePath(QStringLiteral("linked.bin"));
            ASSERT_EQ(::link(QFile::encodeName(dumpPath).constData(),
                             QFile::encodeName(flashed).constData()),
                      0);
        }
        load(flashed);
        const Bytes memoryBefore = controller->memory(0x100, kImageSize);
        pressFlash();
        ASSERT_TRUE(waitForFlashEnd());

        // The box adds the full stop.
        EXPECT_THAT(dialogs.errors, ElementsAre(QStringLiteral("Cannot create file ") +
                                                QDir::toNativeSeparators(dumpPath)));
        EXPECT_THAT(messages(), IsEmpty());
        EXPECT_THAT(commandsOnWire(*controller), IsEmpty());
        EXPECT_EQ(controller->memory(0x100, kImageSize), memoryBefore);
        EXPECT_EQ(text("lVerFW"), QStringLiteral("2105"));
        EXPECT_TRUE(allEnabled(true));
        if (c.stand == Stand::Folder) {
            EXPECT_TRUE(QFileInfo(dumpPath).isDir());
        } else {
            QFile kept(dumpPath);
            ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
            EXPECT_EQ(kept.readAll(), file) << "the firmware file was replaced";
        }
        QFile::remove(folder.filePath(QStringLiteral("linked.bin")));
        QFile::remove(dumpPath);
        QDir(folder.path()).rmdir(QStringLiteral("test.bin"));
        closeAndUnplug();
    }
}

// A dump that stops being writable once the flash has begun (the folder
// taken meanwhile, as a disk fills up) is told as the read-back ends, and the
// comparison still runs: it does not depend on the dump.
TEST_F(FlashFaults, ADumpThatFailsAfterTheWriteIsReportedAndTheComparisonStillRuns)
{
    for (const bool differs : {false, true}) {
        SCOPED_TRACE(differs ? "read-back differs" : "read-back agrees");
        dialogs.messages.clear();
        dialogs.errors.clear();
        openWithController();
        QDir(folder.path()).rmdir(QStringLiteral("test.bin"));
        QFile::remove(folder.filePath(QStringLiteral("test.bin")));
        loadImage();
        if (differs)
            controller->setMisbehaviour({.corruptReadReply = sim::ReplyCorruption{3, 1, 0x80}});
        hookedPacer.dataPauses = 0;
        hookedPacer.onPause = [&](std::chrono::milliseconds) {
            if (hookedPacer.dataPauses == 1)
                QDir(folder.path()).mkpath(QStringLiteral("test.bin"));
        };
        pressFlash();
        ASSERT_TRUE(waitForFlashEnd());
        hookedPacer.onPause = nullptr;

        EXPECT_THAT(dialogs.errors, ElementsAre(QStringLiteral("Cannot create file ") +
                                                QDir::toNativeSeparators(
                                                    folder.filePath(QStringLiteral("test.bin")))));
        EXPECT_THAT(messages(), ElementsAre(differs ? QStringLiteral("校验失败，请重新刷机")
                                                    : QStringLiteral("写入完成")));
        EXPECT_EQ(text("lVerFW"), QLatin1String(differs ? "2105" : "2107"));
        EXPECT_TRUE(QFileInfo(folder.filePath(QStringLiteral("test.bin"))).isDir());

        closeAndUnplug();
    }
}

// The factory buttons' test write waits for its acknowledgement with the
// user's input let in, as a flash does: a press of 刷机 or of another
// exchange meanwhile starts nothing on the same controller.
TEST_F(FlashFaults, ATestWriteUnderWayRefusesWhatWouldInterleave)
{
    openWithController();
    loadImage();
    controller->setMisbehaviour({.extraDelay = 1s});
    controller->clearWireLog();
    QTimer::singleShot(300, window.get(), [&] {
        child<QPushButton>("Button5")->click();
        child<QPushButton>("btRead")->click();
        child<QPushButton>("btWriter")->click();
    });
    child<QPushButton>("btWriter")->click();
    settle(100);

    EXPECT_FALSE(window->flash().isRunning());
    EXPECT_THAT(messages(), IsEmpty());
    const auto commands = commandsOnWire(*controller);
    ASSERT_EQ(commands.size(), 1u) << "another exchange went out inside the test write";
    EXPECT_EQ(commands[0].dataReports, 1u);
}

// While a flash runs, the actions that would interleave with it are disabled,
// and a second press, however it comes, starts nothing.
TEST_F(FlashFaults, ActionsAreDisabledAndASecondPressDoesNotInterleave)
{
    openWithController();
    loadImage();
    std::vector<bool> disabledDuringWrite;
    hookedPacer.onPause = [&](std::chrono::milliseconds) {
        if (hookedPacer.dataPauses == 0 || hookedPacer.dataPauses % 50 != 0)
            return;
        disabledDuringWrite.push_back(allEnabled(false));
        child<QPushButton>("Button5")->click();
        window->Button5Click();
        child<QPushButton>("btWriter")->click();
        child<QPushButton>("btRead")->click();
    };
    bool disabledWhileReporting = false;
    dialogs.onMessage = [&](const QString& message) {
        if (message != QStringLiteral("写入完成"))
            return;
        disabledWhileReporting = allEnabled(false);
        window->Button5Click();
    };
    pressFlash();
    ASSERT_TRUE(waitForFlashEnd());

    EXPECT_THAT(disabledDuringWrite, ElementsAre(true, true, true));
    EXPECT_TRUE(disabledWhileReporting);
    EXPECT_THAT(messages(), ElementsAre(QStringLiteral("写入完成")));
    EXPECT_THAT(commandsOnWire(*controller),
                ElementsAre(writeCommand(0x100, kImageSize, kReports),
                            readCommand(0x100, kImageSize, kReports), identityRead()));
    EXPECT_TRUE(allEnabled(true));
}

TEST_F(FlashFaults, ProgressShowsTheSecondsLeftDuringTheWrite)
{
    openWithController();
    loadImage(4096); // 128 reports, 20 ms each; too short for an identity block
    child<QCheckBox>("CheckBox2")->setChecked(true);
    std::vector<QString> shown;
    QString status;
    hookedPacer.onPause = [&](std::chrono::milliseconds) {
        // Each position is set after the pause that follows its report.
        if (hookedPacer.dataPauses == 65 || hookedPacer.dataPauses == 120)
            shown.push_back(child<QProgressBar>("ProgressBar1")->text());
        if (hookedPacer.dataPauses == 100)
            status = text("Label17");
    };
    QString whileVerifying;
    dialogs.onMessage = [&](const QString&) {
        whileVerifying = child<QProgressBar>("ProgressBar1")->text();
    };
    pressFlash();
    ASSERT_TRUE(waitForFlashEnd());

    // 64 reports left: 1.28 s, shown as 2; 9 left: 0.18 s, shown as 1.
    EXPECT_THAT(shown, ElementsAre(QStringLiteral("50% (2秒)"), QStringLiteral("92% (1秒)")));
    EXPECT_EQ(whileVerifying, QStringLiteral("100%"));
    EXPECT_EQ(status, QStringLiteral("写入......"));
}

// The seconds left belong to the write: the read-back takes the bar without
// them at once, not only once its first reply has come. Here none comes.
TEST_F(FlashFaults, TheReadBackTakesTheBarWithoutTheSecondsLeft)
{
    openWithController();
    loadImage(4096);
    child<QCheckBox>("CheckBox2")->setChecked(true);
    controller->setMisbehaviour({.stopAnsweringAfter = 1 + 128}); // no reply to the read
    auto* bar = child<QProgressBar>("ProgressBar1");
    pressFlash();
    ASSERT_TRUE(waitFor([&] { return text("Label17") == QStringLiteral("校验......"); }, kPatience))
        << "waiting for the read-back";
    // 4,096 of 4,352.
    EXPECT_EQ(bar->text(), QStringLiteral("94%"));
    ASSERT_TRUE(waitForFlashEnd());
    EXPECT_THAT(messages(), ElementsAre(QStringLiteral("设备没有响应")));
    EXPECT_EQ(bar->text(), QStringLiteral("94%"));
}

// The texts the progress bar drew while the write ran, in their order, and
// those it drew after, until the result came.
class BarPaints : public QObject
{
public:
    BarPaints(QProgressBar& bar, const FlashProcedure& flash) : m_bar(bar), m_flash(flash)
    {
        bar.installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() != QEvent::Paint || !m_flash.isRunning())
            return false;
        if (m_flash.isWriting())
            drawn.push_back(m_bar.text());
        else if (!drawn.empty())
            drawnAfterWrite.push_back(m_bar.text());
        return false;
    }
    std::vector<QString> drawn;
    std::vector<QString> drawnAfterWrite;

private:
    QProgressBar& m_bar;
    const FlashProcedure& m_flash;
};

// A full image: a percent takes 20 reports or 21, a second 50. Once events
// have run, the bar shows the text it holds, never a percent from reports
// before; and it draws each change of its text once, not once per report.
// The read-back moves it a percent every 20 ms: it is drawn about ten times
// a second then, and shows its end when the result comes.
TEST_F(FlashFaults, ProgressBarDrawsEachChangeOfItsTextOnce)
{
    openWithController();
    window->show();
    loadImage(65280);
    auto* bar = child<QProgressBar>("ProgressBar1");
    const BarPaints paints(*bar, window->flash());
    std::vector<QString> stale;
    hookedPacer.onPause = [&](std::chrono::milliseconds) {
        if (window->flash().isWriting() && !paints.drawn.empty() &&
            paints.drawn.back() != bar->text())
            stale.push_back(paints.drawn.back() + QStringLiteral(" drawn for ") + bar->text());
    };
    std::optional<std::chrono::steady_clock::time_point> writeEnded;
    QString atResult;
    std::chrono::steady_clock::duration afterWrite{};
    dialogs.onMessage = [&](const QString&) {
        atResult = bar->text();
        if (writeEnded)
            afterWrite = std::chrono::steady_clock::now() - *writeEnded;
    };
    QObject::connect(bar, &QProgressBar::valueChanged, bar, [&] {
        if (!writeEnded && !window->flash().isWriting() && !paints.drawn.empty())
            writeEnded = std::chrono::steady_clock::now();
    });
    pressFlash();
    ASSERT_TRUE(waitForFlashEnd());

    EXPECT_THAT(messages(), ElementsAre(QStringLiteral("写入完成")));
    EXPECT_THAT(stale, IsEmpty());
    ASSERT_GE(paints.drawn.size(), 101u);
    EXPECT_EQ(paints.drawn.back(), QStringLiteral("100% (0秒)"));
    std::vector<QString> drawnAgain;
    for (std::size_t i = 1; i < paints.drawn.size(); ++i) {
        if (paints.drawn[i] == paints.drawn[i - 1])
            drawnAgain.push_back(paints.drawn[i]);
    }
    EXPECT_THAT(drawnAgain, IsEmpty());

    EXPECT_EQ(atResult, QStringLiteral("100%"));
    ASSERT_FALSE(paints.drawnAfterWrite.empty());
    EXPECT_EQ(paints.drawnAfterWrite.back(), QStringLiteral("100%"));
    // Two a tenth of a second at most, however late each was, and the ends.
    const auto tenths = afterWrite / std::chrono::milliseconds(100);
    EXPECT_LE(paints.drawnAfterWrite.size(), static_cast<std::size_t>(2 * tenths + 3))
        << "in " << std::chrono::duration_cast<std::chrono::milliseconds>(afterWrite).count()
        << " ms";
    EXPECT_EQ(bar->text(), QStringLiteral("100%"));
}

// Another HID device arriving mid-flash triggers a rescan; its enumeration
// would send an identity read into the write, so it waits for the flash.
TEST_F(FlashFaults, RescanDuringAFlashWaitsUntilItHasEnded)
{
    openWithController();
    loadImage();
    hookedPacer.onPause = [&](std::chrono::milliseconds) {
        if (hookedPacer.dataPauses == 20)
            bus.plugSilent(controllerInfo(0x1234, 0x0001));
    };
    bool rescanSeenDuringFlash = false;
    dialogs.onMessage = [&](const QString&) {
        rescanSeenDuringFlash = window->JvHidDeviceController1->devices().size() == 2;
    };
    pressFlash();
    ASSERT_TRUE(waitForFlashEnd());
    // The deferred enumeration reads the identity once more, after ShowVer's.
    ASSERT_TRUE(waitFor([&] { return commandsOnWire(*controller).size() == 4; }, kPatience));

    EXPECT_TRUE(rescanSeenDuringFlash);
    EXPECT_THAT(messages(), ElementsAre(QStringLiteral("写入完成")));
    EXPECT_THAT(commandsOnWire(*controller), ElementsAre(writeCommand(0x100, kImageSize, kReports),
                                                         readCommand(0x100, kImageSize, kReports),
                                                         identityRead(), identityRead()));
    EXPECT_EQ(text("lVerFW"), QStringLiteral("2107"));
    EXPECT_TRUE(controller->violations().empty());
}

// Closing the window during a flash asks first. No: the flash goes on. Yes:
// nothing more is sent and the controller is let go, from inside any wait.
TEST_F(FlashFaults, ClosingDuringTheWriteAsksFirst)
{
    for (const bool quit : {false, true}) {
        SCOPED_TRACE(quit ? "Yes" : "No");
        dialogs.messages.clear();
        dialogs.questions.clear();
        hookedPacer.dataPauses = 0;
        dialogs.questionAnswer = quit;
        openWithController();
        window->show();
        loadImage();
        hookedPacer.onPause = [&](std::chrono::milliseconds) {
            if (hookedPacer.dataPauses == 10)
                window->close();
        };
        pressFlash();
        ASSERT_TRUE(waitForFlashEnd());
        hookedPacer.onPause = nullptr;

        EXPECT_THAT(dialogs.questions, ElementsAre(QStringLiteral(
                                           "正在刷机，退出可能导致手柄无法使用。确定退出吗？")));
        if (quit) {
            EXPECT_FALSE(window->isVisible());
            EXPECT_THAT(messages(), IsEmpty());
            EXPECT_EQ(hookedPacer.dataPauses, 10u);
            EXPECT_THAT(commandsOnWire(*controller),
                        ElementsAre(writeCommand(0x100, kImageSize, 10)));
            EXPECT_EQ(controller->openHandleCount(), 0u);
        } else {
            EXPECT_TRUE(window->isVisible());
            EXPECT_THAT(messages(), ElementsAre(QStringLiteral("写入完成")));
            EXPECT_EQ(text("lVerFW"), QStringLiteral("2107"));
        }

        closeAndUnplug();
    }
}

TEST_F(FlashFaults, ClosingFromInsideAWaitLetsTheControllerGo)
{
    enum class Where
    {
        Acknowledgement, // the synchronous read after the write command
        CompletionMessage,
        ReadBack, // after Button5Click has returned
    };
    for (const Where where : {Where::Acknowledgement, Where::CompletionMessage, Where::ReadBack}) {
        SCOPED_TRACE(int(where));
        dialogs.messages.clear();
        dialogs.questions.clear();
        openWithController();
        window->show();
        loadImage();
        bool closed = false;
        ScopedConnection hook;
        auto close = [&] {
            closed = true;
            window->close();
        };
        if (where == Where::Acknowledgement) {
            controller->setMisbehaviour({.extraDelay = 300ms});
            QTimer::singleShot(50, window.get(), close);
        } else if (where == Where::CompletionMessage) {
            dialogs.onMessage = [&](const QString&) { close(); };
        } else {
            controller->setReplyTiming({0us, 1ms});
            hook = QObject::connect(
                child<QProgressBar>("ProgressBar1"), &QProgressBar::valueChanged, [&](int value) {
                    if (!closed && window->flash().ReceiveMode() == 1 && value > 257 + 32 * 40)
                        close();
                });
        }
        pressFlash();
        ASSERT_TRUE(waitFor([&] { return closed; }, kPatience));
        ASSERT_TRUE(waitForFlashEnd());
        settle(100);

        EXPECT_THAT(dialogs.questions, ElementsAre(QStringLiteral(
                                           "正在刷机，退出可能导致手柄无法使用。确定退出吗？")));
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(controller->openHandleCount(), 0u);
        const auto commands = commandsOnWire(*controller);
        ASSERT_FALSE(commands.empty());
        // Nothing after the close: no data without an acknowledgement, no identity read.
        if (where == Where::Acknowledgement) {
            ASSERT_EQ(commands.size(), 1u);
            EXPECT_EQ(commands[0].dataReports, 0u);
        } else {
            EXPECT_EQ(commands.size(), 2u);
        }
        if (where == Where::CompletionMessage)
            EXPECT_THAT(messages(), ElementsAre(QStringLiteral("写入完成")));
        else
            EXPECT_THAT(messages(), IsEmpty());

        dialogs.onMessage = nullptr;
        closeAndUnplug();
    }
}

} // namespace
} // namespace qxt::test
