#pragma once

#include "app/cli/PlugSchedule.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace qxt::cli {

// The command line as the user typed it, checked for form only: whether the
// files and controllers exist is found out later.
struct CommandLine
{
    enum class Command
    {
        None,
        Help,
        Version,
        List,
        Info,
        Flash,
        Backup,
        Station,
        Report,
        Verify
    };
    Command command = Command::None;

    bool json = false;
    bool quiet = false;   // -q: only the report, no progress
    bool verbose = false; // -v: the wire trace on standard error
    // --simulate N: N simulated controllers instead of the system's devices.
    std::optional<int> simulate;
    // --simulate-plug SCHEDULE: when the simulated controllers are replugged.
    std::optional<PlugSchedule> simulatePlug;
    // --vendor-id HEX: the USB vendor ID to look for instead of the one the
    // window looks for at start.
    std::optional<std::int32_t> vendorId;

    QString file;            // info FILE, flash FILE, station FILE
    QStringList devices;     // --device PATH, in the order given
    bool all = false;        // --all
    bool force = false;      // --force
    bool reinstall = false;  // --reinstall: the version the controller has
    bool allowOlder = false; // --allow-older: a version below the controller's
    QString dumpDir;         // --dump-dir DIR; empty: the current folder
    QString output;          // backup -o FILE
    QString logPath;         // station --log FILE; empty: no record
    QStringList ports;       // station --port PORT, in the order given; empty: all
    bool bell = false;       // station --bell
    QStringList logs;        // report LOG...
    QString htmlPath;        // report --html FILE; empty: no page

    // backup -o -: standard output carries the backup's bytes and nothing else.
    bool backupToStandardOutput() const
    {
        return command == Command::Backup && output == QLatin1String("-");
    }
};

struct ParsedCommandLine
{
    CommandLine commandLine;
    // Empty when the command line is well-formed; otherwise what is wrong.
    QString error;
};

// `arguments` without the program name.
ParsedCommandLine parseCommandLine(const QStringList& arguments);
// Whether `arguments` ask for --json, for a command line too wrong to parse:
// a script is told of its mistake in JSON too.
bool asksForJson(const QStringList& arguments);

QString helpText();
QString versionText();

} // namespace qxt::cli
