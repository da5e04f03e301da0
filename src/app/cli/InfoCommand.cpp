/*
 * Describes a firmware file and predicts, without writing, what a flash would do with it on each
 * connected controller. The file is judged first, then the controllers are identified, and the
 * report is built from those two results held by the CommandRun. The prediction goes through the
 * same refusal check and message code that flash results use, with nothing sent to the controller
 * for it. The exit status is worked out separately from the printed report, by raising the worst
 * identification status where the file itself would be refused.
 */
#include "app/cli/InfoCommand.h"

#include "app/cli/CliJson.h"
#include "app/cli/CliTexts.h"
#include "app/cli/CommandRun.h"
#include "common/FileName.h"
#include "common/HexText.h"
#include "image/ImageLayout.h"
#include "image/Verdict.h"

#include <QJsonObject>

#include <algorithm>

namespace qxt::cli {

namespace {

// Prints the file's part of the report, one JSON object or one of three text forms: size only,
// size and checksum, or both with the identity.
void reportInfoFile(CommandRun& run)
{
    const CommandLine& line = run.line();
    Console& console = run.console();
    // A file too short for the identity bytes has none, and fits nothing.
    const JudgedFirmware& firmware = run.firmware();
    const ImageLoad& load = firmware.load;
    const qint64 fileSize = firmware.file.size;
    // The default identity only keeps `file` valid to name; its fields are read solely in branches
    // where load.identity is set.
    const FileIdentity file = load.identity.value_or(FileIdentity{});
    // A negative size marks a file known only to exceed MaxLoadSize, so the text gives that limit
    // and the JSON a null.
    const QString size = fileSize < 0
                             ? QStringLiteral("more than %1 bytes").arg(ImageLayout::MaxLoadSize)
                             : QStringLiteral("%1 bytes").arg(fileSize);
    // A file larger than a load takes was never loaded: it has no checksum
    // and no identity to tell.
    const bool loaded = !firmware.file.tooLong;
    if (line.json) {
        QJsonObject object{{QStringLiteral("file"), line.file},
                           {QStringLiteral("size"),
                            fileSize < 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(fileSize)}};
        if (loaded)
            object.insert(QStringLiteral("checksum"), hex4(load.checksum));
        // Without an identity these keys are left out, not set to null, so a reader of the JSON
        // has to test for their presence.
        if (load.identity) {
            object.insert(QStringLiteral("vendor"),
                          hex4(static_cast<std::uint32_t>(file.VendorID)));
            object.insert(QStringLiteral("product"),
                          hex4(static_cast<std::uint32_t>(file.ProductID)));
            object.insert(QStringLiteral("version"), file.VersionText);
            object.insert(QStringLiteral("hardware_revision"),
                          hex2(static_cast<std::uint32_t>(file.HardwareRevision)));
        }
        console.out(jsonLine(object));
    } else if (!loaded) {
        console.out(QStringLiteral("%1  %2\n").arg(printableName(line.file), size));
    } else if (!load.identity) {
        console.out(QStringLiteral("%1  %2  checksum %3\n  no identity block\n")
                        .arg(printableName(line.file), size, hex4(load.checksum)));
    } else {
        console.out(QStringLiteral("%1  %2  checksum %3\n  vendor %4  product %5  version "
                                   "%6  hardware revision %7\n")
                        .arg(printableName(line.file), size, hex4(load.checksum),
                             hex4(static_cast<std::uint32_t>(file.VendorID)),
                             hex4(static_cast<std::uint32_t>(file.ProductID)), file.VersionText,
                             hex2(static_cast<std::uint32_t>(file.HardwareRevision))));
    }
    // The status refuse returns is dropped on purpose of flow: the controllers are still reported
    // afterwards, and infoStatus brings FileRefused into the exit status.
    if (firmware.tooLarge())
        run.refuse(ExitStatus::FileRefused, texts::FileTooLarge,
                   {{QStringLiteral("file"), line.file}});
}

// Whether the file is made for the controller of `result`.
bool fits(const CommandRun& run, const ShownResult& result)
{
    // The size and the identification are tested first, so firmwareVerdict is asked only about a
    // controller that gave an identity.
    return !run.firmware().tooLarge() && result.status == ExitStatus::Succeeded &&
           result.identity &&
           firmwareVerdict(true, true, result.identity, run.firmware().load.identity) ==
               Verdict::Fits;
}

// What `flash FILE` would do with the controller of `result`, as flash
// judges it: write, refuse (and why), or read its content first, since the
// version it shows says nothing of whether it holds the whole file.
struct DryRun
{
    // These three words go into the JSON as they are, under "flash".
    QString what; // "write", "refuse" or "read-first"
    // Stays empty unless flashRefusal gave the reason; reportInfo then leaves the "refusal" key
    // out.
    QString refusalKey;
    QString message;
};

DryRun dryRun(const CommandRun& run, const ShownResult& identified)
{
    // A controller that could not be identified cannot be compared with the file, so its own
    // failure message becomes the reason.
    if (identified.status != ExitStatus::Succeeded || !identified.identity)
        return {QStringLiteral("refuse"), {}, identified.message};
    const JudgedFirmware& firmware = run.firmware();
    FlashCheck check;
    check.pathGiven = true;
    check.deviceConnected = true;
    check.device = identified.identity;
    check.image =
        FlashCheck::Image{firmware.file.size, firmware.load.identity, firmware.file.tooLong};
    // Both guards on is what flash uses when neither --reinstall nor --allow-older is given.
    check.versionGuard = VersionGuard{true, true};
    const std::optional<FlashRefusal> refusal = flashRefusal(check);
    if (!refusal)
        return {QStringLiteral("write"), {}, texts::DryRunWrites};
    // Equal versions are not final: flash reads the content, then skips the write if it is equal
    // and writes if it differs. This case must be caught before the general refusal below.
    if (*refusal == FlashRefusal::SameVersion)
        return {QStringLiteral("read-first"), {}, texts::DryRunReadsFirst};
    // Builds the result a refused flash job would end with and passes it through shownResult, so
    // key and message come from the code that words real results.
    SessionResult refused{SessionOutcome::Refused};
    refused.refusal = refusal;
    refused.identity = identified.identity;
    refused.fileIdentity = firmware.load.identity;
    SessionJob flash;
    flash.kind = SessionJob::Kind::Flash;
    const ShownResult shown = shownResult(refused, flash);
    return {QStringLiteral("refuse"), shown.refusalKey, shown.message};
}

void reportInfo(CommandRun& run)
{
    const CommandLine& line = run.line();
    Console& console = run.console();
    const std::vector<HidDeviceInfo>& targets = run.targets();
    const std::vector<std::optional<ShownResult>>& results = run.results();
    reportInfoFile(run);
    for (std::size_t index = 0; index < targets.size(); ++index) {
        const ControllerName name = ControllerName::of(targets[index]);
        // Results match targets by index and are dereferenced without a test, so identifyTargets
        // must have filled every entry before this runs.
        const ShownResult& result = *results[index];
        QString verdict = result.message;
        // Only an identified controller is judged against the file; otherwise the verdict remains
        // the message of what went wrong.
        if (result.status == ExitStatus::Succeeded && result.identity)
            verdict = fits(run, result)           ? texts::VerdictFlashable
                      : run.firmware().tooLarge() ? texts::FileTooLarge
                                                  : texts::VerdictMismatch;
        const DryRun flash = dryRun(run, result);
        if (!line.json) {
            console.out(
                QStringLiteral("%1  %2  (flash: %3)\n").arg(name.label(), verdict, flash.message));
            continue;
        }
        // "fits" and "flash" answer different questions: an older file made for this controller
        // has fits true and flash "refuse", because fits leaves versions to the guards.
        QJsonObject object{{QStringLiteral("verdict"), verdict},
                           {QStringLiteral("fits"), fits(run, result)},
                           {QStringLiteral("status"), code(result.status)},
                           {QStringLiteral("flash"), flash.what},
                           {QStringLiteral("flash_message"), flash.message}};
        if (!flash.refusalKey.isEmpty())
            object.insert(QStringLiteral("refusal"), flash.refusalKey);
        if (result.status == ExitStatus::Succeeded && result.identity)
            insertIdentity(object, *result.identity);
        name.insertInto(object);
        console.out(jsonLine(object));
    }
    if (!targets.empty())
        return;
    if (line.json)
        console.out(
            jsonLine(errorObject(ExitStatus::NoController, texts::VerdictDeviceNotPlugged)));
    else
        console.out(texts::VerdictDeviceNotPlugged + QLatin1Char('\n'));
}

// Starts from the worst identification status and only raises it, except that an empty target list
// sets NoController outright. With no controller and a file too large, 3 is raised to 5,
// FileRefused.
ExitStatus infoStatus(const CommandRun& run, ExitStatus status)
{
    const std::vector<HidDeviceInfo>& targets = run.targets();
    const std::vector<std::optional<ShownResult>>& results = run.results();
    if (targets.empty())
        status = ExitStatus::NoController;
    // As a flash would: a file made for none of the controllers there is refused.
    const bool fitsOne = std::any_of(results.begin(), results.end(), [&run](const auto& result) {
        return result && fits(run, *result);
    });
    // One fitting controller is enough to skip this. If none fits, a status of 0 becomes 5, while
    // NoResponse (7) stays, being the larger.
    if (!targets.empty() && !fitsOne)
        status = worst(status, ExitStatus::FileRefused);
    if (run.firmware().tooLarge())
        status = worst(status, ExitStatus::FileRefused);
    return status;
}

} // namespace

QStringList InfoCommand::summary() const
{
    return {QStringLiteral("the file's checksum and identity, and for each connected"),
            QStringLiteral("controller whether the file fits it and what 'flash'"),
            QStringLiteral("would do: write it, refuse it (and why), or read the"),
            QStringLiteral("controller's content first. Nothing is written")};
}

int InfoCommand::run(CommandRun& run) const
{
    if (const std::optional<int> refused = run.judgeFile())
        return *refused;
    // The file is worth describing without a controller too.
    if (const std::optional<int> refused = run.chooseTargets(CommandRun::Targets::EveryEvenNone))
        return *refused;
    // Fills the results that worstStatus, reportInfo and infoStatus all read, so it has to run
    // before them.
    run.identifyTargets();
    const ExitStatus status = run.worstStatus();
    reportInfo(run);
    return code(infoStatus(run, status));
}

} // namespace qxt::cli
