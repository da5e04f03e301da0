// The window while a flash runs and as it ends: the question before closing
// goes with the flash, no key that the user presses again lands on a link or
// a button, nor does a click under way as the flash starts, and the rescan
// put off until the end waits for the result box.

#include "flash/FlashFixture.h"
#include "support/ModalDialogDriver.h"
#include "ui/QtDialogs.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QWindow>
#include <gmock/gmock.h>

#include <algorithm>
#include <string_view>

namespace qxt::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// How a flash ends, with the message that shows its result.
struct Ending
{
    const char* name;
    sim::Misbehaviour misbehaviour;
    const char* message;
};

const Ending endings[] = {
    {"verified", {}, "写入完成"},
    {"verify failed",
     {.corruptReadReply = sim::ReplyCorruption{5, 1, 0xFF}},
     "校验失败，请重新刷机"},
    {"no read-back", {.stopAnsweringAfter = 1}, "设备没有响应"},
};

class DuringAFlash : public FlashFixture
{
protected:
    void openAndLoad(const Ending& ending)
    {
        dialogs.messages.clear();
        dialogs.questions.clear();
        hookedPacer.dataPauses = 0;
        openWithController();
        window->show();
        load(writeFile(QStringLiteral("image.bin"), firmwareFile(kImageSize)));
        // Armed after the connection's identity read: the write command is
        // the first report it counts.
        controller->setMisbehaviour(ending.misbehaviour);
    }
    // Runs `act` once, after the tenth data report of the write.
    void duringTheWrite(std::function<void()> act)
    {
        hookedPacer.onPause = [this, act = std::move(act)](std::chrono::milliseconds) {
            if (hookedPacer.dataPauses == 10)
                act();
        };
    }
};

TEST_F(DuringAFlash, TheCloseQuestionGoesWhenTheFlashEnds)
{
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name);
        openAndLoad(ending);
        dialogs.questionAnswer.reset(); // the user leaves the question open
        duringTheWrite([&] { window->close(); });
        pressFlash();
        ASSERT_TRUE(waitForFlashEnd());
        hookedPacer.onPause = nullptr;
        settle(50);

        EXPECT_THAT(dialogs.questions, ElementsAre(QStringLiteral(
                                           "正在刷机，退出可能导致手柄无法使用。确定退出吗？")));
        EXPECT_THAT(messages(), ElementsAre(QString::fromUtf8(ending.message)));
        EXPECT_FALSE(dialogs.questionOpen()) << "the question outlived the flash";
        // A Yes given to the box where it stayed up would close the window now.
        dialogs.answerQuestion(true);
        settle(50);
        EXPECT_TRUE(window->isVisible());

        // With no flash running, the close box closes without a question.
        window->close();
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(dialogs.questions.size(), 1u);
        closeAndUnplug();
    }
}

// The same with the real boxes, as the user sees them: the question leaves
// the screen once the flash has ended, before a failure's result shows.
TEST_F(DuringAFlash, TheQuestionBoxLeavesTheScreenWithTheFlash)
{
    const QString question = QStringLiteral("正在刷机，退出可能导致手柄无法使用。确定退出吗？");
    const auto questionShown = [&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(widget);
                box && box->isVisible() && box->text() == question)
                return true;
        }
        return false;
    };
    for (const Ending& ending : {endings[0], endings[1]}) {
        SCOPED_TRACE(ending.name);
        QtDialogs boxes;
        controller = bus.plug(controllerInfo(kVendor, kProduct));
        controller->setIdentity({kVendor, kProduct, kOldVersion});
        window = std::make_unique<TForm1>(TForm1::Services{bus, hookedPacer, boxes, settings});
        QDir::setCurrent(folder.path());
        window->show();
        ASSERT_TRUE(waitFor([&] { return text("lVID_FW") != QStringLiteral(" "); }))
            << "the controller's identity";
        // Typed rather than chosen in the open dialog: the flash loads it itself.
        child<QLineEdit>("Edit1")->setText(
            writeFile(QStringLiteral("image.bin"), firmwareFile(kImageSize)));
        controller->setMisbehaviour(ending.misbehaviour);
        hookedPacer.dataPauses = 0;
        bool askedDuringTheWrite = false;
        duringTheWrite([&] {
            window->close();
            askedDuringTheWrite = questionShown();
        });
        const QString result = QString::fromUtf8(ending.message);
        bool questionBesideTheResult = false;
        ModalDialogDriver<QMessageBox> closeResult(
            "the result box " + result.toStdString(),
            [&](QMessageBox& box) {
                questionBesideTheResult = questionShown();
                box.button(QMessageBox::Ok)->click();
            },
            [&](const QMessageBox& box) { return box.text() == result; });
        pressFlash();
        ASSERT_TRUE(waitForFlashEnd());
        hookedPacer.onPause = nullptr;
        settle(50);

        EXPECT_TRUE(askedDuringTheWrite);
        // A verified write is reported while the new version is still to be read.
        EXPECT_EQ(questionBesideTheResult, ending.misbehaviour.corruptReadReply == std::nullopt);
        EXPECT_FALSE(questionShown()) << "the question outlived the flash";
        EXPECT_TRUE(window->isVisible());
        closeAndUnplug();
    }
}

