// What the user does while a flash writes, as the window system delivers it:
// the close box, clicks and keys, sent by a second X client while the data
// reports leave at their real pace from the writer's thread. Each is handled
// as it comes, not once the write is over, and the actions that would
// interleave with the flash stay refused. Runs under Xvfb on the xcb
// platform: Qt holds input back only where it comes from a window system,
// which the offscreen platform has none of.

#include "FlashFixture.h"
#include "protocol/EventLoopPacer.h"
#include "support/ModalDialogDriver.h"
#include "support/OtherXClient.h"
#include "ui/QtDialogs.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <gmock/gmock.h>

#include <functional>
#include <optional>
#include <ostream>

namespace qxt::test {
namespace {

using ::testing::ElementsAre;

// 512 data reports: the write takes more than ten seconds.
constexpr qsizetype kLargeImage = 0x4000;
constexpr std::size_t kLargeReports = kLargeImage / 32;

constexpr xcb_keycode_t kTabKey = 23;
constexpr xcb_keycode_t kReturnKey = 36;

// A message box the window showed, and whether the write was still under way.
struct Shown
{
    QString text;
    bool duringTheWrite = false;

    friend bool operator==(const Shown&, const Shown&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Shown& shown)
    {
        return out << '"' << shown.text.toStdString() << "\" "
                   << (shown.duringTheWrite ? "during the write" : "after the write");
    }
};

class InputWhileWriting : public FlashFixture
{
protected:
    void SetUp() override
    {
        FlashFixture::SetUp();
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        ASSERT_TRUE(user.connected()) << "no X server to send the input through";
        windowPacer = &realPacer;
    }

    // The window on screen with a file loaded, of 16 KiB unless told.
    void openAndLoad(qsizetype size = kLargeImage)
    {
        openWithController();
        window->show();
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        load(writeFile(QStringLiteral("image.bin"), firmwareFile(size)));
        ASSERT_EQ(text("Label24"), QStringLiteral("可刷入"));
    }

    // The window on screen with real message boxes, and a 16 KiB file typed
    // rather than chosen in the open dialog: the flash loads it itself.
    void openWithBoxes(Dialogs& boxes)
    {
        controller = bus.plug(controllerInfo(kVendor, kProduct));
        controller->setIdentity({kVendor, kProduct, kOldVersion});
        window = std::make_unique<TForm1>(TForm1::Services{bus, realPacer, boxes, settings});
        QDir::setCurrent(folder.path());
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        ASSERT_TRUE(waitFor([&] { return text("lVID_FW") != QStringLiteral(" "); }))
            << "the controller's identity";
        child<QLineEdit>("Edit1")->setText(
            writeFile(QStringLiteral("image.bin"), firmwareFile(kLargeImage)));
    }
    // The message box on screen that shows `text`, if any.
    static QMessageBox* boxShowing(const QString& text)
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(widget);
                box && box->isVisible() && box->text() == text)
                return box;
        }
        return nullptr;
    }

    xcb_window_t xWindow() const { return static_cast<xcb_window_t>(window->winId()); }
    void click(const char* name)
    {
        auto* widget = child<QWidget>(name);
        const QPoint centre = widget->mapTo(window.get(), widget->rect().center());
        user.click(xWindow(), centre.x(), centre.y());
    }
    // The control the window's keys go to.
    QString focusName() const
    {
        const QWidget* focus = window->focusWidget();
        return focus ? focus->objectName() : QStringLiteral("<none>");
    }

    // As the tool paces: the data reports from a writer thread of the write's own.
    EventLoopPacer realPacer;
    OtherXClient user;
};

