/*
 * Holds the list of commands and the options they share, with the checks that turn parsed options
 * into a CommandLine. Each command is a single object in a static list and is found by its name or
 * its enum value. CliCommand::take handles the operand, and a command with options of its own can
 * extend it, as backup does; GlobalOption::take handles the shared options. Both return an empty
 * string on success and otherwise the text of the first mistake.
 */
#include "app/cli/CliCommand.h"

#include "app/cli/BackupCommand.h"
#include "app/cli/FlashCommand.h"
#include "app/cli/InfoCommand.h"
#include "app/cli/ListCommand.h"
#include "app/cli/ReportCommand.h"
#include "app/cli/StationCommand.h"
#include "app/cli/VerifyCommand.h"
#include "common/FileName.h"
#include "common/HexText.h"

namespace qxt::cli {

namespace {
// The largest number of simulated controllers: far more than a USB hub takes.
constexpr int MaxSimulated = 64;
} // namespace

// Fits a command with at most one operand: the name alone, or the name, a space and the operand. A
// command that needs an option in its usage line overrides this, as backup does for "backup -o
// FILE".
QString CliCommand::usage() const
{
    return operand().isEmpty() ? name() : name() + QLatin1Char(' ') + operand();
}

QString CliCommand::take(const QCommandLineParser& parser, CommandLine& line) const
{
    const QStringList operands = parser.positionalArguments();
    // A command takes one operand or none, and whether operand() is empty decides which; its text
    // serves just the help.
    const qsizetype wanted = operand().isEmpty() ? 0 : 1;
    if (operands.size() < wanted)
        return QStringLiteral("missing firmware file");
    // The number wanted is also the index of the first surplus operand. With one wanted and "a b"
    // given, at(1) names b; with none wanted, at(0) names a.
    if (operands.size() > wanted)
        return QStringLiteral("unexpected argument '%1'").arg(printableName(operands.at(wanted)));
    if (wanted == 1)
        line.file = operands.front();
    return {};
}

// A new command has to be added here, or named() and of() will not find it. The list is built at
// the first call, which C++ makes thread-safe for a local static, and it is not changed
// afterwards, so pointers into it stay valid until the program ends.
const std::vector<std::unique_ptr<CliCommand>>& CliCommand::all()
{
    static const std::vector<std::unique_ptr<CliCommand>> commands = [] {
        std::vector<std::unique_ptr<CliCommand>> list;
        list.push_back(std::make_unique<ListCommand>());
        list.push_back(std::make_unique<InfoCommand>());
        list.push_back(std::make_unique<FlashCommand>());
        list.push_back(std::make_unique<BackupCommand>());
        list.push_back(std::make_unique<VerifyCommand>());
        list.push_back(std::make_unique<StationCommand>());
        list.push_back(std::make_unique<ReportCommand>());
        return list;
    }();
    return commands;
}

// Compares the whole name, with case. An unknown word gives nullptr, which the caller has to check
// for; the pointer stays owned by the list.
const CliCommand* CliCommand::named(const QString& name)
{
    for (const std::unique_ptr<CliCommand>& command : all()) {
        if (command->name() == name)
            return command.get();
    }
    return nullptr;
}

// Gives nullptr when no listed command reports this value.
const CliCommand* CliCommand::of(CommandLine::Command command)
{
    for (const std::unique_ptr<CliCommand>& each : all()) {
        if (each->command() == command)
            return each.get();
    }
    return nullptr;
}

namespace GlobalOption {

// The long name is the key by which take() asks the parser, here and for the options below, so a
// renamed option must change in both places.
QCommandLineOption json()
{
    return {QStringLiteral("json"),
            QStringLiteral("one JSON object per line for each event (device, phase, bytes done, "
                           "bytes total, outcome) and for every refusal or error, for scripts")};
}

QCommandLineOption simulate()
{
    return {QStringLiteral("simulate"),
            QStringLiteral("work on N simulated controllers instead of the system's devices, to "
                           "try the program without hardware; they take the demo's sample "
                           "firmware (demo-firmware.bin)"),
            QStringLiteral("N")};
}

QCommandLineOption simulatePlug()
{
    return {QStringLiteral("simulate-plug"),
            QStringLiteral("with --simulate, pull the simulated controllers out and plug them back "
                           "into their ports, memory and all, to rehearse a station: 'key' on "
                           "each Enter on standard input (N then Enter: port sim-N only), "
                           "SECONDS every so many seconds, SECONDSxTIMES that many times"),
            QStringLiteral("SCHEDULE")};
}

QCommandLineOption vendorId()
{
    return {QStringLiteral("vendor-id"),
            QStringLiteral("look for controllers with this USB vendor ID (one to four hex "
                           "digits) instead of 054C"),
            QStringLiteral("HEX")};
}

// Both spellings belong to one option, so -q also makes isSet("quiet") true.
QCommandLineOption quiet()
{
    return {{QStringLiteral("q"), QStringLiteral("quiet")},
            QStringLiteral("print only the report at the end: no progress")};
}

QCommandLineOption verbose()
{
    return {{QStringLiteral("v"), QStringLiteral("verbose")},
            QStringLiteral("trace every report to and from the controllers on standard error, "
                           "with the reason of every failure (as QT_LOGGING_RULES="
                           "\"qxt.wire.debug=true\" does)")};
}

// Declared so that the parser accepts it; take() stores neither this option nor --version.
QCommandLineOption help()
{
    return {{QStringLiteral("h"), QStringLiteral("help")},
            QStringLiteral("show this help and exit")};
}

QCommandLineOption version()
{
    return {{QStringLiteral("V"), QStringLiteral("version")},
            QStringLiteral("show the version and exit")};
}

// An option has to be in this list to be known to a parser that is filled from it.
QList<QCommandLineOption> all()
{
    return {json(), quiet(), verbose(), simulate(), simulatePlug(), vendorId(), help(), version()};
}

// Writes just the fields whose options were given and leaves the others at what they were. It
// stops at the first mistake, and fields written before that keep their new values, so a line that
// came back with an error is not to be used.
QString take(const QCommandLineParser& parser, CommandLine& line)
{
    if (parser.isSet(QStringLiteral("json")))
        line.json = true;
    if (parser.isSet(QStringLiteral("quiet")))
        line.quiet = true;
    if (parser.isSet(QStringLiteral("verbose")))
        line.verbose = true;
    if (parser.isSet(QStringLiteral("simulate"))) {
        const QString value = parser.value(QStringLiteral("simulate"));
        bool number = false;
        const int count = value.toInt(&number);
        // Both ends count as valid: 0 and 64 pass, -1 and 65 do not. Text that is no number, or
        // too large for an int, leaves number false. In the message the user's text is filled in
        // last, so a "%1" inside it is not replaced.
        if (!number || count < 0 || count > MaxSimulated)
            return QStringLiteral("--simulate needs a number of controllers from 0 to %1, not "
                                  "'%2'")
                .arg(MaxSimulated)
                .arg(value);
        line.simulate = count;
    }
    if (parser.isSet(QStringLiteral("simulate-plug"))) {
        // Filled by the schedule's parser when it finds no valid schedule, and passed on unchanged
        // as this function's answer.
        QString error;
        line.simulatePlug =
            PlugSchedule::parse(parser.value(QStringLiteral("simulate-plug")), &error);
        if (!line.simulatePlug)
            return error;
    }
    if (parser.isSet(QStringLiteral("vendor-id"))) {
        // One to four hex digits, as the window's vendor-ID field takes them.
        const QString value = parser.value(QStringLiteral("vendor-id"));
        // The length is tested before the conversion: "12345" becomes -1 without being converted,
        // and four digits cannot exceed FFFF. Leading zeros count as digits, so "0054C" is refused
        // as well.
        const std::int32_t vendorId = value.size() <= 4 ? HexTextToInt(value) : -1;
        // Empty text passes the length test above, so it is refused here by name, whatever the
        // conversion makes of it.
        if (value.isEmpty() || vendorId < 0)
            return QStringLiteral("--vendor-id needs one to four hex digits, not '%1'").arg(value);
        line.vendorId = vendorId;
    }
    return {};
}

} // namespace GlobalOption

} // namespace qxt::cli
