#include "ui/QtDialogs.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QScreen>

#include <memory>

namespace qxt {

namespace {
// Centred on the screen rather than on the parent, like the rest of the tool.
// A message box fixes its size only as it is shown, so it is placed then.
class CentredMessageBox : public QMessageBox
{
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent* event) override
    {
        QMessageBox::showEvent(event);
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame = frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
    }
};

QMessageBox* makeBox(QWidget* parent, QMessageBox::Icon icon, const QString& text,
                     QMessageBox::StandardButtons buttons)
{
    auto* box = new CentredMessageBox(icon, QApplication::applicationName(), text, buttons, parent);
    box->setAttribute(Qt::WA_DeleteOnClose, false);
    return box;
}
} // namespace

void QtDialogs::message(QWidget* parent, const QString& text)
{
    std::unique_ptr<QMessageBox> box(makeBox(parent, QMessageBox::NoIcon, text, QMessageBox::Ok));
    box->exec();
}

void QtDialogs::error(QWidget* parent, const QString& text)
{
    std::unique_ptr<QMessageBox> box(
        makeBox(parent, QMessageBox::Critical, text + QLatin1Char('.'), QMessageBox::Ok));
    box->exec();
}

void QtDialogs::ask(QWidget* parent, const QString& text, std::function<void(bool)> answer)
{
    // Opened, not executed: a nested exec() would hold whatever called us
    // (a pause between two data reports) until the user has read the box.
    QMessageBox* box =
        makeBox(parent, QMessageBox::Question, text, QMessageBox::Yes | QMessageBox::No);
    box->setDefaultButton(QMessageBox::No);
    box->setAttribute(Qt::WA_DeleteOnClose, true);
    // The box is the context: gone with its parent, it answers nothing.
    QObject::connect(box, &QMessageBox::finished, box, [box, answer = std::move(answer)](int) {
        const bool yes = box->clickedButton() == box->button(QMessageBox::Yes);
        answer(yes);
    });
    box->open();
}

QString QtDialogs::openFile(QWidget* parent, const QStringList& filters)
{
    return runOpenFileDialog(parent, filters);
}

QString QtDialogs::runOpenFileDialog(QWidget* parent, const QStringList& filters,
                                     const QString& startFile)
{
    QFileDialog dialog(parent);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(filters);
    if (!filters.isEmpty())
        dialog.selectNameFilter(filters.front());
    dialog.setOption(QFileDialog::ReadOnly, false);
    if (!startFile.isEmpty()) {
        dialog.setDirectory(QFileInfo(startFile).absolutePath());
        dialog.selectFile(startFile);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().front();
}

void QtDialogs::openUrl(const QUrl& url)
{
    // A failing browser start shows nothing, as the links always did.
    QDesktopServices::openUrl(url);
}

} // namespace qxt
