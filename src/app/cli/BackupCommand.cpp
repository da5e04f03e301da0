/*
 * Declares the backup command, checks its options and turns the request into jobs. take() makes
 * sure that an output is named and that at most one --device is given, and run() relies on that.
 * run() refuses a terminal as output, lets CommandRun choose the targets, queues a backup job for
 * each and returns the status of running them.
 */
#include "app/cli/BackupCommand.h"

#include "app/cli/CliTexts.h"
#include "app/cli/CommandRun.h"
#include "app/cli/DeviceOption.h"
#include "common/FileName.h"

#include <unistd.h>

namespace qxt::cli {

QStringList BackupCommand::summary() const
{
    return {QStringLiteral("read the controller's flashable range (device addresses"),
            QStringLiteral("0x100 to 0xFFFF, 65,280 bytes) into FILE, laid out like"),
            QStringLiteral("a firmware file, so that 'flash' can put it back. The"),
            QStringLiteral("range is read twice; FILE is written only when both"),
            QStringLiteral("reads came whole and agree")};
}

QList<QCommandLineOption> BackupCommand::options() const
{
    return {{{QStringLiteral("o"), QStringLiteral("output")},
             QStringLiteral("the file to write; - for standard output, which must not be a "
                            "terminal (everything else, JSON too, then goes to standard error; "
                            "./- names a file called -)"),
             QStringLiteral("FILE")},
            deviceOption(QStringLiteral("the controller to read, by device path or USB port "
                                        "(see 'list'). Needed when "
                                        "several are connected"))};
}

// Returns the first complaint found: operands, then devices, then the output. An empty string
// means that the line can be run.
QString BackupCommand::take(const QCommandLineParser& parser, CommandLine& line) const
{
    if (QString error = CliCommand::take(parser, line); !error.isEmpty())
        return error;
    if (QString error = takeDevices(parser, line); !error.isEmpty())
        return error;
    line.output = parser.value(QStringLiteral("output"));
    // The output is empty both for -o with an empty name and for no -o at all; asking isSet()
    // first gives each case its own message.
    if (parser.isSet(QStringLiteral("output")) && line.output.isEmpty())
        return QStringLiteral("-o needs a file name");
    if (line.output.isEmpty())
        return QStringLiteral("backup needs -o FILE");
    if (line.devices.size() > 1)
        return QStringLiteral("backup reads one controller: give --device once");
    return {};
}

// Whether standard output is a terminal is taken from the run's environment where that holds a
// value, and otherwise from isatty().
int BackupCommand::run(CommandRun& run) const
{
    const CommandLine& line = run.line();
    // Before anything else: no controller is read for bytes nobody can take.
    if (line.backupToStandardOutput() &&
        run.environment().terminal.value_or(::isatty(STDOUT_FILENO) == 1))
        return run.refuse(ExitStatus::UsageError, texts::BackupNotToTerminal);
    // A refusal comes back as an exit status; no job has been queued by then.
    if (const std::optional<int> refused = run.chooseTargets(CommandRun::Targets::Named))
        return *refused;
    for (std::size_t index = 0; index < run.targets().size(); ++index) {
        SessionJob job;
        job.kind = SessionJob::Kind::Backup;
        // The mark for standard output is kept as typed, since making it absolute would turn it
        // into the path of a file. A real file name is made absolute and no longer depends on the
        // working directory.
        job.backupPath =
            line.backupToStandardOutput() ? line.output : absoluteFileName(line.output);
        run.addJob(std::move(job));
    }
    return run.runJobs(false);
}

} // namespace qxt::cli
