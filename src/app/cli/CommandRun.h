#pragma once

#include "app/cli/CliRunner.h"
#include "app/cli/CommandLine.h"
#include "app/cli/ExitStatus.h"
#include "app/cli/ProgressPrinter.h"
#include "app/cli/ShownResult.h"
#include "app/cli/SignalWatch.h"
#include "device/HidBackend.h"
#include "flashing/ControllerSession.h"
#include "flashing/JudgedFirmware.h"
#include "flashing/SessionGroup.h"
#include "flashing/StopRule.h"

#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qxt::sim {
class SimulatedBus;
}

namespace qxt::cli {

// One run of the command line: what every command works with (its line, the
// console, the devices, the signals) and the steps that several commands
// take. Each command runs itself (CliCommand::run) with the steps it needs.
// Main thread only.
class SimulatedPlugs;

class CommandRun
{
public:
    CommandRun(const CommandLine& line, CliEnvironment& environment, SignalWatch* signalWatch);
    ~CommandRun();
    CommandRun(const CommandRun&) = delete;
    CommandRun& operator=(const CommandRun&) = delete;

    static const QString ProgramName;

    const CommandLine& line() const { return m_line; }
    Console& console() { return m_console; }
    CliEnvironment& environment() { return m_environment; }
    SignalWatch* signalWatch() const { return m_signals; }

    // A refusal before any controller is worked on: in words on standard
    // error and, for a script, as a JSON object on standard output too.
    // `about` names the file or the device where there is one. Returns the
    // exit status.
    int refuse(ExitStatus status, const QString& text, const QJsonObject& about = {});
    // A usage error, with the pointer to the help.
    int refuseUsage(const QString& text);

    // The command's firmware file, read and judged once; a refusal when it
    // cannot be read.
    std::optional<int> judgeFile();
    const JudgedFirmware& firmware() const { return m_firmware; }

    // The devices to work on: the environment's, --simulate's or the
    // system's, made at the first call.
    HidBackend& backend();
    // What the window looks for at start, unless the user names another.
    std::int32_t vendorId() const;
    // The controllers of that vendor ID now connected.
    std::vector<HidDeviceInfo> controllers();

    // Which controllers the command works on. None connected is refused
    // unless EveryEvenNone.
    enum class Targets
    {
        EveryEvenNone, // every one connected
        Every,         // every one connected
        Named          // those --device names, else every one for --all
                       // (`allOption`), else the only one
    };
    std::optional<int> chooseTargets(Targets targets, bool allOption = false);
    const std::vector<HidDeviceInfo>& targets() const { return m_targets; }
    // The folder for the dumps, absolute.
    QString dumpFolder() const;
    static bool isFolder(const QString& path);

    // One job per target, in their order.
    void addJob(SessionJob job) { m_jobs.push_back(std::move(job)); }
    // Before any controller is touched: whether every dump or backup can be
    // written where it is to go.
    std::optional<int> checkOutputs();

    // Reads each target's identity, on a session of its own.
    void identifyTargets();
    // The jobs added, from the pre-check of their result files to their
    // report; `flashes`: they write into the controllers. Returns the exit
    // status.
    int runJobs(bool flashes);

    // Every job at once, each on a session of its own, until all have ended.
    // `progress`: each session's progress is shown; `flashes`: the jobs write
    // into controllers, which the signals take care of.
    void runSessions(bool progress, bool flashes);
    const std::vector<std::optional<ShownResult>>& results() const { return m_results; }
    // The worst of every result, a missing one counting as stopped.
    ExitStatus worstStatus() const;
    // A line per job and the exit status, or JSON; `withIdentity`: each
    // line carries the controller's identity.
    void reportJobs(ExitStatus status, bool withIdentity);

    ProgressPrinter::Form progressForm() const;
    // The terminal's width at each redraw, for the terminal form.
    std::function<int()> columns(ProgressPrinter::Form form) const;

    static QString identityText(const DeviceIdentity& identity);

private:
    // A backup for standard output goes there before it is told as written.
    ShownResult delivered(ShownResult result);
    void hearSignal(SignalWatch::Signal signal, bool flashes, StopRule& rule,
                    ProgressPrinter& printer, SessionGroup& sessions);

    const CommandLine& m_line;
    CliEnvironment& m_environment;
    Console& m_console;
    SignalWatch* m_signals; // null: signals keep their dispositions

    std::unique_ptr<HidBackend> m_ownBackend;
    std::unique_ptr<sim::SimulatedBus> m_bus;
    std::unique_ptr<SimulatedPlugs> m_plugs; // after the bus: it replugs on it
    HidBackend* m_backend = nullptr;
    // The bytes that were judged and described, which every flash writes.
    JudgedFirmware m_firmware;
    std::vector<HidDeviceInfo> m_targets;
    std::vector<SessionJob> m_jobs;
    std::vector<std::optional<ShownResult>> m_results;
};

} // namespace qxt::cli
