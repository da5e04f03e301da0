#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

class QWidget;

namespace qxt {

// Everything the windows ask of the desktop: modal boxes, the open-file
// dialog and the browser. Tests answer these instead of blocking on a modal
// box; the real ones are in QtDialogs.
class Dialogs
{
public:
    virtual ~Dialogs() = default;

    // Modal message box: captioned with the application title, no icon, OK.
    virtual void message(QWidget* parent, const QString& text) = 0;
    // The same box, shown without waiting for its OK: it returns at once, and
    // the box stays modal over `parent` until it is closed. For what the user
    // meets while a flash runs: a box that waited would hold the flash's wait
    // it opened inside until it was read.
    virtual void notice(QWidget* parent, const QString& text) = 0;
    // The standard error box: same caption, an error icon, the text with a full stop.
    virtual void error(QWidget* parent, const QString& text) = 0;
    // A Yes/No question that does not block: it returns at once, and `answer`
    // runs later, from the event loop, with true for Yes. Whatever waits on the
    // event loop meanwhile (a flash's waits) goes on at its own pace. No
    // answer comes once `parent` is gone.
    virtual void ask(QWidget* parent, const QString& text, std::function<void(bool)> answer) = 0;
    // The open-file dialog; an empty result means cancelled.
    virtual QString openFile(QWidget* parent, const QStringList& filters) = 0;
    // Asks the desktop to open an address in the user's browser; false when
    // the desktop has nothing to open it with.
    virtual bool openUrl(const QUrl& url) = 0;
};

} // namespace qxt
