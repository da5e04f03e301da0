/*
 * Checks the main window as it stands right after creation, with no controller plugged: its frame,
 * its texts and colours, where its controls sit, and their font sizes. The fixture builds a fresh
 * window for each test, so no test depends on another. Controls are reached by object name and
 * compared with tables of expected values, and the name is streamed into a failure so that one bad
 * entry can be told from its neighbours. A changed form therefore usually means a changed table
 * row here.
 */
#include "WindowTestSupport.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>

#include <map>
#include <set>

namespace qxt::test {
namespace {

class StartStateTest : public WindowTest
{
protected:
    void SetUp() override
    {
        // googletest calls just this override, so the base version has to be called by hand or its
        // preparation would be skipped.
        WindowTest::SetUp();
        createWindow();
    }
};

TEST_F(StartStateTest, WindowIsCaptionedAndFixedAtItsClientSizeWithOnlyACloseBox)
{
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Korvi蓝牙游戏控制器刷机程序V3.1"));
    EXPECT_EQ(window->size(), QSize(521, 263));
    EXPECT_EQ(window->minimumSize(), QSize(521, 263));
    // With minimum and maximum equal, Qt clamps every later resize to this one size.
    EXPECT_EQ(window->maximumSize(), QSize(521, 263));
    // Where the window asks to be placed; the frame is not known before it shows.
    const QPoint screenCentre = window->screen()->availableGeometry().center();
    // The length is |dx| + |dy|, which leaves room for integer rounding of the centres: an offset
    // of (1, 0) passes, (1, 1) gives 2 and fails.
    EXPECT_LE((window->frameGeometry().center() - screenCentre).manhattanLength(), 1);

    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // Larger than the maximum on both axes. At this size Shape1, at x 619, and Edit2, at y 263,
    // would become visible.
    window->resize(900, 500);
    settle(50);
    EXPECT_EQ(window->size(), QSize(521, 263)) << "the factory controls would come into view";

    const Qt::WindowFlags flags = window->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
}

TEST_F(StartStateTest, DisplayShowsNoControllerBeforeAnyIsFound)
{
    // The blanks count: Label24 holds two spaces and Label17 nineteen, so the strings are compared
    // untrimmed. An empty label would fail.
    const std::map<std::string, QString> texts{
        {"Label21", QStringLiteral("  无  ")},
        {"Label24", QStringLiteral("  ")},
        {"Label17", QString(19, u' ')},
        {"lVerISP", QStringLiteral(" ")},
        {"lVerFW", QStringLiteral(" ")},
        {"lVID_ISP", QStringLiteral(" ")},
        {"lPID_ISP", QStringLiteral(" ")},
        {"lVID_FW", QStringLiteral(" ")},
        {"lPID_FW", QStringLiteral(" ")},
        {"Label19", QStringLiteral("已连接设备：")},
        {"lConnect", QStringLiteral("DisConnect")},
        {"lPID", QStringLiteral("5210")},
        {"Label25", QStringLiteral("www.korvi.com")},
        {"Label27", QStringLiteral("刷机指南")},
    };
    for (const auto& [name, expected] : texts)
        EXPECT_EQ(text(name.c_str()), expected) << name;

    // The two link labels take their colour from the application palette at run time, so the
    // expected value follows the platform's theme instead of a fixed colour.
    const std::map<std::string, QColor> colors{
        {"Label19", Qt::red},     {"Label21", Qt::red},     {"Label24", Qt::red},
        {"Label25", highlight()}, {"Label27", highlight()},
    };
    for (const auto& [name, expected] : colors)
        EXPECT_EQ(color(name.c_str()), expected) << name;
    EXPECT_TRUE(child<QLabel>("Label25")->font().underline());
    EXPECT_TRUE(child<QLabel>("Label27")->font().underline());
    EXPECT_EQ(child<ShapeWidget>("Shape1")->brushColor(), QColor(Qt::black));

    EXPECT_TRUE(child<QLineEdit>("Edit1")->text().isEmpty());
    const auto* progress = child<QProgressBar>("ProgressBar1");
    EXPECT_EQ(progress->minimum(), 0);
    EXPECT_EQ(progress->maximum(), 100);
    // A new QProgressBar starts at -1, so 0 holds only if the window has set the value itself.
    EXPECT_EQ(progress->value(), 0);
    EXPECT_FALSE(child<QCheckBox>("CheckBox2")->isChecked());
    // One panel, 50 pixels wide, and nothing in it.
    const auto* statusBar = child<QStatusBar>("StatusBar1");
    EXPECT_TRUE(statusBar->currentMessage().isEmpty());
    const auto panels = statusBar->findChildren<QLabel*>();
    // Must stop the test on failure, because front() on an empty list is undefined.
    ASSERT_EQ(panels.size(), 1);
    EXPECT_EQ(panels.front()->width(), 50);
    EXPECT_TRUE(panels.front()->text().isEmpty());

    EXPECT_FALSE(window->DeviceConnected());
    EXPECT_EQ(window->CurrentDevice(), nullptr);
    EXPECT_EQ(window->TargetVendorID(), 0x054C);
    // Nothing read yet is expressed as no value at all, which differs from an identity made of
    // zeros.
    EXPECT_EQ(window->deviceIdentity(), std::nullopt);
    // Creating the window without a controller must not raise a message or an error.
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_TRUE(dialogs.errors.empty());
}

// One expected control. The rectangle is relative to the parent widget, as QWidget::geometry()
// reports it.
struct Placement
{
    const char* name;
    QRect geometry;
    // Rows for controls that are not hidden leave this out and get false.
    bool hidden = false;
};

TEST_F(StartStateTest, ControlsWithAGivenSizeSitWhereTheFormPutsThem)
{
    // The client area covers x 0 to 520 and y 0 to 262. StatusBar1 ends exactly there (244 + 19 =
    // 263), while Edit2 starts at y 263, the first row out of sight.
    const Placement placements[] = {
        // Inside the client area.
        {"Button4", {29, 14, 67, 25}},
        {"Edit1", {104, 16, 229, 21}},
        {"Label15", {36, 49, 97, 13}},
        {"Label16", {201, 49, 97, 13}},
        {"Button5", {380, 56, 96, 73}},
        {"Label24", {135, 85, 145, 13}},
        {"ProgressBar1", {29, 112, 307, 16}},
        {"Label19", {64, 160, 97, 13}},
        {"Label21", {174, 160, 177, 16}},
        {"Label27", {64, 192, 73, 16}},
        {"Label26", {227, 217, 77, 17}},
        {"Label25", {312, 216, 117, 16}},
        {"StatusBar1", {0, 244, 521, 19}},
        // Visible, but outside the client area.
        {"Shape1", {619, 200, 49, 41}},
        {"Edit2", {408, 263, 41, 14}},
        {"btSaveVID", {131, 282, 65, 21}},
        {"Label13", {598, 262, 62, 13}},
        {"Label14", {388, 322, 97, 13}},
        {"Label20", {388, 339, 97, 13}},
        {"Label18", {553, 322, 97, 13}},
        {"Label22", {553, 339, 97, 13}},
        // Never shown.
        {"CheckBox2", {624, 56, 97, 17}, true},
        {"btRead", {128, 304, 75, 25}, true},
        {"btWriter", {240, 280, 75, 25}, true},
        {"Button1", {236, 287, 64, 22}, true},
        {"Label4", {27, 291, 97, 16}, true},
        {"Label5", {141, 291, 47, 16}, true},
        {"Button3", {1026, 283, 100, 24}, true},
        {"BeginISP", {1009, 316, 150, 30}, true},
        {"Label3", {27, 317, 116, 24}, true},
        {"Label10", {149, 316, 96, 24}, true},
        {"Label1", {659, 289, 87, 18}, true},
        {"Address5", {748, 285, 30, 21}, true},
        {"Address4", {786, 285, 30, 21}, true},
        {"Address3", {824, 285, 30, 21}, true},
        {"Address2", {863, 285, 30, 21}, true},
        {"Address1", {901, 285, 30, 21}, true},
        {"Address0", {940, 285, 30, 21}, true},
    };
    for (const Placement& placement : placements) {
        const auto* control = child<QWidget>(placement.name);
        // Ends the whole test, not just this pass, before the pointer is used below.
        ASSERT_NE(control, nullptr) << placement.name;
        EXPECT_EQ(control->geometry(), placement.geometry) << placement.name;
        // isHidden() tells whether the control itself was hidden. isVisible() would also be false
        // for all of them as long as the window is not shown.
        EXPECT_EQ(control->isHidden(), placement.hidden) << placement.name;
    }

    // Labels that take the size of their text: only their place is given.
    const std::map<std::string, QPoint> positions{
        {"lVerISP", {140, 49}},   {"lVerFW", {296, 49}},    {"Label23", {37, 85}},
        {"Label17", {32, 136}},   {"lConnect", {519, 225}}, {"Label8", {372, 263}},
        {"Label9", {485, 263}},   {"lPID", {521, 263}},     {"lchecksum", {630, 135}},
        {"lVID_ISP", {492, 322}}, {"lPID_ISP", {492, 339}}, {"lVID_FW", {648, 322}},
        {"lPID_FW", {648, 339}},
    };
    // Width and height are left out since they vary with the installed fonts. These labels must
    // not be hidden even where they lie outside the client area, such as lPID at (521, 263).
    for (const auto& [name, position] : positions) {
        const auto* control = child<QWidget>(name.c_str());
        ASSERT_NE(control, nullptr) << name;
        EXPECT_EQ(control->pos(), position) << name;
        EXPECT_FALSE(control->isHidden()) << name;
    }
}

TEST_F(StartStateTest, FontsArePixelSizedElevenUnlessTheFormSaysOtherwise)
{
    // Pixel sizes by object name; a control missing from this table is expected to have 11.
    const std::map<std::string, int> exceptions{
        {"Button5", 21}, {"lConnect", 21}, {"BeginISP", 21}, {"Label3", 21}, {"Label10", 21},
        {"Label25", 13}, {"Label26", 13},  {"Label4", 13},   {"Label5", 13},
    };
    std::set<std::string> seen;
    // Direct children only, so that widgets nested in a control, such as the label inside the
    // status bar, are not held to the form's sizes.
    for (const QWidget* control : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // Skips child widgets that are windows of their own and unnamed helpers, which have no
        // entry to look up.
        if (control->isWindow() || control->objectName().isEmpty())
            continue;
        const std::string name = control->objectName().toStdString();
        const auto exception = exceptions.find(name);
        const int expected = exception == exceptions.end() ? 11 : exception->second;
        // pixelSize() is -1 for a font set in points, so this also catches a control sized in the
        // wrong unit. Label25 must give 13, Edit1 the default 11.
        EXPECT_EQ(control->font().pixelSize(), expected) << name;
        seen.insert(name);
    }
    // A misspelt or removed name in the table would never be looked up above and would go
    // unnoticed without this pass.
    for (const auto& [name, size] : exceptions)
        EXPECT_TRUE(seen.count(name)) << name << " is not a control of the window";
}

} // namespace
} // namespace qxt::test
