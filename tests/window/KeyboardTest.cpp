// The window by keyboard: Enter presses the focused button as Space does, the
// two links are reached with Tab and opened with Enter, the focus shows, and
// a flash leaves the focus where it was.

#include "flash/FlashFixture.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <gmock/gmock.h>

namespace qxt::test {
namespace {

class Keyboard : public FlashFixture
{
protected:
    void showActive()
    {
        window->show();
        QApplication::setActiveWindow(window.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    QWidget* focusAfterTabs(QWidget* from, int tabs)
    {
        from->setFocus(Qt::TabFocusReason);
        for (int i = 0; i < tabs; ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        return QApplication::focusWidget();
    }
    void linksHoldTheirTextInTheirFocusFrames();
};

struct PressKey
{
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};

class KeyPressesAButton : public Keyboard, public ::testing::WithParamInterface<PressKey>
{
};

TEST_P(KeyPressesAButton, Button4OpensTheFileDialog)
{
    createWindow();
    showActive();
    child<QPushButton>("Button4")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(child<QPushButton>("Button4"), GetParam().key, GetParam().modifiers);
    QTest::keyRelease(child<QPushButton>("Button4"), GetParam().key, GetParam().modifiers);
    // The dialog was asked for its file: its filters are set.
    EXPECT_TRUE(waitFor([&] { return !dialogs.fileFilters.isEmpty(); }, kPatience));
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyPressesAButton,
                         ::testing::Values(PressKey{"Space", Qt::Key_Space, Qt::NoModifier},
                                           PressKey{"Return", Qt::Key_Return, Qt::NoModifier},
                                           PressKey{"KeypadEnter", Qt::Key_Enter,
                                                    Qt::KeypadModifier}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Keyboard, EnterOnADisabledButtonDoesNothing)
{
    createWindow();
    showActive();
    child<QPushButton>("Button4")->setFocus(Qt::TabFocusReason);
    child<QPushButton>("Button4")->setEnabled(false);
    QTest::keyClick(child<QPushButton>("Button4"), Qt::Key_Return);
    settle(300);
    EXPECT_TRUE(dialogs.fileFilters.isEmpty());
}

TEST_F(Keyboard, TabReachesBothLinksWhichEnterOpensAndWhichShowTheirFocus)
{
    createWindow();
    showActive();
    std::vector<QWidget*> reached;
    child<QPushButton>("Button4")->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < 30; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        reached.push_back(QApplication::focusWidget());
    }
    auto* guide = child<QLabel>("Label27");
    auto* site = child<QLabel>("Label25");
    EXPECT_THAT(reached, ::testing::Contains(guide));
    EXPECT_THAT(reached, ::testing::Contains(site));

    guide->setFocus(Qt::TabFocusReason);
    EXPECT_NE(guide->frameShape(), QFrame::NoFrame);
    QTest::keyClick(guide, Qt::Key_Return);
    site->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(guide->frameShape(), QFrame::NoFrame);
    QTest::keyClick(site, Qt::Key_Enter, Qt::KeypadModifier);
    ASSERT_EQ(dialogs.openedUrls.size(), 2u);
    EXPECT_EQ(dialogs.openedUrls[0].path(), QStringLiteral("/show.php"));
    EXPECT_EQ(dialogs.openedUrls[0].query(), QStringLiteral("id=697"));
    EXPECT_EQ(dialogs.openedUrls[1].host(), QStringLiteral("www.korvi.com"));
}

// The pixels of a link's grab that are not its background, away from the
// outermost ring where the focus frame is drawn.
int textPixels(const QImage& image, QRgb background, int ring)
{
    int count = 0;
    for (int y = ring; y < image.height() - ring; ++y)
        for (int x = ring; x < image.width() - ring; ++x)
            count += image.pixel(x, y) != background ? 1 : 0;
    return count;
}

// The labels are barely taller than their text: a frame that pushed the text
// down would cut off its lower half, and one drawn over it its underline. The
// text stays where it rests, inside the frame, with each Chinese font the
// package accepts as the one the window's font falls to: the line of Noto Sans
// CJK fills the whole label.
TEST_F(Keyboard, TheFocusFrameOfEachLinkHoldsItsWholeText)
{
    const QString windowFamily = QStringLiteral("MS Sans Serif");
    for (const char* chinese : {"WenQuanYi Micro Hei", "Noto Sans CJK SC"}) {
        SCOPED_TRACE(chinese);
        const QString family = QString::fromLatin1(chinese);
        ASSERT_TRUE(QFontDatabase::hasFamily(family))
            << chinese << " is not installed (the test packages hold it)";
        QFont::insertSubstitution(windowFamily, family);
        const auto restore = qScopeGuard([&] { QFont::removeSubstitutions(windowFamily); });
        window.reset();
        createWindow();
        showActive();
        ASSERT_EQ(QFontInfo(child<QLabel>("Label27")->font()).family(), family);
        linksHoldTheirTextInTheirFocusFrames();
    }
}

void Keyboard::linksHoldTheirTextInTheirFocusFrames()
{
    child<QPushButton>("Button4")->setFocus(Qt::TabFocusReason);
    for (const char* name : {"Label25", "Label27"}) {
        SCOPED_TRACE(name);
        auto* link = child<QLabel>(name);
        ASSERT_NE(link->focusPolicy() & Qt::TabFocus, 0);
        const QRect place = link->geometry();
        const QImage resting = link->grab().toImage();
        // A corner that the text, shorter than its label, leaves empty.
        const QRgb background = resting.pixel(resting.width() - 1, resting.height() - 1);
        const int text = textPixels(resting, background, 0);
        ASSERT_GT(text, 0);

        link->setFocus(Qt::TabFocusReason);
        ASSERT_NE(link->frameShape(), QFrame::NoFrame);
        const QImage focused = link->grab().toImage();
        const int ring = link->frameWidth();
        EXPECT_EQ(textPixels(focused, background, ring), text);
        EXPECT_TRUE(focused.copy(QRect(QPoint(ring, ring), resting.size())) == resting)
            << "the text moved";
        child<QPushButton>("Button4")->setFocus(Qt::TabFocusReason);
        EXPECT_EQ(link->geometry(), place);
    }
}

TEST_F(Keyboard, AFlashStartedByEnterGivesTheFocusBackToTheButton)
{
    openWithController();
    showActive();
    load(writeFile(QStringLiteral("image.bin"), firmwareFile(0x1800)));
    child<QPushButton>("Button5")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(child<QPushButton>("Button5"), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return window->flash().isRunning(); }, kPatience));
    ASSERT_TRUE(waitForFlashEnd());

    EXPECT_EQ(QApplication::focusWidget(), child<QPushButton>("Button5"))
        << QApplication::focusWidget()->objectName().toStdString();
    EXPECT_TRUE(child<QLineEdit>("Edit1")->selectedText().isEmpty());
}

} // namespace
} // namespace qxt::test
