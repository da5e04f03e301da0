#include "app/cli/StationCommand.h"

#include "app/cli/CliTexts.h"
#include "app/cli/CommandRun.h"
#include "app/cli/Station.h"
#include "app/cli/StationPrinter.h"
#include "common/FileName.h"
#include "flashing/OutputCheck.h"
#include "flashing/StationLog.h"

namespace qxt::cli {

namespace {

// A port is a USB port path; only a hub's may end in '*', which stands for
// every port behind it.
QString portError(const QString& port)
{
    if (port.isEmpty() || port == QLatin1String("*"))
        return QStringLiteral("--port needs a USB port path, such as 1-2.3 or 1-2.*");
    if (port.chopped(1).contains(QLatin1Char('*')))
        return QStringLiteral("--port '%1': '*' goes only at the end, for every port behind a hub")
            .arg(port);
    return {};
}

// Before any device is looked at: a station that would refuse every
// controller never starts waiting.
std::optional<int> prepareStation(CommandRun& run, StationSetup& setup)
{
    const CommandLine& line = run.line();
    const QJsonObject about{{QStringLiteral("file"), line.file}};
    JudgedFirmware firmware;
    try {
        firmware = judgeFirmware(line.file);
    } catch (const SystemError& failure) {
        return run.refuse(ExitStatus::UsageError, failure.text() + QLatin1Char('.'), about);
    }
    if (const std::optional<FlashRefusal> refusal = firmware.refusal(line.force)) {
        const QString why = *refusal == FlashRefusal::FileEmpty ? texts::FileEmpty
                            : *refusal == FlashRefusal::FileTooLarge
                                ? texts::FileTooLarge
                                : texts::FileDoesNotMatchController +
                                      QStringLiteral(" (the file has no identity block, so it "
                                                     "fits no controller; --force writes it)");
        return run.refuse(ExitStatus::FileRefused, texts::stationRefused(why), about);
    }
    setup.firmwarePath = firmware.path;
    setup.firmware = firmware.file.bytes;
    setup.fileIdentity = firmware.load.identity;
    setup.firmwareSha256 = firmware.sha256();
    setup.force = line.force;
    setup.versionGuard = VersionGuard{!line.reinstall, !line.allowOlder};
    setup.dumpFolder = run.dumpFolder();
    setup.ports = line.ports;
    if (!CommandRun::isFolder(setup.dumpFolder))
        return run.refuseUsage(
            QStringLiteral("no folder '%1' for the dumps").arg(printableName(line.dumpDir)));
    // A dump that could not be written would fail every flash, a minute in.
    const QString probe = setup.dumpFolder + QStringLiteral("/test-station.bin");
    if (const QString reason = whyNotWritable(probe, firmware.dumpSize()); !reason.isEmpty())
        return run.refuse(ExitStatus::FileNotWritten,
                          texts::cannotCreateFile(printableName(setup.dumpFolder), reason),
                          {{QStringLiteral("dump_dir"), setup.dumpFolder}});
    return std::nullopt;
}

int runStation(CommandRun& run, StationSetup setup)
{
    const CommandLine& line = run.line();
    std::unique_ptr<StationLog> log;
    if (!line.logPath.isEmpty()) {
        QString reason;
        log = StationLog::open(line.logPath, &reason);
        if (!log)
            return run.refuse(ExitStatus::FileNotWritten,
                              texts::cannotWriteLog(printableName(line.logPath), reason),
                              {{QStringLiteral("log"), line.logPath}});
    }
    setup.vendorId = run.vendorId();
    const ProgressPrinter::Form form = run.progressForm();
    // Anyone who set NO_COLOR, to anything, wants none.
    const bool colour =
        form == ProgressPrinter::Form::Terminal && qEnvironmentVariableIsEmpty("NO_COLOR");
    StationPrinter printer(run.console(), form, {line.quiet, colour, line.bell, run.columns(form)});
    Station station(run.backend(), std::move(setup), printer, log.get(), run.environment().pacers);
    const ExitStatus status = station.run(run.signalWatch());
    printer.summary(station.tally(), status);
    return code(status);
}

} // namespace

QStringList StationCommand::summary() const
{
    return {QStringLiteral("wait for controllers and flash each one with FILE as it"),
            QStringLiteral("is plugged in, as many at once as are plugged in, until"),
            QStringLiteral("Ctrl+C or SIGTERM. A controller is flashed once per plug;"),
            QStringLiteral("one that holds the file already is up to date")};
}

QList<QCommandLineOption> StationCommand::options() const
{
    return {{QStringLiteral("force"),
             QStringLiteral("write even into controllers of another product or other hardware. "
                            "The version checks stay")},
            {QStringLiteral("reinstall"),
             QStringLiteral("write into controllers that show the file's version without "
                            "reading their content first (otherwise it is read: equal is up to "
                            "date and not written, different is written and counted as "
                            "repaired)")},
            {QStringLiteral("allow-older"),
             QStringLiteral("write into controllers whose firmware is newer than the file "
                            "(otherwise refused)")},
            {QStringLiteral("log"),
             QStringLiteral("append one JSON line per controller to FILE: time, port, device, "
                            "identity before and after, the file's SHA-256, outcome, status and "
                            "duration; each line written whole and synced to the disk"),
             QStringLiteral("FILE")},
            {QStringLiteral("dump-dir"),
             QStringLiteral("where the dumps go (default: the current folder): test-PORT.bin, "
                            "the last one of each port"),
             QStringLiteral("DIR")},
            {QStringLiteral("port"),
             QStringLiteral("take controllers only from this USB port (1-2.3), or with a trailing "
                            "* from every port behind a hub (1-2.*); repeatable. Controllers on "
                            "other ports are shown once as ignored and never touched"),
             QStringLiteral("PORT")},
            {QStringLiteral("bell"),
             QStringLiteral("ring the terminal's bell when a port is done and free to unplug")}};
}

QString StationCommand::take(const QCommandLineParser& parser, CommandLine& line) const
{
    if (QString error = CliCommand::take(parser, line); !error.isEmpty())
        return error;
    line.force = parser.isSet(QStringLiteral("force"));
    line.reinstall = parser.isSet(QStringLiteral("reinstall"));
    line.allowOlder = parser.isSet(QStringLiteral("allow-older"));
    if (parser.isSet(QStringLiteral("log"))) {
        line.logPath = parser.value(QStringLiteral("log"));
        if (line.logPath.isEmpty())
            return QStringLiteral("--log needs a file name");
    }
    line.bell = parser.isSet(QStringLiteral("bell"));
    for (const QString& port : parser.values(QStringLiteral("port"))) {
        if (QString error = portError(port); !error.isEmpty())
            return error;
        line.ports.append(port);
    }
    if (parser.isSet(QStringLiteral("dump-dir"))) {
        line.dumpDir = parser.value(QStringLiteral("dump-dir"));
        if (line.dumpDir.isEmpty())
            return QStringLiteral("--dump-dir needs a folder");
    }
    return {};
}

int StationCommand::run(CommandRun& run) const
{
    StationSetup setup;
    if (const std::optional<int> refused = prepareStation(run, setup))
        return *refused;
    return runStation(run, std::move(setup));
}

} // namespace qxt::cli
