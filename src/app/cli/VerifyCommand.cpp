/*
 * Implements the verify command, from its help text and options to the jobs it starts. take()
 * turns the parsed options into the CommandLine, and run() then judges the file, chooses the
 * controllers and queues one job for each before starting them. Each step can end the command
 * early with its own exit status, so no job is queued unless the file and the targets have both
 * been accepted.
 */
#include "app/cli/VerifyCommand.h"

#include "app/cli/CliTexts.h"
#include "app/cli/CommandRun.h"
#include "app/cli/DeviceOption.h"

namespace qxt::cli {

QStringList VerifyCommand::summary() const
{
    return {QStringLiteral("read the range FILE covers (from device address 0x100 on)"),
            QStringLiteral("out of the controller and compare it with FILE; exit 0"),
            QStringLiteral("when equal, 9 when not. Nothing is written")};
}

QList<QCommandLineOption> VerifyCommand::options() const
{
    return {deviceOption(QStringLiteral("the controller to verify, by device path or USB port "
                                        "(see 'list'), more than once for several. Needed "
                                        "when several are connected")),
            {QStringLiteral("all"), QStringLiteral("verify every connected controller")}};
}

QString VerifyCommand::take(const QCommandLineParser& parser, CommandLine& line) const
{
    // The first error found is returned, and an empty string means that the options were accepted.
    if (QString error = CliCommand::take(parser, line); !error.isEmpty())
        return error;
    if (QString error = takeDevices(parser, line); !error.isEmpty())
        return error;
    line.all = parser.isSet(QStringLiteral("all"));
    // Has to follow takeDevices(), because it looks at the devices already taken into the line.
    if (line.all && !line.devices.isEmpty())
        return QStringLiteral("give either --device or --all, not both");
    return {};
}

int VerifyCommand::run(CommandRun& run) const
{
    if (const std::optional<int> refused = run.judgeFile())
        return *refused;
    const JudgedFirmware& firmware = run.firmware();
    // What a flash would not write, no controller can hold.
    if (firmware.tooLarge())
        return run.refuse(ExitStatus::FileRefused, texts::FileTooLarge,
                          {{QStringLiteral("file"), run.line().file}});
    // With no bytes there is no range to compare, and every controller would count as equal.
    if (firmware.file.bytes.isEmpty())
        return run.refuse(ExitStatus::FileRefused, texts::FileEmpty,
                          {{QStringLiteral("file"), run.line().file}});
    if (const std::optional<int> refused = run.chooseTargets(CommandRun::Targets::Named, true))
        return *refused;
    // The jobs name no device, only their number follows the targets: three targets give three
    // jobs with the same file. Each pass builds a new job because addJob() is handed the old one
    // by move.
    for (std::size_t index = 0; index < run.targets().size(); ++index) {
        SessionJob job;
        job.kind = SessionJob::Kind::Verify;
        job.firmwarePath = firmware.path;
        job.firmware = firmware.file.bytes;
        run.addJob(std::move(job));
    }
    return run.runJobs(false);
}

} // namespace qxt::cli
