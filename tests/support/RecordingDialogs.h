#pragma once

#include "ui/Dialogs.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace qxt::test {

// Answers the windows' dialogs without blocking, and remembers what was asked.
// onMessage runs inside the "modal" box, where events may be processed just
// as a real modal box would.
class RecordingDialogs : public Dialogs
{
public:
    void message(QWidget*, const QString& text) override
    {
        messages.push_back(text);
        if (onMessage)
            onMessage(text);
    }
    void error(QWidget*, const QString& text) override { errors.push_back(text); }
    // Answered at once when questionAnswer holds a value; otherwise the
    // question stays open until answerQuestion().
    void ask(QWidget*, const QString& text, std::function<void(bool)> answer) override
    {
        questions.push_back(text);
        if (questionAnswer) {
            answer(*questionAnswer);
            return;
        }
        pendingAnswer = std::move(answer);
    }
    bool questionOpen() const { return static_cast<bool>(pendingAnswer); }
    void answerQuestion(bool yes)
    {
        auto answer = std::move(pendingAnswer);
        pendingAnswer = nullptr;
        if (answer)
            answer(yes);
    }
    QString openFile(QWidget*, const QStringList& filters) override
    {
        fileFilters = filters;
        if (chosenFiles.empty())
            return {};
        QString path = chosenFiles.front();
        chosenFiles.pop_front();
        return path;
    }
    void openUrl(const QUrl& url) override { openedUrls.push_back(url); }

    std::vector<QString> messages;
    std::vector<QString> errors;
    std::vector<QString> questions;
    std::vector<QUrl> openedUrls;
    QStringList fileFilters;
    std::deque<QString> chosenFiles; // answers of the open-file dialog, in order; empty = cancel
    std::optional<bool> questionAnswer = true;
    std::function<void(bool)> pendingAnswer;
    std::function<void(const QString&)> onMessage;
};

} // namespace qxt::test
