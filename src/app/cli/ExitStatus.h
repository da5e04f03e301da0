#pragma once

#include <QString>

namespace qxt::cli {

// The command line's exit statuses. Per controller, a larger value is a worse
// outcome: with several controllers the program exits with the largest. The
// order puts first what leaves a controller at risk (stopped or broken off
// half-written, written wrong) and last what leaves it as it was (refused,
// unopened, a file of ours not written).
enum class ExitStatus : int
{
    Succeeded = 0,
    UsageError = 2,     // unknown command or option, bad argument, unreadable file
    NoController = 3,   // none connected, or not the one asked for
    FileNotWritten = 4, // the read-back dump or the backup could not be written
    FileRefused = 5,    // too large, or not for this controller (without --force)
    CannotOpen = 6,     // the controller's device node could not be opened
    NoResponse = 7,     // the controller stopped answering
    Disconnected = 8,   // unplugged before the flash was complete
    VerifyFailed = 9,   // the read-back differs from what was written
    // Stopped by a second Ctrl+C (128 + SIGINT, as shells do); or by SIGTERM
    // or SIGHUP before the flash began, or during a backup, neither of which
    // has written anything into the controller.
    Stopped = 130
};

inline int code(ExitStatus status)
{
    return static_cast<int>(status);
}

inline ExitStatus worst(ExitStatus a, ExitStatus b)
{
    return code(a) >= code(b) ? a : b;
}

// A short name for reports and JSON events.
inline QString statusName(ExitStatus status)
{
    switch (status) {
    case ExitStatus::Succeeded:
        return QStringLiteral("succeeded");
    case ExitStatus::UsageError:
        return QStringLiteral("usage-error");
    case ExitStatus::NoController:
        return QStringLiteral("no-controller");
    case ExitStatus::FileNotWritten:
        return QStringLiteral("file-not-written");
    case ExitStatus::FileRefused:
        return QStringLiteral("file-refused");
    case ExitStatus::CannotOpen:
        return QStringLiteral("cannot-open");
    case ExitStatus::NoResponse:
        return QStringLiteral("no-response");
    case ExitStatus::Disconnected:
        return QStringLiteral("disconnected");
    case ExitStatus::VerifyFailed:
        return QStringLiteral("verify-failed");
    case ExitStatus::Stopped:
        return QStringLiteral("stopped");
    }
    return QStringLiteral("unknown");
}

} // namespace qxt::cli
