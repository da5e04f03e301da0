#pragma once

#include "ui/Dialogs.h"

#include <QCoreApplication>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace qxt::test {

// Answers the windows' dialogs without blocking, and remembers what was asked.
// A message or error box runs the events that are pending while it is "open",
// as a real modal box does, so that every window test meets the handlers that
// users meet running inside one; onMessage (onError for an error box), when
// set, runs there instead and may process events as it likes.
class RecordingDialogs : public Dialogs
{
public:
    void message(QWidget*, const QString& text) override
    {
        messages.push_back(text);
        if (onMessage)
            onMessage(text);
        else
            runEventsWhileOpen();
    }
    // Recorded with the messages, as the user reads it among them; it runs
    // no events, as it returns at once.
    void notice(QWidget*, const QString& text) override
    {
        messages.push_back(text);
        notices.push_back(text);
        if (onMessage)
            onMessage(text);
    }
    void error(QWidget*, const QString& text) override
    {
        errors.push_back(text);
        if (onError)
            onError(text);
        else
            runEventsWhileOpen();
    }
    // Answered at once when questionAnswer holds a value; otherwise the
    // question stays open until answerQuestion(). As the real box does, it
    // goes with its parent and answers nothing then.
    void ask(QWidget* parent, const QString& text, std::function<void(bool)> answer) override
    {
        questions.push_back(text);
        if (onQuestion)
            onQuestion(text);
        if (questionAnswer) {
            answer(*questionAnswer);
            return;
        }
        questionParent = parent;
        questionHasParent = parent != nullptr;
        pendingAnswer = std::move(answer);
    }
    bool questionOpen() const
    {
        return pendingAnswer && (!questionHasParent || !questionParent.isNull());
    }
    void answerQuestion(bool yes)
    {
        const bool open = questionOpen();
        auto answer = std::move(pendingAnswer);
        pendingAnswer = nullptr;
        if (open)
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
    bool openUrl(const QUrl& url) override
    {
        openedUrls.push_back(url);
        return urlsOpen;
    }

    std::vector<QString> messages;
    std::vector<QString> notices; // those of messages that did not wait for their OK
    std::vector<QString> errors;
    std::vector<QString> questions;
    std::vector<QUrl> openedUrls;
    QStringList fileFilters;
    std::deque<QString> chosenFiles; // answers of the open-file dialog, in order; empty = cancel
    bool urlsOpen = true;            // false: the desktop has nothing to open an address with
    std::optional<bool> questionAnswer = true;
    std::function<void(bool)> pendingAnswer;
    QPointer<QWidget> questionParent;
    bool questionHasParent = false;
    std::function<void(const QString&)> onMessage;
    // Runs as a question opens, before it is answered.
    std::function<void(const QString&)> onQuestion;
    std::function<void(const QString&)> onError;
    // Off for a test that needs a box to run nothing.
    bool eventsWhileOpen = true;

private:
    void runEventsWhileOpen()
    {
        if (eventsWhileOpen)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
};

} // namespace qxt::test