// The close box two seconds into the write: the question comes while the
// write goes on, and the wire does not wait for the answer. No: the flash
// ends verified. Yes: nothing more is sent, the controller is let go, and no
// result is shown.
TEST_F(InputWhileWriting, TheCloseBoxIsAskedAboutWhileTheWriteGoesOn)
{
    for (const bool quit : {false, true}) {
        SCOPED_TRACE(quit ? "Yes" : "No");
        dialogs.messages.clear();
        dialogs.questions.clear();
        dialogs.questionAnswer.reset(); // the user reads it first
        openAndLoad();

        QElapsedTimer sinceRequest;
        std::size_t sentWhenRequested = 0;
        std::optional<bool> askedWhileWriting;
        qint64 askedAfterMs = -1;
        std::size_t sentWhenAnswered = 0;
        bool answered = false;
        dialogs.onQuestion = [&](const QString&) {
            askedWhileWriting = window->flash().isWriting();
            askedAfterMs = sinceRequest.elapsed();
            QTimer::singleShot(500, window.get(), [&] {
                sentWhenAnswered = reportsSent();
                answered = true;
                dialogs.answerQuestion(quit);
            });
        };
        QTimer::singleShot(2000, window.get(), [&] {
            sinceRequest.start();
            sentWhenRequested = reportsSent();
            user.requestClose(xWindow());
        });
        pressFlash();
        ASSERT_TRUE(waitForFlashEnd());
        ASSERT_TRUE(waitFor([&] { return answered; })) << "the question, and its answer";
        settle(100);

        EXPECT_THAT(dialogs.questions, ElementsAre(QStringLiteral(
                                           "正在刷机，退出可能导致手柄无法使用。确定退出吗？")));
        EXPECT_EQ(askedWhileWriting, true)
            << "asked " << askedAfterMs << " ms after the request, once the write was over";
        EXPECT_GT(sentWhenAnswered, sentWhenRequested) << "the wire waited for the answer";
        if (quit) {
            expectClosedByYes(sentWhenAnswered);
        } else {
            EXPECT_TRUE(window->isVisible());
            EXPECT_THAT(messages(), ElementsAre(QStringLiteral("写入完成")));
            EXPECT_EQ(commandsOnWire(*controller).front(),
                      writeCommand(0x100, kLargeImage, kLargeReports));
            EXPECT_EQ(text("lVerFW"), QStringLiteral("2107"));
        }
        dialogs.onQuestion = nullptr;
        closeAndUnplug();
    }
}

// The same with the real box, as the user sees and answers it: on screen
// during the write, and 否 clicked there a second later lets the flash end
// verified.
TEST_F(InputWhileWriting, TheQuestionBoxIsOnScreenAndAnsweredDuringTheWrite)
{
    const auto questionBox = [] {
        return boxShowing(QStringLiteral("正在刷机，退出可能导致手柄无法使用。确定退出吗？"));
    };
    QtDialogs boxes;
    ASSERT_NO_FATAL_FAILURE(openWithBoxes(boxes));

    bool onScreenDuringTheWrite = false;
    bool goneDuringTheWrite = false;
    QTimer::singleShot(2000, window.get(), [&] { user.requestClose(xWindow()); });
    QTimer::singleShot(3000, window.get(), [&] {
        QMessageBox* box = questionBox();
        onScreenDuringTheWrite = box && window->flash().isWriting();
        if (!box)
            return;
        QAbstractButton* no = box->button(QMessageBox::No);
        const QPoint centre = no->mapTo(box, no->rect().center());
        user.click(static_cast<xcb_window_t>(box->winId()), centre.x(), centre.y());
    });
    QTimer::singleShot(4000, window.get(), [&] {
        goneDuringTheWrite =
            onScreenDuringTheWrite && !questionBox() && window->flash().isWriting();
    });
    bool resultShown = false;
    ModalDialogDriver<QMessageBox> closeResult(
        "the result box 写入完成",
        [&](QMessageBox& box) {
            resultShown = true;
            box.button(QMessageBox::Ok)->click();
        },
        [](const QMessageBox& box) { return box.text() == QStringLiteral("写入完成"); });
    pressFlash();
    ASSERT_TRUE(waitForFlashEnd());
    settle(100);

    EXPECT_TRUE(onScreenDuringTheWrite) << "the question was not on screen a second later";
    EXPECT_TRUE(goneDuringTheWrite) << "否 did not close it";
    EXPECT_TRUE(resultShown);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(text("lVerFW"), QStringLiteral("2107"));
    closeAndUnplug(); // the window goes before the boxes it shows
}

