#include "ui/QtDialogs.h"

#include "ui/Centring.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QStandardPaths>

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
        centreOnScreen(*this);
    }
};

// A box as narrow as "写入完成" gets its caption cut to "…" by the window
// manager. QMessageBox fixes its own size from its layout, so the width goes
// in as a spacer: the caption at twice the box's font (title bars use larger,
// bold ones), plus the window icon and the close box.
void makeRoomForCaption(QMessageBox& box)
{
    constexpr int IconAndCloseBox = 96;
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid)
        return;
    const int width =
        2 * QFontMetrics(box.font()).horizontalAdvance(box.windowTitle()) + IconAndCloseBox;
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

QMessageBox* makeBox(QWidget* parent, QMessageBox::Icon icon, const QString& text,
                     QMessageBox::StandardButtons buttons)
{
    auto* box = new CentredMessageBox(icon, QApplication::applicationName(), text, buttons, parent);
    box->setAttribute(Qt::WA_DeleteOnClose, false);
    makeRoomForCaption(*box);
    return box;
}
} // namespace

void QtDialogs::message(QWidget* parent, const QString& text)
{
    std::unique_ptr<QMessageBox> box(makeBox(parent, QMessageBox::NoIcon, text, QMessageBox::Ok));
    box->exec();
}

void QtDialogs::notice(QWidget* parent, const QString& text)
{
    QMessageBox* box = makeBox(parent, QMessageBox::NoIcon, text, QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose, true);
    box->open();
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
    // (a flash's wait for the write's news, or its pause before the
    // acknowledgement) until the user has read the box.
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
    const QString path = runOpenFileDialog(parent, filters, startFolder(m_lastFolder));
    if (!path.isEmpty())
        m_lastFolder = QFileInfo(path).absolutePath();
    return path;
}

QString QtDialogs::startFolder(const QString& lastFolder)
{
    if (!lastFolder.isEmpty() && QFileInfo(lastFolder).isDir())
        return lastFolder;
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (!downloads.isEmpty() && QFileInfo(downloads).isDir())
        return downloads;
    return QDir::homePath();
}

QString QtDialogs::runOpenFileDialog(QWidget* parent, const QStringList& filters,
                                     const QString& start)
{
    QFileDialog dialog(parent);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(filters);
    if (!filters.isEmpty())
        dialog.selectNameFilter(filters.front());
    dialog.setOption(QFileDialog::ReadOnly, false);
    const QFileInfo startInfo(start);
    if (!start.isEmpty() && startInfo.isDir()) {
        dialog.setDirectory(startInfo.absoluteFilePath());
    } else if (!start.isEmpty()) {
        dialog.setDirectory(startInfo.absolutePath());
        dialog.selectFile(start);
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().front();
}

bool QtDialogs::openUrl(const QUrl& url)
{
    // False without xdg-open and without a browser Qt knows by name; a browser
    // that starts and then fails is not seen here.
    return QDesktopServices::openUrl(url);
}

} // namespace qxt
