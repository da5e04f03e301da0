// The real message boxes: caption, icon, text and buttons as the user sees
// them, and the question that does not block its caller.

#include "ui/QtDialogs.h"
#include "WindowTestSupport.h"
#include "support/ModalDialogDriver.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QScreen>

#include <functional>
#include <memory>
#include <vector>

namespace qxt::test {
namespace {

// The message box that is open now, if any.
QMessageBox* openBox()
{
    // Hidden boxes stay among the top-level widgets too, so visibility decides. With several boxes
    // open this returns whichever Qt lists first, so the tests keep to one at a time.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            return box;
    }
    return nullptr;
}

// Copied values rather than a pointer to the box, so they can still be compared once the box has
// closed.
struct Shown
{
    QString title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString text;
    QMessageBox::StandardButtons buttons;
    bool centred = false;
};

Shown inspect(const QMessageBox& box)
{
    const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
    // Centres are whole pixels, so a small rounding offset is allowed: one pixel off both ways
    // gives 1 + 1 = 2 and passes, two and one gives 3 and fails.
    return {box.windowTitle(), box.icon(), box.text(), box.standardButtons(),
            (box.frameGeometry().center() - screenCentre).manhattanLength() <= 2};
}

class QtDialogsTest : public ::testing::Test
{
protected:
    // Never shown, so the boxes' position is checked against the screen and not against their
    // parent.
    QWidget parent;
    QtDialogs dialogs;
};

TEST_F(QtDialogsTest, MessageAndErrorBoxesAreCaptionedWithTheApplicationTitle)
{
    struct Case
    {
        const char* what;
        std::function<void()> open;
        QMessageBox::Icon icon;
        QString text;
    };
    // The expected texts differ on purpose: a message appears as given, while an error gains a
    // full stop, so "/x/a.bin" is shown as "/x/a.bin.".
    const Case cases[] = {
        {"message", [&] { dialogs.message(&parent, QStringLiteral("写入完成")); },
         QMessageBox::NoIcon, QStringLiteral("写入完成")},
        {"error", [&] { dialogs.error(&parent, QStringLiteral("Cannot open file /x/a.bin")); },
         QMessageBox::Critical, QStringLiteral("Cannot open file /x/a.bin.")},
    };
    for (const Case& box : cases) {
        SCOPED_TRACE(box.what);
        Shown shown;
        // Has to exist before the box opens, because open() blocks and only this callback can
        // press OK.
        ModalDialogDriver<QMessageBox> press(std::string("the ") + box.what + " box, OK",
                                             [&](QMessageBox& open) {
                                                 shown = inspect(open);
                                                 open.button(QMessageBox::Ok)->click();
                                             });
        box.open(); // returns once the box has been closed
        EXPECT_EQ(shown.title, QStringLiteral("QXT_BT_ISP"));
        EXPECT_EQ(shown.icon, box.icon);
        EXPECT_EQ(shown.text, box.text);
        EXPECT_EQ(shown.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        EXPECT_TRUE(shown.centred);
        // Nothing may stay on screen, or the next case could inspect the wrong box.
        EXPECT_EQ(openBox(), nullptr);
    }
}

// The question returns at once; the answer comes from the event loop.
TEST_F(QtDialogsTest, QuestionReturnsAtOnceAndAnswersLater)
{
    for (const bool yes : {true, false}) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        // Empty means not answered yet, which a plain bool could not tell from No.
        std::optional<bool> answer;
        dialogs.ask(&parent, QStringLiteral("正在刷机，退出可能导致手柄无法使用。确定退出吗？"),
                    [&](bool given) { answer = given; });
        // No events have run since ask(), so an answer here would mean that it had waited or
        // called back directly.
        EXPECT_FALSE(answer.has_value());
        QMessageBox* box = openBox();
        ASSERT_NE(box, nullptr);
        const Shown shown = inspect(*box);
        EXPECT_EQ(shown.title, QStringLiteral("QXT_BT_ISP"));
        EXPECT_EQ(shown.icon, QMessageBox::Question);
        EXPECT_EQ(shown.text, QStringLiteral("正在刷机，退出可能导致手柄无法使用。确定退出吗？"));
        EXPECT_EQ(shown.buttons, QMessageBox::Yes | QMessageBox::No);
        // Enter pressed without thinking must keep the window open during a flash.
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
        EXPECT_TRUE(shown.centred);

        box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
        ASSERT_TRUE(waitFor([&] { return answer.has_value(); }));
        EXPECT_EQ(*answer, yes);
        // The box may go slightly after its answer arrives; waiting keeps the next round's
        // openBox() from finding this one.
        EXPECT_TRUE(waitFor([] { return openBox() == nullptr; }));
    }
}

TEST_F(QtDialogsTest, QuestionWhoseParentIsGoneAnswersNothing)
{
    // On the heap so that the test can destroy the parent while its question is still open.
    auto owner = std::make_unique<QWidget>();
    bool answered = false;
    dialogs.ask(owner.get(), QStringLiteral("正在刷机，退出可能导致手柄无法使用。确定退出吗？"),
                [&](bool) { answered = true; });
    ASSERT_NE(openBox(), nullptr);
    owner.reset();
    // Gives a late callback time to arrive; without this the check on `answered` could pass too
    // early.
    settle(20);
    EXPECT_EQ(openBox(), nullptr);
    EXPECT_FALSE(answered);
}

class OpenDialogTest : public WindowTest
{
};

// The window's filters in the real open-file dialog: "All File" lists every
// file, also one without a dot in its name, as firmware files often are.
TEST_F(OpenDialogTest, AllFileListsFilesWithoutADot)
{
    createWindow();
    // A folder of its own: folders are listed whatever the filter.
    QTemporaryDir files;
    ASSERT_TRUE(files.isValid());
    for (const char* name : {"image.bin", "firmware"}) {
        QFile file(files.filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // Taken from the window itself, so the test covers the filters that users get.
    const QStringList filters = window->OpenDialog1.filters;
    ASSERT_EQ(filters.size(), 2);

    std::vector<QStringList> listed; // in the order of the filters
    ModalDialogDriver<QFileDialog> list(
        "the open dialog, listing each filter's files", [&](QFileDialog& dialog) {
            for (const QString& filter : filters) {
                dialog.selectNameFilter(filter);
                // The name of the list inside Qt's own file dialog; a native dialog has no such
                // child.
                const auto* view = dialog.findChild<QAbstractItemView*>(QStringLiteral("listView"));
                ASSERT_NE(view, nullptr);
                // The dialog's model reads the folder on a thread of its own.
                ASSERT_TRUE(waitFor([&] { return view->model()->rowCount(view->rootIndex()) > 0; }))
                    << "the files under " << filter.toStdString();
                // One row is not proof of a full list: after the switch to the second filter,
                // image.bin from the first may already satisfy the wait before firmware appears.
                settle(100);
                QStringList names;
                for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row)
                    names << view->model()->index(row, 0, view->rootIndex()).data().toString();
                // Makes the comparison independent of the order in which the view sorts its rows.
                names.sort();
                listed.push_back(names);
            }
            dialog.reject();
        });
    // Blocks until the callback rejects the dialog, so `listed` is complete afterwards. The path
    // makes the dialog start in the temporary folder.
    QtDialogs::runOpenFileDialog(window.get(), filters,
                                 files.filePath(QStringLiteral("image.bin")));

    EXPECT_EQ(listed, (std::vector<QStringList>{
                          {QStringLiteral("image.bin")},
                          {QStringLiteral("firmware"), QStringLiteral("image.bin")}}));
}

} // namespace
} // namespace qxt::test
