#pragma once

#include "app/cli/ExitStatus.h"
#include "flashing/ControllerSession.h"

#include <QString>

namespace qxt::cli {

// A session's result as the command line tells it: its exit status, its
// message in the tool's words and, for a refusal of the flash core, the
// refusal's key for scripts ("same-version").
struct ShownResult : SessionResult
{
    ShownResult() = default;
    ShownResult(ExitStatus status, QString message) : status(status), message(std::move(message)) {}

    ExitStatus status = ExitStatus::Succeeded;
    QString message;
    QString refusalKey;

    // The outcome as JSON names it: the status's name, unless the content
    // decided ("up-to-date", "repaired").
    QString outcomeName() const;

    // The message, with the reason behind it where there is one.
    QString text() const
    {
        return reason.isEmpty() ? message : QStringLiteral("%1 (%2)").arg(message, reason);
    }
};

// `job` is what the session was asked to do.
ShownResult shownResult(const SessionResult& result, const SessionJob& job);

} // namespace qxt::cli
