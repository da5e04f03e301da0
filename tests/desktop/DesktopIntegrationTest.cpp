// The window programs' place on the desktop: Qt's own texts in Chinese, the
// icon, and the desktop entry they name.

#include "app/DesktopIntegration.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <gmock/gmock.h>

namespace qxt::test {
namespace {

using ::testing::UnorderedElementsAre;

class DesktopIntegration : public ::testing::Test
{
protected:
    // Once for the process, as the programs do it.
    static void SetUpTestSuite() { installDesktopIntegration(); }
};

std::vector<QString> buttonTexts(const QList<QPushButton*>& buttons)
{
    std::vector<QString> texts;
    for (const QPushButton* button : buttons)
        texts.push_back(button->text());
    return texts;
}

TEST_F(DesktopIntegration, MessageBoxButtonsSpeakChinese)
{
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("QXT_BT_ISP"), QStringLiteral("写入完成"),
                    QMessageBox::Ok | QMessageBox::Yes | QMessageBox::No);
    EXPECT_THAT(buttonTexts(box.findChildren<QPushButton*>()),
                UnorderedElementsAre(QStringLiteral("确定"), QStringLiteral("是(&Y)"),
                                     QStringLiteral("否(&N)")));
}

TEST_F(DesktopIntegration, FileDialogSpeaksChinese)
{
    // Qt's own dialog, the one used where the desktop offers none.
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("打开"));
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("lookInLabel"))->text(),
              QStringLiteral("查找范围："));
    EXPECT_EQ(dialog.findChild<QLabel*>(QStringLiteral("fileNameLabel"))->text(),
              QStringLiteral("文件名称(&N)："));
    const auto* buttons = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    ASSERT_NE(buttons, nullptr);
    EXPECT_THAT(buttonTexts(buttons->findChildren<QPushButton*>()),
                UnorderedElementsAre(QStringLiteral("打开(&O)"), QStringLiteral("取消")));
}

// The SVG needs Qt's SVG icon engine (libqt6svg6) at run time.
TEST_F(DesktopIntegration, WindowIconIsTheControllerDrawing)
{
    const QIcon icon = QApplication::windowIcon();
    ASSERT_FALSE(icon.isNull());
    const QImage small = icon.pixmap(16, 16).toImage();
    const QImage large = icon.pixmap(256, 256).toImage();
    EXPECT_EQ(small.size(), QSize(16, 16));
    EXPECT_EQ(large.size(), QSize(256, 256));
    // Drawn, not a blank square: the arrow's blue at the top middle.
    const QColor arrow = large.pixelColor(128, 40);
    EXPECT_GT(arrow.blue(), 150);
    EXPECT_LT(arrow.red(), 150);
}

// The desktop matches the running window to its menu entry by this name.
TEST_F(DesktopIntegration, NamesTheDesktopEntryThePackageInstalls)
{
    const QString entry = QStringLiteral(QXT_PACKAGING_DIR "/") +
                          QGuiApplication::desktopFileName() + QStringLiteral(".desktop");
    EXPECT_TRUE(QFileInfo(entry).isFile()) << entry.toStdString();
}

} // namespace
} // namespace qxt::test
