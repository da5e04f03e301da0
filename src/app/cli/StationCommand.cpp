/*
 * Describes the station command to the command line parser and copies its parsed options into
 * CommandLine. options() declares the names that take() later asks for, so a name changed in one
 * must change in the other. It only fills in the request; no controller is touched here.
 */
#include "app/cli/StationCommand.h"

namespace qxt::cli {

QStringList StationCommand::summary() const
{
    return {QStringLiteral("wait for controllers and flash each one with FILE as it"),
            QStringLiteral("is plugged in, as many at once as are plugged in, until"),
            QStringLiteral("Ctrl+C or SIGTERM. A controller is flashed once per plug;"),
            QStringLiteral("one that has the file's version already is up to date")};
}

// An entry with a third string takes a value, which that string names in the help; the entries
// without one are plain switches.
QList<QCommandLineOption> StationCommand::options() const
{
    return {{QStringLiteral("force"),
             QStringLiteral("write even into controllers of another product or other hardware. "
                            "The version checks stay")},
            {QStringLiteral("reinstall"),
             QStringLiteral("write into controllers that have the file's version already "
                            "(otherwise reported as up to date and not written)")},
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
             QStringLiteral("DIR")}};
}

// Returns an error text, or an empty string on success. The base class takes its part first, and
// its error ends the call before any station option is read.
QString StationCommand::take(const QCommandLineParser& parser, CommandLine& line) const
{
    if (QString error = CliCommand::take(parser, line); !error.isEmpty())
        return error;
    line.force = parser.isSet(QStringLiteral("force"));
    line.reinstall = parser.isSet(QStringLiteral("reinstall"));
    line.allowOlder = parser.isSet(QStringLiteral("allow-older"));
    // An absent option leaves the field as it was, while one given with an empty value, as in
    // "--log=", is an error. Without the isSet() test the two would look alike.
    if (parser.isSet(QStringLiteral("log"))) {
        line.logPath = parser.value(QStringLiteral("log"));
        if (line.logPath.isEmpty())
            return QStringLiteral("--log needs a file name");
    }
    if (parser.isSet(QStringLiteral("dump-dir"))) {
        line.dumpDir = parser.value(QStringLiteral("dump-dir"));
        if (line.dumpDir.isEmpty())
            return QStringLiteral("--dump-dir needs a folder");
    }
    return {};
}

} // namespace qxt::cli