// The close box while the flash waits for its controller rather than for its
// writer: for the acknowledgement of a controller that erases first, for the
// read command that a busy endpoint holds in its write call, and for the new
// version's reply. The question comes at once, and 否 lets the flash end
// verified.
TEST_F(InputWhileWriting, TheCloseBoxIsAskedAboutWhileTheFlashWaitsForItsController)
{
    using namespace std::chrono_literals;
    // The smallest image that carries an identity: the write command, its
    // data reports, then the read command.
    constexpr qsizetype kSmallImage = 0x1800;
    constexpr std::size_t kReadCommandCall = 1 + kSmallImage / 32 + 1;
    bool resultShown = false;
    struct Case
    {
        const char* wait;
        std::function<void()> arm;      // as the flash starts
        std::function<bool()> closeNow; // polled until it holds
    };
    QElapsedTimer sinceFlash;
    const Case cases[] = {
        {"the acknowledgement", [&] { controller->setMisbehaviour({.extraDelay = 1500ms}); },
         [&] { return window->flash().isWriting() && sinceFlash.elapsed() >= 500; }},
        {"the read command's write call",
         [&] {
             controller->setMisbehaviour({.slowWrite = 1500ms, .slowWritesFrom = kReadCommandCall});
         },
         [&] { return controller->writeCallsHeld() == 1; }},
        {"the version's reply", nullptr, [&] { return resultShown; }},
    };
    dialogs.onMessage = [&](const QString& message) {
        if (message != QStringLiteral("写入完成") || resultShown)
            return;
        resultShown = true;
        controller->setMisbehaviour({.extraDelay = 1500ms});
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wait);
        dialogs.messages.clear();
        dialogs.questions.clear();
        dialogs.questionAnswer.reset();
        openAndLoad(kSmallImage);
        resultShown = c.arm != nullptr; // only the last case reacts to the result

        QElapsedTimer sinceRequest;
        qint64 askedAfterMs = -1;
        bool askedWhileRunning = false;
        dialogs.onQuestion = [&](const QString&) {
            askedAfterMs = sinceRequest.elapsed();
            askedWhileRunning = window->flash().isRunning();
            controller->setMisbehaviour({}); // the rest of the flash at the usual pace
            QTimer::singleShot(200, window.get(), [&] { dialogs.answerQuestion(false); });
        };
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, window.get(), [&] {
            if (!c.closeNow())
                return;
            poll.stop();
            sinceRequest.start();
            user.requestClose(xWindow());
        });
        if (c.arm)
            c.arm();
        sinceFlash.start();
        poll.start(5);
        pressFlash();
        ASSERT_TRUE(waitForFlashEnd());
        ASSERT_TRUE(waitFor([&] { return !dialogs.questionOpen(); })) << "the answer";
        poll.stop();
        settle(100);

        EXPECT_THAT(dialogs.questions, ElementsAre(QStringLiteral(
                                           "正在刷机，退出可能导致手柄无法使用。确定退出吗？")));
        EXPECT_TRUE(askedWhileRunning) << "asked only once the flash was over";
        EXPECT_GE(askedAfterMs, 0);
        EXPECT_LT(askedAfterMs, 100) << "the question waited for the controller";
        EXPECT_TRUE(window->isVisible());
        EXPECT_THAT(messages(), ElementsAre(QStringLiteral("写入完成")));
        EXPECT_EQ(text("lVerFW"), QStringLiteral("2107"));
        dialogs.onQuestion = nullptr;
        closeAndUnplug();
    }
}

