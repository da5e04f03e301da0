#pragma once

#include "support/EventWait.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <functional>
#include <source_location>
#include <string>
#include <utility>

namespace qxt::test {

// Acts on a modal dialog from inside the event loop that its exec() runs,
// and makes sure that loop ends. A dialog that has not closed once the
// patience is over, because the action could not take (a file dialog whose
// name field kept the focus and so ignored the file), is rejected and the test
// fails, naming what it waited for; so is any other modal dialog standing in
// the way of one that never opened. A driver that goes out of scope without
// having acted fails the test too.
//
// One per dialog: create it before the call that runs the dialog.
template <class Dialog> class ModalDialogDriver
{
public:
    // `which` picks the dialog among several open ones; without it, any of
    // the type will do.
    ModalDialogDriver(std::string what, std::function<void(Dialog&)> act,
                      std::function<bool(const Dialog&)> which = {},
                      std::source_location where = std::source_location::current())
        : m_what(std::move(what)), m_act(std::move(act)), m_which(std::move(which)), m_where(where),
          m_deadline(kPatience)
    {
        m_poll.setInterval(5);
        QObject::connect(&m_poll, &QTimer::timeout, [this] { poll(); });
        m_poll.start();
    }
    ModalDialogDriver(const ModalDialogDriver&) = delete;
    ModalDialogDriver& operator=(const ModalDialogDriver&) = delete;
    ~ModalDialogDriver()
    {
        m_poll.stop();
        if (m_state == State::Waiting)
            failure("the dialog never opened");
        else if (m_state == State::Acted && m_dialog && m_dialog->isVisible())
            giveUp("the dialog is still open after the action");
    }

private:
    enum class State
    {
        Waiting,
        Acted,
        Closed,
        GaveUp
    };

    Dialog* openDialog() const
    {
        const auto wanted = [this](Dialog* dialog) {
            return dialog && dialog->isVisible() && (!m_which || m_which(*dialog));
        };
        if (auto* modal = qobject_cast<Dialog*>(QApplication::activeModalWidget()); wanted(modal))
            return modal;
        // A window-modal box opened with open() need not be the active one.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<Dialog*>(widget); wanted(dialog))
                return dialog;
        }
        return nullptr;
    }

    void poll()
    {
        switch (m_state) {
        case State::Waiting:
            if (Dialog* dialog = openDialog()) {
                m_dialog = dialog;
                m_state = State::Acted;
                const bool failedBefore = ::testing::Test::HasFatalFailure();
                m_act(*dialog);
                if (!failedBefore && ::testing::Test::HasFatalFailure() && m_dialog &&
                    m_dialog->isVisible())
                    giveUp("the action failed");
            } else if (m_deadline.hasExpired()) {
                // Whatever modal dialog holds the loop instead ends too.
                if (auto* other = QApplication::activeModalWidget()) {
                    failure(std::string("the dialog never opened; closed the ") +
                            other->metaObject()->className() + " open instead");
                    close(*other);
                } else {
                    failure("the dialog never opened");
                }
                m_state = State::GaveUp;
                m_poll.stop();
            }
            break;
        case State::Acted:
            if (!m_dialog || !m_dialog->isVisible()) {
                m_state = State::Closed;
                m_poll.stop();
            } else if (m_deadline.hasExpired()) {
                giveUp("the dialog is still open after the action");
            }
            break;
        case State::Closed:
        case State::GaveUp:
            m_poll.stop();
            break;
        }
    }

    void giveUp(const char* why)
    {
        failure(std::string(why) + "; rejected it");
        m_state = State::GaveUp;
        m_poll.stop();
        if (m_dialog)
            close(*m_dialog);
    }

    // Failures name the line that set the driver up, not this file.
    void failure(const std::string& why) const
    {
        ADD_FAILURE_AT(m_where.file_name(), static_cast<int>(m_where.line()))
            << m_what << ": " << why;
    }

    static void close(QWidget& widget)
    {
        if (auto* dialog = qobject_cast<QDialog*>(&widget))
            dialog->reject();
        else
            widget.close();
    }

    std::string m_what;
    std::function<void(Dialog&)> m_act;
    std::function<bool(const Dialog&)> m_which;
    std::source_location m_where;
    QDeadlineTimer m_deadline;
    QTimer m_poll;
    QPointer<Dialog> m_dialog;
    State m_state = State::Waiting;
};

} // namespace qxt::test
