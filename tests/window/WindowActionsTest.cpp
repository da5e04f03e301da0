/*
 * Drives the window through what a user can do to it: closing it, clicking its links, and pressing
 * the raw read and write buttons. Most tests take a snapshot with display(), act, and compare, so
 * an unintended change to any recorded control shows up. The effect on the device is judged from
 * the simulator's side, by open handles, wire log and received reports.
 */
#include "WindowTestSupport.h"

#include <QPushButton>
#include <QTest>
#include <gmock/gmock.h>

namespace qxt::test {
namespace {

// Leaves createWindow() to each test, because what is plugged or set up before the window exists
// decides what it finds at start.
class WindowActionsTest : public WindowTest
{
};

TEST_F(WindowActionsTest, ClosingWhileConnectedReleasesTheControllerAndLeavesTheDisplay)
{
    auto controller = plugController();
    createWindow();
    window->show();
    ASSERT_TRUE(waitForIdentityReads(*controller, 1));
    // Without an open handle here, the zero expected after closing would prove nothing.
    ASSERT_GT(controller->openHandleCount(), 0u);
    const auto before = display();
    const auto wireBefore = controller->wireLog().size();

    window->close();

    EXPECT_EQ(controller->openHandleCount(), 0u);
    EXPECT_EQ(window->CurrentDevice(), nullptr);
    EXPECT_TRUE(window->DeviceConnected()) << "only the device is let go";
    EXPECT_EQ(display(), before);
    // Gives leftover timers a chance to run, so that traffic sent after the close would still be
    // counted.
    settle(50);
    EXPECT_EQ(controller->wireLog().size(), wireBefore);
}

TEST_F(WindowActionsTest, ClosingInsideTheIdentityWaitLetsTheControllerGo)
{
    auto controller = plugController();
    // Set before the window exists, so even the first request goes unanswered.
    controller->setMisbehaviour(sim::Misbehaviour{.stopAnsweringAfter = 0});
    // Closes the window once the identity read is on the wire, which is from
    // inside the connection's wait for an answer that never comes.
    QTimer closer;
    // A zero interval fires whenever an event loop is idle, including a nested one, which is how
    // the close gets inside the wait.
    closer.setInterval(0);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        // The pointer is tested first because the timer may fire while createWindow() is still at
        // work.
        if (window && identityReads(*controller) == 1) {
            // Stopped before closing, so that events handled during the close cannot enter this
            // branch again.
            closer.stop();
            window->close();
        }
    });
    closer.start();
    createWindow();
    ASSERT_TRUE(waitFor([&] { return !closer.isActive(); }));

    EXPECT_EQ(controller->openHandleCount(), 0u);
    EXPECT_EQ(window->CurrentDevice(), nullptr);
    EXPECT_NE(text("Label24"), QStringLiteral("设备没有响应")) << "it was let go, not silent";
    EXPECT_TRUE(dialogs.messages.empty());
}

struct LinkCase
{
    const char* label;
    const char* address;
};

TEST_F(WindowActionsTest, LinksShowTheHandAndOpenExactlyTheirAddress)
{
    createWindow();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    const auto before = display();

    const LinkCase links[] = {
        {"Label25", "http://www.korvi.com"},
        {"Label27", "http://www.korvi.com/show.php?id=697"},
    };
    for (const LinkCase& link : links) {
        // Emptied for each link, so the size of 1 below counts this click alone.
        dialogs.openedUrls.clear();
        auto* label = child<QLabel>(link.label);
        // Checked before the mouse moves, to show that the hand comes from hovering.
        EXPECT_NE(label->cursor().shape(), Qt::PointingHandCursor) << link.label;
        QTest::mouseMove(label, label->rect().center());
        EXPECT_EQ(label->cursor().shape(), Qt::PointingHandCursor) << link.label;

        QTest::mouseClick(label, Qt::LeftButton, {}, label->rect().center());
        ASSERT_EQ(dialogs.openedUrls.size(), 1u) << link.label;
        EXPECT_EQ(dialogs.openedUrls.front().toString(), QString::fromLatin1(link.address));
        EXPECT_EQ(dialogs.openedUrls.front(), QUrl(QString::fromLatin1(link.address)));
    }
    EXPECT_EQ(display(), before);
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_TRUE(dialogs.errors.empty());
}

// Without xdg-open the desktop has nothing to open an address with: a click
// that did nothing at all would leave the user guessing.
TEST_F(WindowActionsTest, ALinkTheDesktopCannotOpenSaysSoWithItsAddress)
{
    createWindow();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // Makes opening an address fail, which the clicks below must report.
    dialogs.urlsOpen = false;

    struct Case
    {
        const char* label;
        const char* message;
    };
    const Case links[] = {
        {"Label25", "无法打开链接：http://www.korvi.com"},
        {"Label27", "无法打开链接：http://www.korvi.com/show.php?id=697"},
    };
    for (const Case& link : links) {
        // ElementsAre accepts exactly one message, so the previous link's must be gone.
        dialogs.messages.clear();
        auto* label = child<QLabel>(link.label);
        QTest::mouseClick(label, Qt::LeftButton, {}, label->rect().center());
        EXPECT_THAT(dialogs.messages, ::testing::ElementsAre(QString::fromUtf8(link.message)))
            << link.label;
    }
    EXPECT_TRUE(dialogs.errors.empty());
}

TEST_F(WindowActionsTest, RawReadAndWriteWithoutAControllerSendNothing)
{
    createWindow();
    // On the bus, but not taken: one of another vendor, and a controller that
    // arrived while another vendor ID was the target.
    window->setTargetVendorID(0x1111);
    auto other = plugOtherVendor();
    auto untaken = plugController();
    // Both arrivals must be processed while 0x1111 is still the target. Restoring 0x054C earlier
    // could let the pending rescan take the controller.
    ASSERT_TRUE(waitForListed(2));
    window->setTargetVendorID(0x054C);
    ASSERT_FALSE(window->DeviceConnected());
    const auto before = display();

    // click() works on these buttons although the form hides them, since it needs no mouse event.
    child<QPushButton>("btRead")->click();
    child<QPushButton>("btWriter")->click();
    // A report sent with a delay would otherwise be missed by the counts below.
    settle(50);

    EXPECT_EQ(other->reportsReceived(), 0u);
    EXPECT_EQ(untaken->reportsReceived(), 0u);
    EXPECT_EQ(display(), before);
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_TRUE(dialogs.errors.empty());
}

} // namespace
} // namespace qxt::test