// A box the user opens during the write and leaves open, as the real one is
// shown: the write's end is taken as it comes, and the read-back starts while
// the box is still on screen.
TEST_F(InputWhileWriting, ABoxLeftOpenDuringTheWriteHoldsUpNothing)
{
    class NoBrowser final : public QtDialogs
    {
    public:
        bool openUrl(const QUrl&) override { return false; }
    };
    const auto linkBox = [] {
        return boxShowing(QStringLiteral("无法打开链接：http://www.korvi.com/show.php?id=697"));
    };
    NoBrowser boxes;
    ASSERT_NO_FATAL_FAILURE(openWithBoxes(boxes));

    QTimer::singleShot(1000, window.get(), [&] { click("Label27"); });
    bool readBackWithTheBoxOpen = false;
    bool shownDuringTheWrite = false;
    const auto watch = [&] {
        if (linkBox() && window->flash().isWriting())
            shownDuringTheWrite = true;
        if (linkBox() && commandsOnWire(*controller).size() >= 2) {
            readBackWithTheBoxOpen = true;
            linkBox()->button(QMessageBox::Ok)->click();
        }
    };
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, window.get(), watch);
    watcher.start(50);
    ModalDialogDriver<QMessageBox> closeResult(
        "the result box 写入完成", [](QMessageBox& box) { box.button(QMessageBox::Ok)->click(); },
        [](const QMessageBox& box) { return box.text() == QStringLiteral("写入完成"); });
    pressFlash();
    ASSERT_TRUE(waitForFlashEnd());
    watcher.stop();
    settle(100);

    EXPECT_TRUE(shownDuringTheWrite) << "the link's box was not on screen during the write";
    EXPECT_TRUE(readBackWithTheBoxOpen) << "the read-back waited for the box to close";
    EXPECT_EQ(linkBox(), nullptr);
    EXPECT_EQ(text("lVerFW"), QStringLiteral("2107"));
    closeAndUnplug();
}

// A second press of 刷机, a press of 加载文件 and Enter, a Tab and a click on
// 刷机指南, all a second into the write. The link is handled then (its box,
// with no browser to open it, shows during the write, not on top of the
// result), the Tab moves the focus then and for good, and the actions that
// would interleave with the flash do nothing at all.
TEST_F(InputWhileWriting, ClicksAndKeysAreHandledAsTheyComeAndRefusedWhereTheyWouldInterleave)
{
    openAndLoad();
    child<QPushButton>("Button5")->setFocus(Qt::TabFocusReason);
    dialogs.fileFilters.clear(); // as the load left them
    dialogs.urlsOpen = false;
    std::vector<Shown> shown;
    dialogs.onMessage = [&](const QString& message) {
        shown.push_back({message, window->flash().isWriting()});
    };
    QString focusDuringTheWrite;
    bool disabledDuringTheWrite = false;
    QTimer::singleShot(1000, window.get(), [&] {
        click("Button5");
        click("Button4");
        user.keyClick(xWindow(), kReturnKey);
        user.keyClick(xWindow(), kTabKey);
        click("Label27");
    });
    QTimer::singleShot(2000, window.get(), [&] {
        if (window->flash().isWriting()) {
            focusDuringTheWrite = focusName();
            disabledDuringTheWrite = allEnabled(false);
        }
    });
    pressFlash();
    ASSERT_TRUE(waitForFlashEnd());
    ASSERT_TRUE(waitFor([&] { return commandsOnWire(*controller).size() >= 3; }))
        << "the new version's read";
    settle(300); // a button pressed by Enter clicks a moment later

    EXPECT_THAT(
        shown,
        ElementsAre(
            Shown{QStringLiteral("无法打开链接：http://www.korvi.com/show.php?id=697"), true},
            Shown{QStringLiteral("写入完成"), false}));
    // From the window itself, where the flash's start put it, to the first
    // control that takes it; the flash's end leaves it there.
    EXPECT_EQ(focusDuringTheWrite, QStringLiteral("Edit1")) << "the Tab did not move the focus";
    EXPECT_EQ(focusName(), QStringLiteral("Edit1"));
    EXPECT_TRUE(disabledDuringTheWrite) << "an action that would interleave was enabled";
    EXPECT_TRUE(dialogs.fileFilters.isEmpty()) << "加载文件 opened the file dialog";
    EXPECT_THAT(commandsOnWire(*controller),
                ElementsAre(writeCommand(0x100, kLargeImage, kLargeReports),
                            readCommand(0x100, kLargeImage, kLargeReports), identityRead()));
    EXPECT_EQ(text("lVerFW"), QStringLiteral("2107"));
}

} // namespace
} // namespace qxt::test
