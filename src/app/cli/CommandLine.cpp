#include "app/cli/CommandLine.h"

#include "app/cli/ExitStatus.h"
#include "common/HexText.h"

#include <map>

#ifndef QXT_VERSION
#define QXT_VERSION "0"
#endif

namespace qxt::cli {

namespace {

using Command = CommandLine::Command;

const std::map<QString, Command> Commands{
    {QStringLiteral("list"), Command::List},
    {QStringLiteral("info"), Command::Info},
    {QStringLiteral("flash"), Command::Flash},
    {QStringLiteral("backup"), Command::Backup},
};

// Which options each command takes; --json and --simulate go with any.
bool takes(Command command, const QString& option)
{
    if (option == QLatin1String("--device"))
        return command == Command::Flash || command == Command::Backup;
    if (option == QLatin1String("--all") || option == QLatin1String("--force") ||
        option == QLatin1String("--dump-dir"))
        return command == Command::Flash;
    if (option == QLatin1String("-o") || option == QLatin1String("--output"))
        return command == Command::Backup;
    return false;
}

bool takesValue(const QString& option)
{
    return option == QLatin1String("--device") || option == QLatin1String("--dump-dir") ||
           option == QLatin1String("-o") || option == QLatin1String("--output") ||
           option == QLatin1String("--simulate") || option == QLatin1String("--vendor-id");
}

bool isKnownOption(const QString& option)
{
    static const QStringList known{
        QStringLiteral("--help"), QStringLiteral("-h"),         QStringLiteral("--version"),
        QStringLiteral("--json"), QStringLiteral("--simulate"), QStringLiteral("--device"),
        QStringLiteral("--all"),  QStringLiteral("--force"),    QStringLiteral("--dump-dir"),
        QStringLiteral("-o"),     QStringLiteral("--output"),   QStringLiteral("--vendor-id")};
    return known.contains(option);
}

// The largest number of simulated controllers: far more than a USB hub takes.
constexpr int MaxSimulated = 64;

} // namespace

ParsedCommandLine parseCommandLine(const QStringList& arguments)
{
    ParsedCommandLine parsed;
    CommandLine& line = parsed.commandLine;
    QStringList operands;
    QStringList options; // in the order given, checked against the command at the end
    bool onlyOperands = false;
    auto fail = [&](const QString& error) {
        parsed.error = error;
        return parsed;
    };

    for (qsizetype index = 0; index < arguments.size(); ++index) {
        const QString& argument = arguments.at(index);
        if (onlyOperands || !argument.startsWith(QLatin1Char('-')) ||
            argument == QLatin1String("-")) {
            if (line.command == Command::None && !onlyOperands) {
                const auto found = Commands.find(argument);
                if (found == Commands.end())
                    return fail(QStringLiteral("unknown command '%1'").arg(argument));
                line.command = found->second;
            } else {
                operands.append(argument);
            }
            continue;
        }
        if (argument == QLatin1String("--")) {
            onlyOperands = true;
            continue;
        }
        QString option = argument;
        std::optional<QString> value;
        if (const qsizetype equals = argument.indexOf(QLatin1Char('='));
            argument.startsWith(QLatin1String("--")) && equals > 0) {
            option = argument.left(equals);
            value = argument.mid(equals + 1);
        }
        if (!isKnownOption(option))
            return fail(QStringLiteral("unknown option '%1'").arg(option));
        if (takesValue(option)) {
            if (!value) {
                if (index + 1 >= arguments.size())
                    return fail(QStringLiteral("option '%1' needs a value").arg(option));
                value = arguments.at(++index);
            }
        } else if (value) {
            return fail(QStringLiteral("option '%1' takes no value").arg(option));
        }

        if (option == QLatin1String("--help") || option == QLatin1String("-h")) {
            line.command = Command::Help;
            return parsed;
        }
        if (option == QLatin1String("--version")) {
            line.command = Command::Version;
            return parsed;
        }
        if (option == QLatin1String("--json")) {
            line.json = true;
        } else if (option == QLatin1String("--simulate")) {
            bool number = false;
            const int count = value->toInt(&number);
            if (!number || count < 0 || count > MaxSimulated)
                return fail(QStringLiteral("--simulate needs a number of controllers from 0 to %1, "
                                           "not '%2'")
                                .arg(MaxSimulated)
                                .arg(*value));
            line.simulate = count;
        } else if (option == QLatin1String("--vendor-id")) {
            // One to four hex digits, as the window's vendor-ID field takes them.
            const std::int32_t vendorId = value->size() <= 4 ? HexTextToInt(*value) : -1;
            if (value->isEmpty() || vendorId < 0)
                return fail(QStringLiteral("--vendor-id needs one to four hex digits, not '%1'")
                                .arg(*value));
            line.vendorId = vendorId;
        } else {
            options.append(option);
            if (option == QLatin1String("--device")) {
                if (value->trimmed().isEmpty() || value->contains(QLatin1Char('\n')))
                    return fail(QStringLiteral("bad device address '%1'").arg(*value));
                line.devices.append(*value);
            } else if (option == QLatin1String("--all")) {
                line.all = true;
            } else if (option == QLatin1String("--force")) {
                line.force = true;
            } else if (option == QLatin1String("--dump-dir")) {
                if (value->isEmpty())
                    return fail(QStringLiteral("--dump-dir needs a folder"));
                line.dumpDir = *value;
            } else {
                if (value->isEmpty())
                    return fail(QStringLiteral("%1 needs a file name").arg(option));
                line.output = *value;
            }
        }
    }

    if (line.command == Command::None)
        return fail(QStringLiteral("no command given"));
    for (const QString& option : options) {
        if (!takes(line.command, option))
            return fail(QStringLiteral("option '%1' does not go with this command").arg(option));
    }
    const qsizetype wanted =
        (line.command == Command::Info || line.command == Command::Flash) ? 1 : 0;
    if (operands.size() < wanted)
        return fail(QStringLiteral("missing firmware file"));
    if (operands.size() > wanted)
        return fail(QStringLiteral("unexpected argument '%1'").arg(operands.at(wanted)));
    if (wanted == 1)
        line.file = operands.front();
    if (line.command == Command::Backup) {
        if (line.output.isEmpty())
            return fail(QStringLiteral("backup needs -o FILE"));
        if (line.devices.size() > 1)
            return fail(QStringLiteral("backup reads one controller: give --device once"));
    }
    if (line.command == Command::Flash && line.all && !line.devices.isEmpty())
        return fail(QStringLiteral("give either --device or --all, not both"));
    return parsed;
}

QString helpText()
{
    // Laid out for help2man, which makes the manual page from it.
    return QStringLiteral(
               "Usage: qxt-bt-isp-cli [--json] [--simulate N] [--vendor-id HEX] COMMAND "
               "[ARGUMENT]...\n"
               "Update the firmware of Korvi Bluetooth game controllers on USB, from the "
               "command line.\n"
               "Several controllers are flashed at once, each paced by its own controller.\n"
               "\n"
               "Commands:\n"
               "  list                  every connected controller: device path, USB product ID,\n"
               "                        identity (vendor, product, version, hardware revision)\n"
               "  info FILE             the file's checksum and identity, and for each connected\n"
               "                        controller whether the file fits it\n"
               "  flash FILE            write FILE into the controller, read it back, keep what\n"
               "                        came back as a dump, compare it and read the new version\n"
               "  backup -o FILE        read the controller's flashable range (device addresses\n"
               "                        0x100 to 0xFFFF, 65,280 bytes) into FILE, laid out like\n"
               "                        a firmware file, so that 'flash' can put it back. The\n"
               "                        range is read twice; FILE is written only when both\n"
               "                        reads came whole and agree\n"
               "\n"
               "Options:\n"
               "  --device PATH         the controller to work on (see 'list'); flash takes it\n"
               "                        more than once. Needed when several are connected\n"
               "  --all                 flash: every connected controller, all at once\n"
               "  --force               flash: write even a file made for other hardware\n"
               "  --dump-dir DIR        flash: where the dumps go (default: the current folder):\n"
               "                        test.bin for one controller, test-NAME.bin for several,\n"
               "                        NAME being the device's name (e.g. test-hidraw3.bin)\n"
               "  -o, --output FILE     backup: the file to write\n"
               "  --json                one JSON object per line for each event (device, phase,\n"
               "                        bytes done, bytes total, outcome), for scripts\n"
               "  --simulate N          work on N simulated controllers instead of the system's\n"
               "                        devices, to try the program without hardware; they take\n"
               "                        the demo's sample firmware (demo-firmware.bin)\n"
               "  --vendor-id HEX       look for controllers with this USB vendor ID (one to four\n"
               "                        hex digits) instead of 054C\n"
               "  -h, --help            show this help and exit\n"
               "  --version             show the version and exit\n"
               "\n"
               "Progress goes to standard output: on a terminal one line per controller, redrawn\n"
               "in place; otherwise one line per phase and every 10 %. The vendor ID is 054C,\n"
               "the one the window looks for at start, unless --vendor-id gives another; a\n"
               "vendor ID saved in the window counts only there.\n"
               "\n"
               "Before any controller is touched, every dump and backup is tried where it is to\n"
               "go: its folder must take a new file of its size, anything already in its place\n"
               "must be a regular file, and no dump may take the place of the firmware file\n"
               "being flashed, by any name (a firmware file test.bin in the dump folder needs\n"
               "--dump-dir set to another). Otherwise the program says why and exits with 4,\n"
               "having sent nothing.\n"
               "\n"
               "Signals:\n"
               "  Ctrl+C (SIGINT)       during a flash a first one only warns; a second one\n"
               "                        stops every flash at once, cleanly. A controller whose\n"
               "                        flash was stopped may not work until it is flashed\n"
               "                        again. Outside a flash the first one stops.\n"
               "  SIGTERM, SIGHUP       no new flash starts, and every flash under way finishes;\n"
               "                        then the program exits with their outcome. A backup or\n"
               "                        identity read under way stops at once: it writes\n"
               "                        nothing into the controller. A service manager or\n"
               "                        'timeout' must leave a whole flash time (about 45 s for\n"
               "                        65,280 bytes) before it sends SIGKILL, which nothing\n"
               "                        can catch.\n"
               "  SIGPIPE               ignored: when standard output or error goes away (a\n"
               "                        pipe into 'head', a closed terminal) the program only\n"
               "                        stops printing there and goes on with its work.\n"
               "  SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO, SIGXCPU, SIGXFSZ\n"
               "                        ignored; past a file size limit the dump or backup is\n"
               "                        not written, as on a full disk.\n"
               "\n"
               "Exit status:\n"
               "  %1    every controller succeeded\n"
               "  %2    usage error: unknown command or option, bad argument, a firmware file\n"
               "       that is missing or cannot be read\n"
               "  %3    no controller connected, or none at the device path given\n"
               "  %4    a dump or backup file could not be written\n"
               "  %5    file refused: larger than 65,280 bytes, or made for other hardware\n"
               "  %6    the controller's device cannot be opened (permission)\n"
               "  %7    the controller did not respond\n"
               "  %8    the controller was disconnected before the flash was complete\n"
               "  %9    the read-back differs from the file (verification failed), or the\n"
               "       backup's two reads differ\n"
               "  %10  stopped by Ctrl+C; or by SIGTERM or SIGHUP before the flash began or\n"
               "       during a backup, when nothing was written into the controller\n"
               "With several controllers a report lists each outcome and the exit status is the\n"
               "worst of them, the larger number being the worse.\n")
        .arg(code(ExitStatus::Succeeded))
        .arg(code(ExitStatus::UsageError))
        .arg(code(ExitStatus::NoController))
        .arg(code(ExitStatus::FileNotWritten))
        .arg(code(ExitStatus::FileRefused))
        .arg(code(ExitStatus::CannotOpen))
        .arg(code(ExitStatus::NoResponse))
        .arg(code(ExitStatus::Disconnected))
        .arg(code(ExitStatus::VerifyFailed))
        .arg(code(ExitStatus::Stopped));
}

QString versionText()
{
    return QStringLiteral("qxt-bt-isp-cli (QXT_BT_ISP) " QXT_VERSION "\n");
}

} // namespace qxt::cli
