#pragma once

#include "ui/Dialogs.h"

namespace qxt {

class QtDialogs : public Dialogs
{
public:
    void message(QWidget* parent, const QString& text) override;
    void notice(QWidget* parent, const QString& text) override;
    void error(QWidget* parent, const QString& text) override;
    void ask(QWidget* parent, const QString& text, std::function<void(bool)> answer) override;
    // Starts in startFolder(): an installed program's own folder holds no firmware.
    QString openFile(QWidget* parent, const QStringList& filters) override;
    // The open-file dialog, starting on `start` when one is given: a file is
    // selected in its folder, a folder is opened.
    static QString runOpenFileDialog(QWidget* parent, const QStringList& filters,
                                     const QString& start = {});
    // The folder of the last file chosen in this run, else the user's
    // download folder when there is one, else the home folder.
    static QString startFolder(const QString& lastFolder);
    bool openUrl(const QUrl& url) override;

private:
    QString m_lastFolder;
};

} // namespace qxt
