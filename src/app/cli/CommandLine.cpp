/*
 * Turns the program's arguments into a ParsedCommandLine and builds the help and version texts.
 * Parsing runs twice: a first parser reads the global options up to the command's name, then a
 * second one reads the rest with that command's own options added. Both go through parseWith(),
 * which words the errors; the first error ends the parsing and goes back to the caller as text, as
 * nothing is printed here. The option lists come from CliCommand and GlobalOption and also feed
 * commandsHelp(), so the listed options follow the parsed ones, while the other help sections are
 * prose kept by hand.
 */
#include "app/cli/CommandLine.h"

#include "app/cli/CliCommand.h"
#include "app/cli/ExitStatus.h"
#include "common/FileName.h"

#include <QCommandLineParser>

#ifndef QXT_VERSION
// Used where the build defines no version. It has to be a string literal, because versionText()
// joins it to the literals on either side.
#define QXT_VERSION "0"
#endif

namespace qxt::cli {

namespace {

// The program's name where the parser expects it; it is never shown.
const QString ProgramName = QStringLiteral("qxt-bt-isp-cli");

// Gives a bare option name its dashes back for messages and help: "o" becomes "-o", "json" becomes
// "--json". QCommandLineOption::names() and unknownOptionNames() both hold names without dashes.
QString dashed(const QString& name)
{
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

// Finds an option by any of its names, given without dashes; null when none has it. The pointer
// leads into `options`, so it must not outlive that list.
const QCommandLineOption* declared(const QList<QCommandLineOption>& options, const QString& name)
{
    for (const QCommandLineOption& option : options) {
        if (option.names().contains(name))
            return &option;
    }
    return nullptr;
}

// Tells an option in the wrong place from one that does not exist, so that parseWith() can say
// which it is.
bool declaredByAnyCommand(const QString& name)
{
    for (const auto& command : CliCommand::all()) {
        // Only whether something was found is used here; the pointer is not kept beyond this test
        // of the list that options() returned.
        if (declared(command->options(), name))
            return true;
    }
    return false;
}

// A value missing after the last option, or given to one that takes none:
// the parser's own texts for these are its words, not the tool's.
QString valueError(const QList<QCommandLineOption>& options, const QStringList& arguments)
{
    for (qsizetype index = 0; index < arguments.size(); ++index) {
        const QString& argument = arguments.at(index);
        // Whatever follows "--" is an operand, even if it begins with a dash.
        if (argument == QLatin1String("--"))
            break;
        // A lone "-" is no option but a value or operand, as in "backup -o -".
        if (!argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("-"))
            continue;
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        const bool longForm = argument.startsWith(QLatin1String("--"));
        // The bare name, without dashes or value. In "--vendor-id=054C" the "=" is at 11, so
        // mid(2, 9) gives "vendor-id"; without "=" the length -1 takes all the rest. A short
        // option is its first letter alone, as whatever follows it may be its value: "-omine.bin"
        // gives "o".
        const QString name =
            longForm ? argument.mid(2, equals < 0 ? -1 : equals - 2) : argument.mid(1, 1);
        const QCommandLineOption* option = declared(options, name);
        // Not an error yet. The first pass hands over the whole line, with the command's own
        // options in it, but declares only the global ones; a name that is really unknown is
        // reported by parseWith().
        if (!option)
            continue;
        // QCommandLineOption has no separate flag for this: an option takes a value exactly when
        // it has a value name.
        const bool takesValue = !option->valueName().isEmpty();
        // Only the last argument can lack its value, since anywhere else the next word is taken as
        // the value. "-o" at the end has size 2 and fails; "-omine.bin" and "--vendor-id=054C"
        // carry their value and pass.
        if (takesValue && index + 1 == arguments.size() &&
            (longForm ? equals < 0 : argument.size() == 2))
            return QStringLiteral("option '%1' needs a value").arg(dashed(name));
        // Catches "--json=1". Short options are left out, because in a compacted group the
        // characters after the first letter are read as further options.
        if (!takesValue && longForm && equals > 0)
            return QStringLiteral("option '%1' takes no value").arg(dashed(name));
    }
    return {};
}

// Parses `arguments` with `options`; empty when they are well-formed.
// `afterCommand` tells where an option of some command stands wrongly.
QString parseWith(QCommandLineParser& parser, const QList<QCommandLineOption>& options,
                  const QStringList& arguments, bool afterCommand)
{
    // Lets short options be run together, so that "-ab" means "-a -b" and not a long option "ab".
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    parser.addOptions(options);
    // Has to come before parse(): for the same mistakes the parser would fail too, and its own
    // wording would be returned further down.
    if (QString error = valueError(options, arguments); !error.isEmpty())
        return error;
    // parse() takes the first element for the program's name and skips it. Without the name in
    // front, the first real argument would be lost.
    if (parser.parse(QStringList{ProgramName} + arguments))
        return {};
    const QStringList unknown = parser.unknownOptionNames();
    // With no unknown name the failure is of another kind, and only the parser has a text for it.
    if (unknown.isEmpty())
        return parser.errorText();
    // Several names may be unknown; the first is reported and the others wait for the next try.
    const QString name = dashed(unknown.front());
    // With --dump-dir, an option of flash, in front of the command, the first pass says that it
    // goes after the command. Given to a command that does not declare it, the second pass says
    // that it does not go with this command. A name that no command declares is plainly unknown.
    if (declaredByAnyCommand(unknown.front())) {
        return afterCommand ? QStringLiteral("option '%1' does not go with this command").arg(name)
                            : QStringLiteral("option '%1' goes after the command").arg(name);
    }
    return QStringLiteral("unknown option '%1'").arg(name);
}

// Help and version, before or after the command, win over everything else.
bool takeHelpOrVersion(const QCommandLineParser& parser, CommandLine& line)
{
    // Help is asked for first, so "--help --version" shows the help. On true the caller returns at
    // once, with `line.command` replaced even if a command had been set already.
    if (parser.isSet(QStringLiteral("help")))
        line.command = CommandLine::Command::Help;
    else if (parser.isSet(QStringLiteral("version")))
        line.command = CommandLine::Command::Version;
    else
        return false;
    return true;
}

// `text` in lines of at most `width` characters, each after `indent` blanks.
QString wrapped(const QString& text, qsizetype indent, qsizetype width)
{
    QString result;
    QString current;
    for (const QString& word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // The 1 is the blank before the word. At width 56 a line of 50 characters still takes a
        // word of 5 (50 + 1 + 5 = 56), but one of 6 starts a new line. The test for an empty line
        // keeps a word longer than the width from leaving a blank line before it; such a word
        // stands uncut on its own line.
        if (!current.isEmpty() && current.size() + 1 + word.size() > width) {
            result += current + QLatin1Char('\n') + QString(indent, QLatin1Char(' '));
            current.clear();
        }
        current += (current.isEmpty() ? QString() : QStringLiteral(" ")) + word;
    }
    // The last line is still in `current`. The first line has no indent: the caller has already
    // brought the text to that column.
    return result + current;
}

// One entry of a list in the help: its name in the first 24 columns, then
// what it does, wrapped within 80.
QString entry(const QString& name, const QStringList& lines)
{
    constexpr qsizetype Column = 24;
    QString text = QStringLiteral("  ") + name;
    // A name of 21 characters makes 23 with the two blanks before it and gets one blank of
    // padding. One of 22 makes 24, which would touch the description, so the description starts on
    // the next line at the same column.
    text += text.size() < Column ? QString(Column - text.size(), QLatin1Char(' '))
                                 : QStringLiteral("\n") + QString(Column, QLatin1Char(' '));
    // The lines are joined and wrapped afresh, so where a command's summary() breaks them has no
    // effect on the help. The description gets 80 - 24 = 56 columns.
    return text + wrapped(lines.join(QLatin1Char(' ')), Column, 80 - Column) + QLatin1Char('\n');
}

// All names of the option share one entry, and the value's name follows once after the last of
// them, in the form "-x, --example VALUE".
QString optionEntry(const QCommandLineOption& option)
{
    QStringList names;
    for (const QString& name : option.names())
        names.append(dashed(name));
    QString name = names.join(QStringLiteral(", "));
    if (!option.valueName().isEmpty())
        name += QLatin1Char(' ') + option.valueName();
    return entry(name, {option.description()});
}

} // namespace

// Returns at the first error with `error` set; the command line may be half filled by then, so
// callers must look at `error` first, as runCommandLine() does. For "--json flash --all new.bin"
// the first pass takes --json and leaves "flash --all new.bin"; the second parses "--all new.bin"
// with the options of flash.
ParsedCommandLine parseCommandLine(const QStringList& arguments)
{
    ParsedCommandLine parsed;
    CommandLine& line = parsed.commandLine;
    // Fills in the error and returns a copy of the result, so that each failing step is a single
    // return.
    auto fail = [&](const QString& error) {
        parsed.error = error;
        return parsed;
    };

    // Before the command, only what every command takes; the command's own
    // options and operands come after its name.
    QCommandLineParser before;
    // Makes the first pass stop at the command's name: that word and everything behind it become
    // positional arguments, options included. Otherwise the command's own options would be parsed
    // here, where they are not declared, and fail as unknown.
    before.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    if (QString error = parseWith(before, GlobalOption::all(), arguments, false); !error.isEmpty())
        return fail(error);
    // Comes before the search for a command, so that "--help" alone does not end in "no command
    // given".
    if (takeHelpOrVersion(before, line))
        return parsed;
    if (QString error = GlobalOption::take(before, line); !error.isEmpty())
        return fail(error);
    // The command's name, then its options and operands, still unparsed.
    const QStringList rest = before.positionalArguments();
    if (rest.isEmpty())
        return fail(QStringLiteral("no command given"));
    const CliCommand* command = CliCommand::named(rest.front());
    if (!command)
        return fail(QStringLiteral("unknown command '%1'").arg(printableName(rest.front())));
    // Set before the second pass, as help or version found there must be able to replace it:
    // "flash --help" ends as Help.
    line.command = command->command();

    QCommandLineParser after;
    // The global options are declared again, so "flash --json" works like "--json flash". The name
    // itself is cut off by mid(1), and `true` chooses the wording for an option that belongs to
    // another command.
    if (QString error =
            parseWith(after, command->options() + GlobalOption::all(), rest.mid(1), true);
        !error.isEmpty())
        return fail(error);
    // Returns before the command takes its options and operands, so asking for help needs none of
    // them.
    if (takeHelpOrVersion(after, line))
        return parsed;
    // A second time, into the same `line`: the first call saw only the global options in front of
    // the command.
    if (QString error = GlobalOption::take(after, line); !error.isEmpty())
        return fail(error);
    if (QString error = command->take(after, line); !error.isEmpty())
        return fail(error);
    // Can only be judged once both passes are through, since the two options may stand on
    // different sides of the command's name.
    if (line.simulatePlug && !line.simulate)
        return fail(QStringLiteral("--simulate-plug needs --simulate N"));
    return parsed;
}

// For a command line that failed to parse, where the parsed result cannot be relied on; it looks
// at the raw words instead. Only the exact word "--json" counts, not "--json=1".
bool asksForJson(const QStringList& arguments)
{
    // Without "--" indexOf() gives -1, and mid(0, -1) is the whole list. For "flash -- --json" it
    // gives 1, which leaves "flash" alone, so an operand of that name does not count.
    const qsizetype end = arguments.indexOf(QStringLiteral("--"));
    return arguments.mid(0, end).contains(QStringLiteral("--json"));
}

// Built from the same lists that the parser uses, so a new command or option shows up here without
// a change to this function. The order is that of CliCommand::all() and GlobalOption::all().
QString commandsHelp()
{
    QString text = QStringLiteral("Commands:\n");
    for (const auto& command : CliCommand::all()) {
        text += entry(command->usage(), command->summary());
    }
    for (const auto& command : CliCommand::all()) {
        // A command without options of its own would get a heading with nothing under it.
        if (command->options().isEmpty())
            continue;
        text += QStringLiteral("\nOptions of %1:\n").arg(command->name());
        for (const QCommandLineOption& option : command->options())
            text += optionEntry(option);
    }
    text += QStringLiteral("\nOptions of every command, before or after its name:\n");
    for (const QCommandLineOption& option : GlobalOption::all())
        text += optionEntry(option);
    return text;
}

namespace {

// Wrapped by hand, like the other prose sections: only entry() wraps text by itself. The global
// options in the usage line are typed in and do not follow GlobalOption::all().
QString usageHelp()
{
    return QStringLiteral(
        "Usage: qxt-bt-isp-cli [--json] [--simulate N] [--vendor-id HEX] COMMAND "
        "[ARGUMENT]...\n"
        "Update the firmware of Korvi Bluetooth game controllers on USB, from the "
        "command line.\n"
        "Several controllers are flashed at once, each paced by its own controller.\n"
        "\n");
}

// The station's and the commands' after it.
QString stationHelp()
{
    // The exit statuses here (0, 5, 9, 130) are plain digits, unlike those in exitStatusHelp(),
    // which come from ExitStatus. A changed status has to be changed here by hand too.
    return QStringLiteral(
        "station waits for controllers and flashes each one as it is plugged in, each\n"
        "named by its USB port (e.g. 1-2.3; sim-N when simulated) beside its device. A\n"
        "controller is flashed once per plug: unplug it and plug it in again to flash\n"
        "it again. One that shows the file's vendor, product and version has the range\n"
        "the file covers read and compared first (unless --reinstall): equal, it is up\n"
        "to date and not written; different (a write broken off after the identity\n"
        "block was in), it is written and counted as repaired, with the first\n"
        "differing address. flash does the same, an up-to-date controller exiting\n"
        "with 0. One whose firmware is newer is refused (unless --allow-older).\n"
        "--port limits it to some USB ports (1-2.3, or 1-2.* for every port behind\n"
        "that hub); controllers elsewhere are shown once as ignored and never touched.\n"
        "It starts with the file's identity, version and SHA-256. On a terminal it\n"
        "shows the tally (flashed, failed, refused, up to date, repaired, stopped)\n"
        "with the rate per hour, and one line per port with its time; a done port's\n"
        "line turns green or red, free to unplug (no colours when NO_COLOR is set;\n"
        "--bell rings as well). Otherwise one line per event, each with the time;\n"
        "with --json one object per event (event: waiting, plugged, ignored,\n"
        "progress, finished with port, serial and outcome, summary with the tally).\n"
        "The record (--log) has a line per controller, with its USB serial number,\n"
        "framed by station-start and station-stop lines. It exits 0 when every\n"
        "controller it saw was flashed, repaired or up to date, otherwise with the\n"
        "worst outcome: the tally's flashed, repaired and up to date are 0, refused\n"
        "5, stopped 130, failed the status of the failure. Ctrl+C and SIGTERM end it;\n"
        "a file that every controller would refuse never starts it.\n"
        "\n"
        "verify reads the range the file covers out of each controller (--device, --all\n"
        "as for flash) and compares it with the file: 0 when equal, 9 with the first\n"
        "differing address when not. It writes nothing.\n"
        "\n"
        "report reads the records of one or more stations (--log) and prints, per hour\n"
        "(UTC) and per port, the controllers flashed, failed (stopped ones included),\n"
        "refused, up to date and repaired, the median seconds per controller, and the\n"
        "failures by outcome with the message of the first; a line that is not a\n"
        "record is counted and named by file and line number. With --json one object\n"
        "per row (hour, port, total, failure, unreadable).\n"
        "\n");
}

// Ends with the station's part, so helpText() does not call stationHelp() itself. The 4 for a dump
// or backup that cannot be written is a plain digit here as well.
QString workingHelp()
{
    return QStringLiteral(
               "Progress goes to standard output: on a terminal one line per controller, redrawn\n"
               "in place and cut to the terminal's width; otherwise one line per phase and\n"
               "every 10 %. The vendor ID is 054C, the one the window looks for at start,\n"
               "unless --vendor-id gives another; a vendor ID saved in the window counts only\n"
               "there.\n"
               "\n"
               "Every line names a controller by its USB port (e.g. 1-2.3, the same each time\n"
               "it is plugged into that socket), with its device path beside it.\n"
               "\n"
               "With --json every line on standard output is one JSON object: the progress\n"
               "(device, port, phase, bytes_done, bytes_total); each controller's outcome\n"
               "(device, port, outcome, status, message; dump, reason and refusal where they\n"
               "apply; verified where its content was read and found equal to the file,\n"
               "first_difference where it differed; vendor, product, version and\n"
               "hardware_revision as the controller is afterwards), even with -q; then the\n"
               "outcome and status of the run. port is null for a device without a USB port.\n"
               "info gives the file, then each controller's verdict and whether the file fits\n"
               "it (fits). A refusal or\n"
               "error before any controller is worked on is one object with outcome, status\n"
               "and message, told in words on standard error as well.\n"
               "\n"
               "Before any controller is touched, every dump and backup is tried where it is to\n"
               "go: its folder must take a new file of its size (all the dumps of a run at\n"
               "once), anything already in its place must be a regular file, and no dump may\n"
               "take the place of the firmware file being flashed, by any name (a firmware\n"
               "file test.bin in the dump folder needs --dump-dir set to another). Otherwise\n"
               "the program says why and exits with 4, having sent nothing. A station tries\n"
               "each port's dump when its controller comes.\n"
               "\n") +
           stationHelp();
}

// Prose about what the program does once runCommandLine() has set up its SignalWatch. It is not
// built from that class, so a change in how a signal is handled needs a change here. The
// descriptions start at column 24, as in entry().
QString signalsHelp()
{
    return QStringLiteral(
        "Signals:\n"
        "  Ctrl+C (SIGINT), Ctrl+\\ (SIGQUIT)\n"
        "                        during a flash a first one only warns; a second one\n"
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
        "  SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO, SIGXCPU, SIGXFSZ,\n"
        "  SIGPWR, SIGSTKFLT and the real-time signals\n"
        "                        ignored; past a file size limit the dump or backup is\n"
        "                        not written, as on a full disk.\n"
        "  SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS, SIGABRT\n"
        "                        ignored when another process sends them.\n"
        "\n");
}

QString exitStatusHelp()
{
    // Each arg() fills the lowest marker still left, so the calls below must keep the order of the
    // markers. "%10" is read as marker ten, not as "%1" and a zero. Four blanks follow the
    // one-digit statuses and two follow %10, because its 130 has three digits: 2 + 1 + 4 and 2 + 3
    // + 2 both put the text at column 7.
    return QStringLiteral(
               "Exit status:\n"
               "  %1    every controller succeeded; for flash and station also one up to\n"
               "       date (its content read and equal to the file) or repaired; for verify\n"
               "       every controller holds the file\n"
               "  %2    usage error: unknown command or option, bad argument, a firmware file\n"
               "       or station record that is missing or cannot be read, a backup for a\n"
               "       terminal (-o -)\n"
               "  %3    no controller connected, or none at the device path given\n"
               "  %4    a dump or backup file could not be written (with -o -: to standard\n"
               "       output), or a report's page\n"
               "  %5    file refused: larger than 65,280 bytes, or made for other hardware (for\n"
               "       info: for none of the controllers connected); for flash also a file\n"
               "       older than the controller's firmware without --allow-older\n"
               "  %6    the controller's device cannot be opened (permission)\n"
               "  %7    the controller did not respond\n"
               "  %8    the controller was disconnected before the flash was complete\n"
               "  %9    the read-back differs from the file (verification failed) or its\n"
               "       replies were lost on the way, or the backup's two reads differ; for\n"
               "       verify: a controller's content differs from the file\n"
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

// Only what the program itself reads: Qt's own variables (QT_QPA_PLATFORM
// and the like) do nothing for a program without a window.
QString environmentHelp()
{
    // The names and descriptions are lined up by hand at column 24, to match the lists that
    // entry() makes.
    return QStringLiteral(
        "Environment:\n"
        "  QT_LOGGING_RULES      \"qxt.wire.debug=true\" traces every report to and from\n"
        "                        the controllers on standard error, as --verbose does\n"
        "  TERM                  \"dumb\", or none at all, gets the plain progress form on\n"
        "                        a terminal too, as a terminal that cannot move the\n"
        "                        cursor needs\n"
        "  COLUMNS               the terminal's width, where the terminal does not tell\n"
        "                        it (80 without either)\n"
        "\n");
}

QString examplesHelp()
{
    // Commands and options are typed out here, so one that is renamed in CliCommand keeps its old
    // name in these lines until they are edited.
    return QStringLiteral(
        "Examples:\n"
        "  Which controllers are connected, and whether a file fits them:\n"
        "    $ qxt-bt-isp-cli list\n"
        "    $ qxt-bt-isp-cli info firmware.bin\n"
        "  Keep a controller's firmware in a file before flashing a new one:\n"
        "    $ qxt-bt-isp-cli backup -o old.bin\n"
        "    $ qxt-bt-isp-cli flash firmware.bin\n"
        "  Flash every connected controller at once, the dumps in a folder of their own:\n"
        "    $ mkdir -p dumps\n"
        "    $ qxt-bt-isp-cli flash --all --dump-dir dumps firmware.bin\n"
        "  Flash one of several, by its device path (see 'list'):\n"
        "    $ qxt-bt-isp-cli flash --device /dev/hidraw3 firmware.bin\n"
        "  Flash every controller plugged in from now on, with a record of each:\n"
        "    $ qxt-bt-isp-cli station --log station.jsonl --dump-dir dumps firmware.bin\n"
        "  A shift's tally from the record, and a page of it for a browser:\n"
        "    $ qxt-bt-isp-cli report --html shift.html station.jsonl\n"
        "  The outcome alone, as JSON for a script:\n"
        "    $ qxt-bt-isp-cli --json -q flash firmware.bin\n"
        "  Try the program without a controller:\n"
        "    $ qxt-bt-isp-cli --simulate 2 list\n");
}

} // namespace

// Joins the sections in the order in which they are shown. Those that end with an empty line of
// their own are simply put together; commandsHelp() and exitStatusHelp() end with their last
// entry, so a line break is added after each to set off the next section.
QString helpText()
{
    // Laid out for help2man, which makes the manual page from it: the exit
    // statuses close the description (the page's build makes them a section
    // of their own), and "Environment:" and "Examples:" are sections.
    return usageHelp() + commandsHelp() + QLatin1Char('\n') + workingHelp() + signalsHelp() +
           exitStatusHelp() + QLatin1Char('\n') + environmentHelp() + examplesHelp();
}

QString versionText()
{
    // The three literals are joined when the program is built. With the fallback version the line
    // reads "qxt-bt-isp-cli (QXT_BT_ISP) 0".
    return QStringLiteral("qxt-bt-isp-cli (QXT_BT_ISP) " QXT_VERSION "\n");
}

} // namespace qxt::cli