TEST_F(DuringAFlash, EnterPressedAgainActsOnNothing)
{
    openAndLoad(endings[0]);
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    auto* flash = child<QPushButton>("Button5");
    flash->setFocus(Qt::TabFocusReason);

    // Keys as the window system delivers them, to whatever has the focus now.
    QString focusDuringTheWrite;
    duringTheWrite([&] {
        const QWidget* focus = QApplication::focusWidget();
        focusDuringTheWrite = focus ? focus->objectName() : QStringLiteral("<none>");
        QTest::keyClick(window->windowHandle(), Qt::Key_Return);
        QTest::keyClick(window->windowHandle(), Qt::Key_Enter, Qt::KeypadModifier);
    });
    dialogs.fileFilters.clear(); // as the load left them
    controller->clearWireLog();
    QTest::keyClick(window->windowHandle(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return window->flash().isRunning(); })) << "the flash's start";
    ASSERT_TRUE(waitForFlashEnd());
    hookedPacer.onPause = nullptr;
    settle(300); // a button pressed by Enter clicks a moment later

    EXPECT_THAT(dialogs.openedUrls, IsEmpty())
        << "the focus was on " << focusDuringTheWrite.toStdString();
    EXPECT_TRUE(dialogs.fileFilters.isEmpty())
        << "the focus was on " << focusDuringTheWrite.toStdString();
    EXPECT_THAT(messages(), ElementsAre(QStringLiteral("写入完成")));
    EXPECT_THAT(commandsOnWire(*controller),
                ElementsAre(writeCommand(0x100, kImageSize, kReports),
                            readCommand(0x100, kImageSize, kReports), identityRead()));
    EXPECT_EQ(QApplication::focusWidget(), flash) << "the flash's end gives the focus back";
}

// Enter's click lands a moment after the key, the button shown pressed
// meanwhile. A flash started in that moment (刷机 clicked at once) must not
// let the load through in the middle of its write, the button disabled or not.
TEST_F(DuringAFlash, AClickUnderWayAsTheFlashStartsDoesNothing)
{
    openAndLoad(endings[0]);
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    auto* load = child<QPushButton>("Button4");
    load->setFocus(Qt::TabFocusReason);
    dialogs.fileFilters.clear(); // as the load left them
    QTest::keyClick(load, Qt::Key_Return);
    duringTheWrite([&] { settle(300); }); // past the moment the click lands
    pressFlash();
    ASSERT_TRUE(waitForFlashEnd());
    hookedPacer.onPause = nullptr;
    settle(50);

    EXPECT_TRUE(dialogs.fileFilters.isEmpty()) << "加载文件 opened the file dialog in the flash";
    EXPECT_THAT(messages(), ElementsAre(QStringLiteral("写入完成")));
    EXPECT_THAT(commandsOnWire(*controller),
                ElementsAre(writeCommand(0x100, kImageSize, kReports),
                            readCommand(0x100, kImageSize, kReports), identityRead()));
}

// A device plugged in during the flash is enumerated after it, once the user
// has closed the box with the result, never from inside that box. The
// enumeration shows on the wire as the flashed controller's identity read.
TEST_F(DuringAFlash, TheRescanPutOffWaitsUntilTheResultBoxIsClosed)
{
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name);
        openAndLoad(ending);
        std::shared_ptr<sim::SimulatedDevice> other;
        duringTheWrite([&] { other = bus.plugSilent(controllerInfo(0x046D, 0xC52B)); });
        // Answered or not: a controller that stopped answering is asked all the same.
        const auto identityReads = [&] {
            return std::ranges::count_if(commandsOnWire(*controller),
                                         [](const WireCommand& command) {
                                             return command.code == 3 && command.address == 0x1800;
                                         });
        };
        std::vector<std::ptrdiff_t> readsInsideTheBox;
        dialogs.onMessage = [&](const QString&) {
            settle(100); // the user reads the result
            readsInsideTheBox.push_back(identityReads());
        };
        pressFlash();
        ASSERT_TRUE(waitForFlashEnd());
        hookedPacer.onPause = nullptr;
        // A verified flash reads the new version first.
        const bool verified = std::string_view(ending.message) == "写入完成";
        ASSERT_TRUE(waitFor([&] { return identityReads() == (verified ? 2 : 1); }))
            << "the rescan put off during the flash";
        settle(50);

        EXPECT_THAT(messages(), ElementsAre(QString::fromUtf8(ending.message)));
        EXPECT_THAT(readsInsideTheBox, ElementsAre(0));
        EXPECT_EQ(identityReads(), verified ? 2 : 1) << "one rescan";
        EXPECT_EQ(window->JvHidDeviceController1->devices().size(), 2u);
        dialogs.onMessage = nullptr;
        bus.unplug(other->info().path);
        closeAndUnplug();
    }
}

} // namespace
} // namespace qxt::test
