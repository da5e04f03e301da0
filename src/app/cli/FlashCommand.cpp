/*
 * Turns the parsed flash options into one write job per chosen controller and starts the jobs
 * together. Parsing fills the CommandLine and rejects options that contradict each other; running
 * then judges the file, picks the targets and checks the dump folder, in that order. A step that
 * refuses returns its exit status at once, so no job exists until all of these checks have passed.
 */
#include "app/cli/FlashCommand.h"

#include "app/cli/CliTexts.h"
#include "app/cli/CommandRun.h"
#include "app/cli/DeviceOption.h"
#include "common/FileName.h"
#include "flashing/JobDestinations.h"

namespace qxt::cli {

namespace {

// test.bin for one controller; for several, each its own, as the station
// names them.
QString dumpName(const CommandRun& run, const HidDeviceInfo& target)
{
    // The jobs of one run share a folder, so with several targets a fixed test.bin would be one
    // path for all their dumps.
    return run.targets().size() == 1 ? QStringLiteral("test.bin") : dumpNameFor(target);
}

} // namespace

QStringList FlashCommand::summary() const
{
    return {QStringLiteral("write FILE into the controller, read it back, keep what"),
            QStringLiteral("came back as a dump, compare it and read the new version")};
}

QList<QCommandLineOption> FlashCommand::options() const
{
    return {
        deviceOption(QStringLiteral("the controller to flash, by device path or USB port "
                                    "(see 'list'), more than once "
                                    "for several. Needed when several are connected")),
        {QStringLiteral("all"), QStringLiteral("flash every connected controller, all at once")},
        {QStringLiteral("force"),
         QStringLiteral("write even a file made for another product or other hardware. The "
                        "version checks stay: a file that fits is still refused when it is not "
                        "newer, and versions of other hardware are not compared")},
        {QStringLiteral("reinstall"),
         QStringLiteral("write a file whose version the controller shows without reading its "
                        "content first (otherwise it is read: equal is up to date and not "
                        "written, different is written)")},
        {QStringLiteral("allow-older"),
         QStringLiteral("write a file older than the controller's firmware, such as a backup "
                        "(refused otherwise, exit 5)")},
        {QStringLiteral("dump-dir"),
         QStringLiteral("where the dumps go (default: the current folder): test.bin for one "
                        "controller, test-NAME.bin for several, NAME being the device's name "
                        "(e.g. test-hidraw3.bin)"),
         QStringLiteral("DIR")}};
}

QString FlashCommand::take(const QCommandLineParser& parser, CommandLine& line) const
{
    // An empty string means success; the first error ends the parse and leaves the remaining
    // fields of `line` as they were.
    if (QString error = CliCommand::take(parser, line); !error.isEmpty())
        return error;
    if (QString error = takeDevices(parser, line); !error.isEmpty())
        return error;
    line.all = parser.isSet(QStringLiteral("all"));
    line.force = parser.isSet(QStringLiteral("force"));
    line.reinstall = parser.isSet(QStringLiteral("reinstall"));
    line.allowOlder = parser.isSet(QStringLiteral("allow-older"));
    // isSet tells an option given with an empty value, which is an error, from one not given,
    // which leaves dumpDir untouched.
    if (parser.isSet(QStringLiteral("dump-dir"))) {
        line.dumpDir = parser.value(QStringLiteral("dump-dir"));
        if (line.dumpDir.isEmpty())
            return QStringLiteral("--dump-dir needs a folder");
    }
    // Relies on takeDevices having filled line.devices above.
    if (line.all && !line.devices.isEmpty())
        return QStringLiteral("give either --device or --all, not both");
    return {};
}

int FlashCommand::run(CommandRun& run) const
{
    const CommandLine& line = run.line();
    if (const std::optional<int> refused = run.judgeFile())
        return *refused;
    const JudgedFirmware& firmware = run.firmware();
    if (firmware.tooLarge())
        return run.refuse(ExitStatus::FileRefused, texts::FileTooLarge,
                          {{QStringLiteral("file"), line.file}});
    // Has to come before the loop below, as dumpName counts the chosen targets.
    if (const std::optional<int> refused = run.chooseTargets(CommandRun::Targets::Named, true))
        return *refused;
    const QString dumpFolder = run.dumpFolder();
    // Checked before a job is added, so a missing folder ends the command before a controller is
    // written, not when its read-back needs a place to go.
    if (!CommandRun::isFolder(dumpFolder))
        return run.refuseUsage(
            QStringLiteral("no folder '%1' for the dumps").arg(printableName(line.dumpDir)));
    for (const HidDeviceInfo& target : run.targets()) {
        SessionJob job;
        job.kind = SessionJob::Kind::Flash;
        job.firmwarePath = firmware.path;
        job.fileIdentity = firmware.load.identity;
        job.firmware = firmware.file.bytes;
        job.force = line.force;
        // Each option switches one guard off: --allow-older alone gives {true, false}. --force has
        // no part here, which is why the version checks survive it.
        job.versionGuard = VersionGuard{!line.reinstall, !line.allowOlder};
        job.dumpPath = dumpFolder + QLatin1Char('/') + dumpName(run, target);
        run.addJob(std::move(job));
    }
    return run.runJobs(true);
}

} // namespace qxt::cli
