#pragma once

#include "ui/Dialogs.h"

namespace qxt {

class QtDialogs : public Dialogs
{
public:
    void message(QWidget* parent, const QString& text) override;
    void error(QWidget* parent, const QString& text) override;
    void ask(QWidget* parent, const QString& text, std::function<void(bool)> answer) override;
    QString openFile(QWidget* parent, const QStringList& filters) override;
    // The open-file dialog, starting on `startFile` when one is given.
    static QString runOpenFileDialog(QWidget* parent, const QStringList& filters,
                                     const QString& startFile = {});
    void openUrl(const QUrl& url) override;
};

} // namespace qxt
