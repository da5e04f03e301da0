// The real dialogs where the desktop meets them: the open dialog starts where
// files are, and the message boxes leave room for their caption.

#include "support/ModalDialogDriver.h"
#include "ui/QtDialogs.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

namespace qxt::test {
namespace {

// Chooses `path` as a user does: types it into the name field, which has the
// focus once the dialog is active, and presses Open. QFileDialog::selectFile()
// leaves a focused name field as it is, and the dialog would stay open.
void chooseFile(QFileDialog& dialog, const QString& path)
{
    auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    auto* buttons = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    ASSERT_NE(name, nullptr);
    ASSERT_NE(buttons, nullptr);
    // Late, as on a busy machine: the name field has taken the focus.
    ASSERT_TRUE(waitFor([&] { return name->hasFocus(); })) << "the name field's focus";
    name->setText(path);
    QPushButton* open = buttons->button(QDialogButtonBox::Open);
    ASSERT_NE(open, nullptr);
    ASSERT_TRUE(open->isEnabled()) << "Open for " << path.toStdString();
    open->click();
}

class OpenDialogStart : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        previousHome = qgetenv("HOME");
        qputenv("HOME", home.path().toUtf8());
        // No user-dirs.dirs: the download folder is ~/Downloads when it exists.
        qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    }
    void TearDown() override
    {
        qputenv("HOME", previousHome);
        qunsetenv("XDG_CONFIG_HOME");
    }
    QString makeFolder(const QString& name)
    {
        EXPECT_TRUE(QDir(home.path()).mkpath(name));
        return QFileInfo(home.filePath(name)).absoluteFilePath();
    }
    static QString canonical(const QString& path) { return QFileInfo(path).canonicalFilePath(); }

    QTemporaryDir home;
    QByteArray previousHome;
};

TEST_F(OpenDialogStart, HomeWithoutADownloadFolder)
{
    EXPECT_EQ(canonical(QtDialogs::startFolder({})), canonical(home.path()));
}

TEST_F(OpenDialogStart, DownloadFolderWhenThereIsOne)
{
    const QString downloads = makeFolder(QStringLiteral("Downloads"));
    EXPECT_EQ(canonical(QtDialogs::startFolder({})), canonical(downloads));
    // A last folder that has gone since is passed over.
    EXPECT_EQ(canonical(QtDialogs::startFolder(home.filePath(QStringLiteral("gone")))),
              canonical(downloads));
}

TEST_F(OpenDialogStart, TheNextDialogStartsInTheFolderOfTheFileChosenLast)
{
    makeFolder(QStringLiteral("Downloads"));
    const QString firmware = makeFolder(QStringLiteral("firmware"));
    const QString file = firmware + QStringLiteral("/new.bin");
    ASSERT_TRUE(QFile(file).open(QIODevice::WriteOnly));

    QtDialogs dialogs;
    const QStringList filters{QStringLiteral("Bin File (*.bin)"), QStringLiteral("All File (*)")};
    QString firstStart;
    ModalDialogDriver<QFileDialog> choose("the open dialog, choosing new.bin",
                                          [&](QFileDialog& dialog) {
                                              firstStart = dialog.directory().absolutePath();
                                              chooseFile(dialog, file);
                                          });
    ASSERT_EQ(canonical(dialogs.openFile(nullptr, filters)), canonical(file));
    EXPECT_EQ(canonical(firstStart), canonical(home.filePath(QStringLiteral("Downloads"))));

    QString secondStart;
    ModalDialogDriver<QFileDialog> cancel("the second open dialog, cancelled",
                                          [&](QFileDialog& dialog) {
                                              secondStart = dialog.directory().absolutePath();
                                              dialog.reject();
                                          });
    EXPECT_TRUE(dialogs.openFile(nullptr, filters).isEmpty());
    EXPECT_EQ(canonical(secondStart), canonical(firmware));
}

TEST(MessageBoxCaption, TheBoxIsWideEnoughForTheWholeCaption)
{
    QApplication::setApplicationName(QStringLiteral("QXT_BT_ISP"));
    QString caption;
    int width = 0;
    int captionWidth = 0;
    ModalDialogDriver<QMessageBox> measure("the message box 写入完成", [&](QMessageBox& box) {
        caption = box.windowTitle();
        width = box.width();
        captionWidth = box.fontMetrics().horizontalAdvance(caption);
        box.accept();
    });
    QtDialogs().message(nullptr, QStringLiteral("写入完成"));
    EXPECT_EQ(caption, QStringLiteral("QXT_BT_ISP"));
    // The caption beside the window icon and the close box, with room to spare.
    EXPECT_GE(width, captionWidth + 96);
}

} // namespace
} // namespace qxt::test
