#include "app/cli/CommandRun.h"

#include "app/DemoController.h"
#include "app/cli/CliJson.h"
#include "app/cli/CliTexts.h"
#include "app/cli/SimulatedPlugs.h"
#include "app/cli/TerminalText.h"
#include "common/FileName.h"
#include "common/HexText.h"
#include "common/SystemError.h"
#include "device/DeviceConnection.h"
#include "device/HidapiBackend.h"
#include "flashing/JobDestinations.h"
#include "simulator/SimulatedBus.h"

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace qxt::cli {

namespace {

QString deviceName(const HidDeviceInfo& info)
{
    const QString path = QString::fromStdString(info.path);
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// What --device may give: the device path, its name, or the USB port.
bool isNamedBy(const HidDeviceInfo& info, const QString& asked)
{
    return QString::fromStdString(info.path) == asked || deviceName(info) == asked ||
           (!info.port.empty() && QString::fromStdString(info.port) == asked);
}

// Where a result file went, as the report names it.
QString shownPath(const QString& path)
{
    return path == QLatin1String("-") ? QStringLiteral("standard output") : printableName(path);
}

// A file that cannot be read, with the system's words for why.
QString withReason(const SystemError& failure)
{
    // The text names the file as given: whatever it holds is shown, not obeyed.
    const QString text = printableName(failure.text());
    return failure.reason().isEmpty() ? text + QLatin1Char('.')
                                      : QStringLiteral("%1: %2.").arg(text, failure.reason());
}

} // namespace

const QString CommandRun::ProgramName = QStringLiteral("qxt-bt-isp-cli");

CommandRun::CommandRun(const CommandLine& line, CliEnvironment& environment,
                       SignalWatch* signalWatch)
    : m_line(line), m_environment(environment), m_console(environment.console),
      m_signals(signalWatch)
{
}

CommandRun::~CommandRun() = default;

int CommandRun::refuse(ExitStatus status, const QString& text, const QJsonObject& about)
{
    m_console.err(ProgramName + QStringLiteral(": ") + text + QLatin1Char('\n'));
    if (m_line.json)
        m_console.out(jsonLine(errorObject(status, text, about)));
    return code(status);
}

int CommandRun::refuseUsage(const QString& text)
{
    m_console.err(
        QStringLiteral("%1: %2\nTry '%1 --help' for more information.\n").arg(ProgramName, text));
    if (m_line.json)
        m_console.out(jsonLine(errorObject(ExitStatus::UsageError, text)));
    return code(ExitStatus::UsageError);
}

std::optional<int> CommandRun::judgeFile()
{
    try {
        // One copy for every session, rather than a read of its own each.
        m_firmware = judgeFirmware(m_line.file);
    } catch (const SystemError& failure) {
        return refuse(ExitStatus::UsageError, withReason(failure),
                      {{QStringLiteral("file"), m_line.file}});
    }
    return std::nullopt;
}

HidBackend& CommandRun::backend()
{
    if (m_backend)
        return *m_backend;
    m_backend = m_environment.backend;
    if (!m_backend && m_line.simulate) {
        m_bus = std::make_unique<sim::SimulatedBus>();
        m_bus->setWireLogsKept(false);
        for (int plugged = 0; plugged < *m_line.simulate; ++plugged)
            demo::plugDemoController(*m_bus);
        m_backend = m_bus.get();
        if (m_line.simulatePlug)
            m_plugs = std::make_unique<SimulatedPlugs>(
                *m_bus, *m_line.simulatePlug, m_environment.keys,
                [this](const QString& text) { m_console.err(text + QLatin1Char('\n')); });
    } else if (!m_backend) {
        m_ownBackend = std::make_unique<HidapiBackend>();
        m_backend = m_ownBackend.get();
    }
    return *m_backend;
}

std::int32_t CommandRun::vendorId() const
{
    // One rule with the window: what it looks for at start, whatever its
    // settings hold.
    return m_line.vendorId.value_or(DeviceConnection::DefaultVendorID);
}

std::vector<HidDeviceInfo> CommandRun::controllers()
{
    std::vector<HidDeviceInfo> controllers = backend().enumerate();
    std::erase_if(controllers,
                  [&](const HidDeviceInfo& info) { return info.vendorId != vendorId(); });
    return controllers;
}

QString CommandRun::dumpFolder() const
{
    return absoluteFileName(m_line.dumpDir.isEmpty() ? QStringLiteral(".") : m_line.dumpDir);
}

bool CommandRun::isFolder(const QString& path)
{
    // Asked of the system by the name's bytes: Qt's own look-ups would ask
    // for another file where the name is no valid UTF-8.
    struct stat status = {};
    return ::stat(fileNameBytes(path).constData(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::function<int()> CommandRun::columns(ProgressPrinter::Form form) const
{
    if (form != ProgressPrinter::Form::Terminal)
        return {};
    return
        [fixed = m_environment.columns] { return fixed.value_or(terminalColumns(STDOUT_FILENO)); };
}

void CommandRun::identifyTargets()
{
    m_jobs.assign(m_targets.size(), SessionJob{});
    runSessions(false, false);
}

int CommandRun::runJobs(bool flashes)
{
    if (const std::optional<int> refused = checkOutputs())
        return *refused;
    runSessions(!m_line.quiet, flashes);
    const ExitStatus status = worstStatus();
    reportJobs(status, flashes);
    return code(status);
}

ExitStatus CommandRun::worstStatus() const
{
    ExitStatus status = ExitStatus::Succeeded;
    for (const std::optional<ShownResult>& result : m_results)
        status = worst(status, result ? result->status : ExitStatus::Stopped);
    return status;
}

QString CommandRun::identityText(const DeviceIdentity& identity)
{
    return QStringLiteral("vendor %1  product %2  version %3  hardware revision %4")
        .arg(hex4(static_cast<std::uint32_t>(identity.VendorID)),
             hex4(static_cast<std::uint32_t>(identity.ProductID)),
             hex4(static_cast<std::uint32_t>(displayedVersion(identity))),
             hex2(static_cast<std::uint32_t>(identity.HardwareRevision)));
}

std::optional<int> CommandRun::chooseTargets(Targets targets, bool allOption)
{
    const std::vector<HidDeviceInfo> controllers = this->controllers();
    if (targets == Targets::EveryEvenNone) {
        m_targets = controllers;
        return std::nullopt;
    }
    if (controllers.empty())
        return refuse(ExitStatus::NoController,
                      texts::NoCorrectDevice +
                          QStringLiteral(" (no controller with vendor ID %1 is connected)")
                              .arg(hex4(static_cast<std::uint32_t>(vendorId()))));
    if (targets == Targets::Every) {
        m_targets = controllers;
        return std::nullopt;
    }
    for (const QString& asked : m_line.devices) {
        const auto found = std::find_if(controllers.begin(), controllers.end(),
                                        [&](const auto& info) { return isNamedBy(info, asked); });
        if (found == controllers.end())
            return refuse(ExitStatus::NoController,
                          QStringLiteral("'%1' is not a connected controller (see '%2 list')")
                              .arg(printableName(asked), ProgramName),
                          {{QStringLiteral("device"), asked}});
        if (std::find(m_targets.begin(), m_targets.end(), *found) == m_targets.end())
            m_targets.push_back(*found);
    }
    if (!m_targets.empty())
        return std::nullopt;
    if (m_line.all || controllers.size() == 1) {
        m_targets = controllers;
        return std::nullopt;
    }
    QString paths;
    for (const HidDeviceInfo& info : controllers)
        paths += QStringLiteral("\n  ") + ControllerName::of(info).label();
    return refuseUsage(QStringLiteral("%1 controllers are connected: choose with --device PATH%2%3")
                           .arg(controllers.size())
                           .arg(allOption ? QStringLiteral(" or --all") : QString())
                           .arg(paths));
}

ProgressPrinter::Form CommandRun::progressForm() const
{
    if (m_line.json)
        return ProgressPrinter::Form::Json;
    // Where the words go: standard error while standard output carries a backup.
    const int words = m_line.backupToStandardOutput() ? STDERR_FILENO : STDOUT_FILENO;
    if (m_environment.terminal.value_or(drawsInPlace(::isatty(words) == 1, qgetenv("TERM"))))
        return ProgressPrinter::Form::Terminal;
    return ProgressPrinter::Form::Plain;
}
ShownResult CommandRun::delivered(ShownResult result)
{
    if (result.backup.isEmpty())
        return result;
    QString reason;
    if (m_environment.bytesOut(result.backup, &reason)) {
        result.dumpPath = m_line.output;
    } else {
        result.status = ExitStatus::FileNotWritten;
        result.message = texts::cannotWriteStandardOutput(reason);
    }
    result.backup.clear();
    return result;
}
std::optional<int> CommandRun::checkOutputs()
{
    const std::optional<UnwritableDestination> found =
        firstUnwritable(m_jobs, m_firmware.dumpSize());
    if (!found)
        return std::nullopt;
    const QString why = found->isTheFirmware ? texts::DumpIsTheFirmware : found->reason;
    return refuse(ExitStatus::FileNotWritten,
                  texts::cannotCreateFile(printableName(found->path), why),
                  {{QStringLiteral("dump"), found->path}});
}

void CommandRun::hearSignal(SignalWatch::Signal signal, bool flashes, StopRule& rule,
                            ProgressPrinter& printer, SessionGroup& sessions)
{
    if (signal == SignalWatch::Signal::Interrupt) {
        if (rule.interrupt(sessions.started() && flashes) == StopRule::Action::Warn) {
            printer.note(texts::FirstInterrupt);
            return;
        }
        sessions.requestStop();
        return;
    }
    const QString name = SignalWatch::name(signal);
    if (rule.windDown() && flashes)
        printer.note(texts::windingDown(name));
    sessions.requestWindDown(name);
}

void CommandRun::runSessions(bool progress, bool flashes)
{
    std::vector<ControllerName> names;
    for (const HidDeviceInfo& target : m_targets)
        names.push_back(ControllerName::of(target));
    const ProgressPrinter::Form form = progressForm();
    ProgressPrinter printer(m_console, form, names, columns(form));
    m_results.assign(m_targets.size(), std::nullopt);
    SessionGroup::Events events;
    if (progress)
        events.progress = [&printer](std::size_t index, const SessionProgress& event) {
            printer.progress(static_cast<int>(index), event);
        };
    events.finished = [&](std::size_t index, const SessionResult& result) {
        m_results[index] = delivered(shownResult(result, m_jobs[index]));
        if (progress)
            printer.outcome(static_cast<int>(index), *m_results[index]);
    };
    SessionGroup sessions(backend(), m_targets, m_jobs, vendorId(), m_environment.pacers,
                          std::move(events));
    StopRule rule;
    if (m_signals) {
        // Signals that came since the start reach the sessions before they
        // start, so that none of them begins a flash it was told not to; a
        // Ctrl+C then stops at once, as nothing is under way yet.
        m_signals->setReceiver([&](SignalWatch::Signal signal) {
            hearSignal(signal, flashes, rule, printer, sessions);
        });
    }
    sessions.run();
    if (m_signals)
        m_signals->setReceiver(nullptr);
}

void CommandRun::reportJobs(ExitStatus status, bool withIdentity)
{
    if (m_line.json) {
        // Without progress nobody has told the outcomes yet.
        for (std::size_t index = 0; m_line.quiet && index < m_targets.size(); ++index)
            m_console.out(
                jsonLine(outcomeObject(ControllerName::of(m_targets[index]), *m_results[index])));
        m_console.out(jsonLine(QJsonObject{{QStringLiteral("outcome"), statusName(status)},
                                           {QStringLiteral("status"), code(status)}}));
        return;
    }
    for (std::size_t index = 0; index < m_targets.size(); ++index) {
        const ShownResult& result = *m_results[index];
        QString line = QStringLiteral("%1: %2").arg(ControllerName::of(m_targets[index]).label(),
                                                    result.text());
        if (result.identity && withIdentity)
            line += QStringLiteral("  (%1)").arg(identityText(*result.identity));
        if (!result.dumpPath.isEmpty())
            line += QStringLiteral("  -> %1").arg(shownPath(result.dumpPath));
        line += QStringLiteral("  [status %1: %2]")
                    .arg(code(result.status))
                    .arg(statusName(result.status));
        m_console.out(line + QLatin1Char('\n'));
    }
    if (m_targets.size() > 1)
        m_console.out(
            QStringLiteral("exit status %1 (%2)\n").arg(code(status)).arg(statusName(status)));
}

} // namespace qxt::cli
