// The real dialogs where the desktop meets them: the open dialog starts where
// files are, and the message boxes leave room for their caption.

#include "ui/QtDialogs.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

namespace qxt::test {
namespace {

// Runs `act` on the modal dialog once it is open, from the event loop that
// the dialog's exec() runs.
template <class Dialog> void whenOpen(std::function<void(Dialog&)> act)
{
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        if (auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            act(*dialog);
        }
    });
    timer->start();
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
    whenOpen<QFileDialog>([&](QFileDialog& dialog) {
        firstStart = dialog.directory().absolutePath();
        dialog.selectFile(file);
        // Public as a QDialog, and still the file dialog's own.
        static_cast<QDialog&>(dialog).accept();
    });
    ASSERT_EQ(canonical(dialogs.openFile(nullptr, filters)), canonical(file));
    EXPECT_EQ(canonical(firstStart), canonical(home.filePath(QStringLiteral("Downloads"))));

    QString secondStart;
    whenOpen<QFileDialog>([&](QFileDialog& dialog) {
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
    whenOpen<QMessageBox>([&](QMessageBox& box) {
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
