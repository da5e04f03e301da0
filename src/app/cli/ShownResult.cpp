/*
 * Turns what a controller session ended in into an exit status, a message and, for a refusal, a
 * key for scripts. shownResult() copies the session's fields, asks words() for status and message,
 * and then adjusts them for a reason already told and for a dump that could not be written.
 * words() chooses by outcome and leaves refusals, stops, finished jobs and the remaining outcomes
 * to helpers of their own. outcomeName() reads the result after those adjustments.
 */
#include "app/cli/ShownResult.h"

#include "app/cli/CliTexts.h"
#include "common/FileName.h"

#include <QDir>

namespace qxt::cli {

namespace {

// Status and message travel as a pair, so that each case decides both in one place.
struct Words
{
    ExitStatus status;
    QString message;
};

// Empty without an identity; the version messages then get an empty text in its place.
QString versionOf(const std::optional<DeviceIdentity>& device)
{
    return device ? hex4(static_cast<std::uint32_t>(displayedVersion(*device))) : QString();
}

// Scripts compare these keys, so they stay independent of the message texts. The switch has no
// default, which lets -Wswitch point at a new enumerator; FileTooLarge leaves by break so that the
// function ends in a return.
const char* refusalKey(FlashRefusal refusal)
{
    switch (refusal) {
    case FlashRefusal::PleaseLoadFile:
        return "no-file";
    case FlashRefusal::NoCorrectDevice:
        return "no-controller";
    case FlashRefusal::FileDoesNotMatchController:
        return "other-product";
    case FlashRefusal::FileDoesNotMatchHardware:
        return "other-hardware";
    case FlashRefusal::FileEmpty:
        return "empty";
    case FlashRefusal::SameVersion:
        return "same-version";
    case FlashRefusal::OlderVersion:
        return "older-version";
    case FlashRefusal::FileTooLarge:
        break;
    }
    return "too-large";
}

Words refusalWords(const SessionResult& result)
{
    // A result without a refusal gets the message for a file that is too large, while
    // shownResult() leaves refusalKey empty.
    const FlashRefusal refusal = result.refusal.value_or(FlashRefusal::FileTooLarge);
    const QString fileVersion = result.fileIdentity ? result.fileIdentity->VersionText : QString();
    switch (refusal) {
    case FlashRefusal::PleaseLoadFile:
        // Two refusals do not end in FileRefused: this one is a usage error, and NoCorrectDevice
        // shares its status and message with SessionOutcome::NoController.
        return {ExitStatus::UsageError, texts::PleaseLoadFile};
    case FlashRefusal::NoCorrectDevice:
        return {ExitStatus::NoController, texts::NoCorrectDevice};
    case FlashRefusal::FileDoesNotMatchController:
        return {ExitStatus::FileRefused, texts::FileDoesNotMatchController};
    case FlashRefusal::FileDoesNotMatchHardware:
        return {ExitStatus::FileRefused, texts::FileDoesNotMatchHardware};
    case FlashRefusal::FileEmpty:
        return {ExitStatus::FileRefused, texts::FileEmpty};
    case FlashRefusal::SameVersion:
        return {ExitStatus::FileRefused, texts::sameVersion(versionOf(result.identity))};
    case FlashRefusal::OlderVersion:
        return {ExitStatus::FileRefused,
                texts::olderVersion(fileVersion, versionOf(result.identity))};
    case FlashRefusal::FileTooLarge:
        break;
    }
    return {ExitStatus::FileRefused, texts::FileTooLarge};
}

QString stoppedWords(const SessionResult& result, const SessionJob& job)
{
    // Without the name of a signal the stop counts as the user's. With one, the words depend on
    // whether the job was a flash.
    if (result.stopSignal.isEmpty())
        return texts::StoppedByUser;
    return job.kind == SessionJob::Kind::Flash ? texts::notFlashed(result.stopSignal)
                                               : texts::stoppedBy(result.stopSignal);
}

QString doneWords(const SessionResult& result, const SessionJob& job)
{
    // Tested before the kind of job, so that a repair is told as a repair and not in the job's
    // usual words.
    if (result.repairedFrom)
        return texts::repaired(*result.repairedFrom);
    switch (job.kind) {
    case SessionJob::Kind::Flash:
        return texts::WriteComplete;
    case SessionJob::Kind::Backup:
        return texts::BackupWritten;
    case SessionJob::Kind::Verify:
        return texts::ContentEqual;
    // An identify job has no closing words, so its message is empty, and a dump failure added by
    // shownResult() stands alone.
    case SessionJob::Kind::Identify:
        break;
    }
    return {};
}

// What only a backup or a verify ends in.
Words readWords(const SessionResult& result, const SessionJob& job)
{
    switch (result.outcome) {
    case SessionOutcome::ContentDiffers:
        return {ExitStatus::VerifyFailed, texts::contentDiffers(result.firstDifference)};
    case SessionOutcome::ReadsDiffer:
        return {ExitStatus::VerifyFailed, texts::backupReadsDiffer(result.firstDifference)};
    case SessionOutcome::SurplusReplies:
        return {ExitStatus::VerifyFailed, texts::BackupSurplusReplies};
    default:
        break;
    }
    // Reached by BackupNotWritten, but also by an outcome that neither words() nor this switch
    // lists. A new outcome therefore needs its own case, or it is told as a backup file that could
    // not be created.
    return {ExitStatus::FileNotWritten,
            texts::cannotCreateFile(printableName(job.backupPath), result.reason)};
}

Words words(const SessionResult& result, const SessionJob& job)
{
    const bool flash = job.kind == SessionJob::Kind::Flash;
    switch (result.outcome) {
    case SessionOutcome::Done:
        return {ExitStatus::Succeeded, doneWords(result, job)};
    case SessionOutcome::UpToDate:
        return {ExitStatus::Succeeded, texts::UpToDate};
    case SessionOutcome::VersionUnread:
        // The message differs from that of a plain success, the exit status does not.
        return {ExitStatus::Succeeded, texts::StatusWrittenVersionUnread};
    case SessionOutcome::Refused:
        return refusalWords(result);
    case SessionOutcome::FileUnreadable:
        // The reason is the whole message here, so shownResult() clears `reason` afterwards;
        // text() would otherwise tell it twice, as "X. (X)".
        return {ExitStatus::UsageError, result.reason + QLatin1Char('.')};
    case SessionOutcome::CannotOpen:
        return {ExitStatus::CannotOpen, texts::VerdictCannotOpenDevice};
    case SessionOutcome::NoController:
        return {ExitStatus::NoController, texts::NoCorrectDevice};
    case SessionOutcome::NoResponse:
        return {ExitStatus::NoResponse, texts::DeviceNotResponding};
    case SessionOutcome::Disconnected:
        return {ExitStatus::Disconnected,
                flash ? texts::DeviceDisconnectedFlashIncomplete : texts::DeviceDisconnected};
    case SessionOutcome::VerifyFailed:
        return {ExitStatus::VerifyFailed, texts::VerifyFailedFlashAgain};
    case SessionOutcome::RepliesLost:
        // The controller did answer; what it sent could not be verified.
        return {ExitStatus::VerifyFailed, texts::RepliesLost};
    case SessionOutcome::DumpUnwritable:
        // Left empty because shownResult() adds the words for a dump, taken from dumpNotWritten.
        return {ExitStatus::FileNotWritten, {}};
    case SessionOutcome::Stopped:
        return {ExitStatus::Stopped, stoppedWords(result, job)};
    default:
        break;
    }
    return readWords(result, job);
}

} // namespace

QString ShownResult::outcomeName() const
{
    // This test goes by the outcome alone, while "repaired" also needs the status Succeeded: a
    // repair whose status was changed by a dump that could not be written is named by that status.
    if (outcome == SessionOutcome::UpToDate)
        return QStringLiteral("up-to-date");
    if (status == ExitStatus::Succeeded && repairedFrom)
        return QStringLiteral("repaired");
    return statusName(status);
}

ShownResult shownResult(const SessionResult& result, const SessionJob& job)
{
    ShownResult shown;
    // Assigns only the base part, which takes over the session's fields in one go. The cast is
    // needed because a SessionResult does not convert to a ShownResult.
    static_cast<SessionResult&>(shown) = result;
    const Words told = words(result, job);
    shown.status = told.status;
    shown.message = told.message;
    if (result.outcome == SessionOutcome::Refused && result.refusal)
        shown.refusalKey = QString::fromLatin1(refusalKey(*result.refusal));
    // Told in the message, not behind it.
    if (result.outcome == SessionOutcome::FileUnreadable ||
        result.outcome == SessionOutcome::BackupNotWritten)
        shown.reason.clear();
    if (const std::optional<DumpResult>& dump = result.dumpNotWritten) {
        const QString why = dump->isTheFirmware ? texts::DumpIsTheFirmware : dump->reason;
        const QString text = texts::cannotCreateFile(printableName(job.dumpPath), why);
        // With a message "A." and a dump text "B" this gives "A. B"; an empty message adds no
        // leading space.
        shown.message = shown.message.isEmpty() ? text : shown.message + QLatin1Char(' ') + text;
        // Combined by worst() and not simply overwritten, since the session may have ended in a
        // failure of its own before.
        shown.status = worst(shown.status, ExitStatus::FileNotWritten);
    }
    return shown;
}

} // namespace qxt::cli
