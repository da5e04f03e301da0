// The captions as the X window system shows them, not only as the widgets
// hold them: Qt formats a window's title before it sends it to the server.
// Runs under Xvfb on the xcb platform, with the program's own application setup.

#include "settings/IniSettingsStore.h"
#include "simulator/SimulatedBus.h"
#include "support/EventWait.h"
#include "support/FastPacer.h"
#include "support/ModalDialogDriver.h"
#include "support/QtPrinters.h"
#include "ui/Application.h"
#include "ui/QtDialogs.h"
#include "ui/TForm1.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
// The control types of the windows' forms, which tests reach by object name.
#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>

namespace qxt::test {
namespace {

// A window's _NET_WM_NAME as the server holds it, read byte for byte with
// xprop, so that no locale conversion stands between.
std::optional<QString> netWmName(WId window, const QDeadlineTimer& deadline)
{
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"),
                {QStringLiteral("-id"), QString::number(window), QStringLiteral("-notype"),
                 QStringLiteral("-f"), QStringLiteral("_NET_WM_NAME"), QStringLiteral("8x"),
                 QStringLiteral("_NET_WM_NAME")});
    if (!xprop.waitForFinished(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1))) ||
        xprop.exitCode() != 0)
        return std::nullopt;
    // "_NET_WM_NAME = 0x4b, 0x6f, ..."
    const QString output = QString::fromLatin1(xprop.readAllStandardOutput());
    const qsizetype equals = output.indexOf(QLatin1Char('='));
    if (!output.startsWith(QLatin1String("_NET_WM_NAME")) || equals < 0)
        return std::nullopt;
    QByteArray bytes;
    static const QRegularExpression hexByte(QStringLiteral("0x([0-9a-fA-F]{1,2})"));
    for (const auto& match : hexByte.globalMatch(output.mid(equals)))
        bytes.append(static_cast<char>(match.captured(1).toInt(nullptr, 16)));
    return QString::fromUtf8(bytes);
}

// Waits until the server has a name for the window; Qt sends it when the
// window is created and the server takes it in its own time.
QString shownTitle(const QWidget& widget)
{
    const QDeadlineTimer deadline(kPatience);
    std::optional<QString> name;
    waitFor([&] {
        name = netWmName(widget.winId(), deadline);
        return name.has_value();
    });
    return name.value_or(QStringLiteral("<no _NET_WM_NAME within the patience>"));
}

class WindowTitleTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }

    QTemporaryDir folder;
    sim::SimulatedBus bus;
    FastPacer pacer;
    QtDialogs dialogs;
    IniSettingsStore settings{folder.filePath(QStringLiteral("settings.ini"))};
};

TEST_F(WindowTitleTest, MainWindowAndMessageBoxesAreCaptionedExactly)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    TForm1 window({bus, pacer, dialogs, settings});
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(shownTitle(window), QStringLiteral("Korvi蓝牙游戏控制器刷机程序V3.1"));

    // A message box over it keeps the application title.
    QString boxTitle;
    bool seen = false;
    ModalDialogDriver<QMessageBox> press("the message box 写入完成, OK", [&](QMessageBox& box) {
        seen = QTest::qWaitForWindowExposed(&box);
        boxTitle = shownTitle(box);
        box.button(QMessageBox::Ok)->click();
    });
    dialogs.message(&window, QStringLiteral("写入完成"));
    ASSERT_TRUE(seen);
    EXPECT_EQ(boxTitle, QStringLiteral("QXT_BT_ISP"));
}

} // namespace
} // namespace qxt::test

// Its own main: the application is set up as the program sets it up.
int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    qxt::initialiseApplication();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
