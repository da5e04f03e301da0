#include "app/cli/CliRunner.h"

#include "app/DemoController.h"
#include "app/cli/CliJson.h"
#include "app/cli/CliTexts.h"
#include "app/cli/CommandLine.h"
#include "app/cli/MallocArenas.h"
#include "app/cli/SignalWatch.h"
#include "app/cli/Station.h"
#include "app/cli/TerminalText.h"
#include "common/HexText.h"
#include "common/SameFile.h"
#include "common/SystemError.h"
#include "device/DeviceConnection.h"
#include "device/HidapiBackend.h"
#include "flashing/JudgedFirmware.h"
#include "flashing/OutputCheck.h"
#include "flashing/StopRule.h"
#include "image/DeviceBuffer.h"
#include "image/FirmwareFile.h"
#include "image/ImageLayout.h"
#include "image/ImageLoad.h"
#include "image/Verdict.h"
#include "protocol/FlashProcedure.h"
#include "protocol/Report.h"
#include "simulator/SimulatedBus.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonObject>
#include <QLoggingCategory>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qxt::cli {

namespace {

using Command = CommandLine::Command;

const QString ProgramName = QStringLiteral("qxt-bt-isp-cli");

// A closed pipe (`| head -1`) or a terminal that went away fails every write
// from then on. That ends the printing to the stream and nothing else: a
// flash under way must finish whether or not anyone still reads about it.
std::function<void(const QString&)> printerTo(std::FILE* stream)
{
    auto closed = std::make_shared<bool>(false);
    return [stream, closed](const QString& text) {
        if (*closed)
            return;
        const QByteArray bytes = text.toUtf8();
        const auto size = static_cast<std::size_t>(bytes.size());
        if (std::fwrite(bytes.constData(), 1, size, stream) != size || std::fflush(stream) != 0)
            *closed = true;
    };
}

// All of `bytes` to standard output. On a regular file they are synced too:
// a disk that fails them says so before the backup is told as written.
bool writeStandardOutput(QByteArrayView bytes, QString* reason)
{
    const char* data = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(STDOUT_FILENO, data, static_cast<std::size_t>(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            *reason = QString::fromLocal8Bit(std::strerror(written < 0 ? errno : EIO));
            return false;
        }
        data += written;
        left -= written;
    }
    struct stat status = {};
    if (::fstat(STDOUT_FILENO, &status) == 0 && S_ISREG(status.st_mode) &&
        ::fsync(STDOUT_FILENO) != 0) {
        *reason = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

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
    return path == QLatin1String("-") ? QStringLiteral("standard output")
                                      : QDir::toNativeSeparators(path);
}

QString identityText(const DeviceIdentity& identity)
{
    return QStringLiteral("vendor %1  product %2  version %3  hardware revision %4")
        .arg(hex4(static_cast<std::uint32_t>(identity.VendorID)),
             hex4(static_cast<std::uint32_t>(identity.ProductID)),
             hex4(static_cast<std::uint32_t>(displayedVersion(identity))),
             hex2(static_cast<std::uint32_t>(identity.HardwareRevision)));
}

// One run of the program.
class Run
{
public:
    Run(const CommandLine& line, CliEnvironment& environment, SignalWatch* signalWatch)
        : m_line(line), m_environment(environment), m_console(environment.console),
          m_signals(signalWatch)
    {
    }

    int exec();

private:
    // A refusal before any controller is worked on: in words on standard
    // error and, for a script, as a JSON object on standard output too.
    // `about` names the file or the device where there is one. Returns the
    // exit status.
    int refuse(ExitStatus status, const QString& text, const QJsonObject& about = {})
    {
        m_console.err(ProgramName + QStringLiteral(": ") + text + QLatin1Char('\n'));
        if (m_line.json)
            m_console.out(jsonLine(errorObject(status, text, about)));
        return code(status);
    }
    // A usage error, with the pointer to the help.
    int refuseUsage(const QString& text)
    {
        m_console.err(QStringLiteral("%1: %2\nTry '%1 --help' for more information.\n")
                          .arg(ProgramName, text));
        if (m_line.json)
            m_console.out(jsonLine(errorObject(ExitStatus::UsageError, text)));
        return code(ExitStatus::UsageError);
    }

    std::optional<int> checkFile();
    std::optional<int> chooseTargets(const std::vector<HidDeviceInfo>& controllers);
    std::optional<int> prepareJobs();
    // Before any controller is touched: whether every dump or backup can be
    // written where it is to go.
    std::optional<int> checkOutputs();

    using Sessions = std::vector<std::unique_ptr<ControllerSession>>;
    // What the signals of one runSessions() have done so far.
    struct SignalsHeard
    {
        StopRule rule;
        bool started = false; // the sessions have been started
    };
    void runSessions();
    ProgressPrinter::Form progressForm() const;
    // A backup for standard output goes there before it is told as written.
    ShownResult delivered(ShownResult result);
    // `printer` null: the command shows no progress. `onEachFinished` runs
    // once per session, at its first result.
    std::unique_ptr<ControllerSession> makeSession(std::size_t index, ProgressPrinter* printer,
                                                   const std::function<void()>& onEachFinished);
    // Whether each session's device is still among the system's.
    void tellPresence(const Sessions& sessions);
    void hearSignal(SignalWatch::Signal signal, SignalsHeard& heard, ProgressPrinter& printer,
                    const Sessions& sessions);
    int report();
    void reportList();
    void reportInfo();
    void reportInfoFile();
    // Whether the file is made for the controller of `result`.
    bool fits(const ShownResult& result) const;
    ExitStatus infoStatus(ExitStatus status) const;
    void reportJobs(ExitStatus status);
    // station FILE, from the file's judgement to the summary.
    int runStation(StationSetup setup);
    std::optional<int> prepareStation(StationSetup& setup);

    const CommandLine& m_line;
    CliEnvironment& m_environment;
    Console& m_console;
    SignalWatch* m_signals; // null: signals keep their dispositions

    HidBackend* m_backend = nullptr;
    std::int32_t m_vendorId = DeviceConnection::DefaultVendorID;
    // The file of info and flash.
    // The bytes that were judged and described, which every flash writes.
    JudgedFirmware m_firmware;
    std::vector<HidDeviceInfo> m_targets;
    std::vector<SessionJob> m_jobs;
    std::vector<std::optional<ShownResult>> m_results;
};

std::optional<int> Run::checkFile()
{
    if (m_line.command != Command::Info && m_line.command != Command::Flash)
        return std::nullopt;
    try {
        // One copy for every session, rather than a read of its own each.
        m_firmware = judgeFirmware(m_line.file);
    } catch (const SystemError& failure) {
        return refuse(ExitStatus::UsageError, failure.text() + QLatin1Char('.'),
                      {{QStringLiteral("file"), m_line.file}});
    }
    if (m_line.command == Command::Flash && m_firmware.tooLarge())
        return refuse(ExitStatus::FileRefused, texts::FileTooLarge,
                      {{QStringLiteral("file"), m_line.file}});
    return std::nullopt;
}

std::optional<int> Run::chooseTargets(const std::vector<HidDeviceInfo>& controllers)
{
    // The file is worth describing without a controller too.
    if (controllers.empty() && m_line.command == Command::Info)
        return std::nullopt;
    if (controllers.empty())
        return refuse(ExitStatus::NoController,
                      texts::NoCorrectDevice +
                          QStringLiteral(" (no controller with vendor ID %1 is connected)")
                              .arg(hex4(static_cast<std::uint32_t>(m_vendorId))));
    if (m_line.command == Command::List || m_line.command == Command::Info) {
        m_targets = controllers;
        return std::nullopt;
    }
    for (const QString& asked : m_line.devices) {
        const auto found = std::find_if(controllers.begin(), controllers.end(),
                                        [&](const auto& info) { return isNamedBy(info, asked); });
        if (found == controllers.end())
            return refuse(ExitStatus::NoController,
                          QStringLiteral("'%1' is not a connected controller (see '%2 list')")
                              .arg(asked, ProgramName),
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
    return refuseUsage(
        QStringLiteral("%1 controllers are connected: choose with --device PATH%2%3")
            .arg(controllers.size())
            .arg(m_line.command == Command::Flash ? QStringLiteral(" or --all") : QString())
            .arg(paths));
}

std::optional<int> Run::prepareJobs()
{
    const QString dumpFolder =
        QFileInfo(m_line.dumpDir.isEmpty() ? QDir::currentPath() : m_line.dumpDir)
            .absoluteFilePath();
    if (m_line.command == Command::Flash && !QFileInfo(dumpFolder).isDir())
        return refuseUsage(QStringLiteral("no folder '%1' for the dumps").arg(m_line.dumpDir));
    for (const HidDeviceInfo& target : m_targets) {
        SessionJob job;
        switch (m_line.command) {
        case Command::Flash: {
            job.kind = SessionJob::Kind::Flash;
            job.firmwarePath = m_firmware.path;
            job.fileIdentity = m_firmware.load.identity;
            job.firmware = m_firmware.file.bytes;
            job.force = m_line.force;
            job.versionGuard = VersionGuard{!m_line.reinstall, !m_line.allowOlder};
            const QString name = m_targets.size() == 1
                                     ? QStringLiteral("test.bin")
                                     : QStringLiteral("test-%1.bin").arg(deviceName(target));
            job.dumpPath = QDir(dumpFolder).filePath(name);
            break;
        }
        case Command::Backup:
            job.kind = SessionJob::Kind::Backup;
            job.backupPath = m_line.backupToStandardOutput()
                                 ? m_line.output
                                 : QFileInfo(m_line.output).absoluteFilePath();
            break;
        default:
            job.kind = SessionJob::Kind::Identify;
            break;
        }
        m_jobs.push_back(job);
    }
    return checkOutputs();
}

std::optional<int> Run::checkOutputs()
{
    for (const SessionJob& job : m_jobs) {
        QString path;
        QString reason;
        if (job.kind == SessionJob::Kind::Flash) {
            path = job.dumpPath;
            reason = isSameFile(path, job.firmwarePath)
                         ? texts::DumpIsTheFirmware
                         : whyNotWritable(path, m_firmware.dumpSize());
        } else if (job.kind == SessionJob::Kind::Backup && !m_line.backupToStandardOutput()) {
            path = job.backupPath;
            reason = whyNotWritable(path, ControllerSession::BackupSize);
        }
        if (reason.isEmpty())
            continue;
        return refuse(ExitStatus::FileNotWritten,
                      texts::cannotCreateFile(QDir::toNativeSeparators(path), reason),
                      {{QStringLiteral("file"), path}});
    }
    return std::nullopt;
}

ProgressPrinter::Form Run::progressForm() const
{
    if (m_line.json)
        return ProgressPrinter::Form::Json;
    // Where the words go: standard error while standard output carries a backup.
    const int words = m_line.backupToStandardOutput() ? STDERR_FILENO : STDOUT_FILENO;
    if (m_environment.terminal.value_or(drawsInPlace(::isatty(words) == 1, qgetenv("TERM"))))
        return ProgressPrinter::Form::Terminal;
    return ProgressPrinter::Form::Plain;
}

std::unique_ptr<ControllerSession> Run::makeSession(std::size_t index, ProgressPrinter* printer,
                                                    const std::function<void()>& onEachFinished)
{
    auto session = std::make_unique<ControllerSession>(*m_backend, m_targets[index], m_vendorId,
                                                       m_jobs[index], m_environment.pacers);
    const int device = static_cast<int>(index);
    if (printer)
        session->onProgress = [printer, device](const SessionProgress& event) {
            printer->progress(device, event);
        };
    session->onFinished = [this, index, device, printer,
                           onEachFinished](const SessionResult& result) {
        if (m_results[index])
            return;
        m_results[index] = delivered(shownResult(result, m_jobs[index]));
        if (printer)
            printer->outcome(device, *m_results[index]);
        onEachFinished();
    };
    return session;
}

ShownResult Run::delivered(ShownResult result)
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

void Run::tellPresence(const Sessions& sessions)
{
    const std::vector<HidDeviceInfo> present = m_backend->enumerate();
    for (const auto& session : sessions)
        session->setPresent(std::find(present.begin(), present.end(), session->info()) !=
                            present.end());
}

void Run::hearSignal(SignalWatch::Signal signal, SignalsHeard& heard, ProgressPrinter& printer,
                     const Sessions& sessions)
{
    const bool flashing = m_line.command == Command::Flash;
    if (signal == SignalWatch::Signal::Interrupt) {
        if (heard.rule.interrupt(heard.started && flashing) == StopRule::Action::Warn) {
            printer.note(texts::FirstInterrupt);
            return;
        }
        for (const auto& session : sessions)
            session->requestStop();
        return;
    }
    const QString name = SignalWatch::name(signal);
    if (heard.rule.windDown() && flashing)
        printer.note(texts::windingDown(name));
    for (const auto& session : sessions)
        session->requestWindDown(name);
}

void Run::runSessions()
{
    const bool showsProgress =
        !m_line.quiet && (m_line.command == Command::Flash || m_line.command == Command::Backup);
    std::vector<ControllerName> names;
    for (const HidDeviceInfo& target : m_targets)
        names.push_back(ControllerName::of(target));
    const ProgressPrinter::Form form = progressForm();
    std::function<int()> columns;
    if (form == ProgressPrinter::Form::Terminal)
        columns = [fixed = m_environment.columns] {
            return fixed.value_or(terminalColumns(STDOUT_FILENO));
        };
    ProgressPrinter printer(m_console, form, names, columns);

    QEventLoop loop;
    std::size_t finished = 0;
    m_results.assign(m_targets.size(), std::nullopt);
    Sessions sessions;
    for (std::size_t index = 0; index < m_targets.size(); ++index)
        sessions.push_back(makeSession(index, showsProgress ? &printer : nullptr, [&] {
            if (++finished == m_targets.size())
                loop.quit();
        }));

    // The main thread keeps the system's device list; each session hears
    // whether its own device is still in it.
    m_backend->setChangeNotice([&] { tellPresence(sessions); });

    SignalsHeard heard;
    if (m_signals) {
        // Signals that came since the start reach the sessions before they
        // start, so that none of them begins a flash it was told not to; a
        // Ctrl+C then stops at once, as nothing is under way yet.
        m_signals->setReceiver(
            [&](SignalWatch::Signal signal) { hearSignal(signal, heard, printer, sessions); });
    }

    heard.started = true;
    for (const auto& session : sessions)
        session->start();
    if (finished < m_targets.size())
        loop.exec();
    if (m_signals)
        m_signals->setReceiver(nullptr);
    m_backend->setChangeNotice(nullptr);
    sessions.clear();
}

void Run::reportList()
{
    for (std::size_t index = 0; index < m_targets.size(); ++index) {
        const HidDeviceInfo& info = m_targets[index];
        const ShownResult& result = *m_results[index];
        const ControllerName name = ControllerName::of(info);
        const QString usbProduct = hex4(info.productId);
        if (m_line.json) {
            QJsonObject object{{QStringLiteral("usb_product_id"), usbProduct},
                               {QStringLiteral("outcome"), statusName(result.status)},
                               {QStringLiteral("status"), code(result.status)}};
            if (result.status == ExitStatus::Succeeded && result.identity)
                insertIdentity(object, *result.identity);
            else
                object.insert(QStringLiteral("message"), result.message);
            name.insertInto(object);
            m_console.out(jsonLine(object));
            continue;
        }
        QString line = QStringLiteral("%1  USB product %2  ").arg(name.label(), usbProduct);
        if (result.status == ExitStatus::Succeeded && result.identity)
            line += identityText(*result.identity);
        else
            line += result.message;
        if (result.status == ExitStatus::CannotOpen)
            line += QStringLiteral("\n    ") + texts::PermissionFix;
        m_console.out(line + QLatin1Char('\n'));
    }
}

void Run::reportInfoFile()
{
    // A file too short for the identity block has none, and fits nothing.
    const ImageLoad& load = m_firmware.load;
    const qint64 size = m_firmware.file.size;
    const FileIdentity file = load.identity.value_or(FileIdentity{});
    if (m_line.json) {
        QJsonObject object{{QStringLiteral("file"), m_line.file},
                           {QStringLiteral("size"), size},
                           {QStringLiteral("checksum"), hex4(load.checksum)}};
        if (load.identity) {
            object.insert(QStringLiteral("vendor"),
                          hex4(static_cast<std::uint32_t>(file.VendorID)));
            object.insert(QStringLiteral("product"),
                          hex4(static_cast<std::uint32_t>(file.ProductID)));
            object.insert(QStringLiteral("version"), file.VersionText);
            object.insert(QStringLiteral("hardware_revision"),
                          hex2(static_cast<std::uint32_t>(file.HardwareRevision)));
        }
        m_console.out(jsonLine(object));
    } else if (!load.identity) {
        m_console.out(QStringLiteral("%1  %2 bytes  checksum %3\n  no identity block\n")
                          .arg(m_line.file)
                          .arg(size)
                          .arg(hex4(load.checksum)));
    } else {
        m_console.out(QStringLiteral("%1  %2 bytes  checksum %3\n  vendor %4  product %5  version "
                                     "%6  hardware revision %7\n")
                          .arg(m_line.file)
                          .arg(size)
                          .arg(hex4(load.checksum), hex4(static_cast<std::uint32_t>(file.VendorID)),
                               hex4(static_cast<std::uint32_t>(file.ProductID)), file.VersionText,
                               hex2(static_cast<std::uint32_t>(file.HardwareRevision))));
    }
    if (m_firmware.tooLarge())
        refuse(ExitStatus::FileRefused, texts::FileTooLarge,
               {{QStringLiteral("file"), m_line.file}});
}

bool Run::fits(const ShownResult& result) const
{
    return result.status == ExitStatus::Succeeded && result.identity &&
           firmwareVerdict(true, true, result.identity, m_firmware.load.identity) == Verdict::Fits;
}

void Run::reportInfo()
{
    reportInfoFile();
    for (std::size_t index = 0; index < m_targets.size(); ++index) {
        const ControllerName name = ControllerName::of(m_targets[index]);
        const ShownResult& result = *m_results[index];
        QString verdict = result.message;
        if (result.status == ExitStatus::Succeeded && result.identity)
            verdict = fits(result) ? texts::VerdictFlashable : texts::VerdictMismatch;
        if (!m_line.json) {
            m_console.out(QStringLiteral("%1  %2\n").arg(name.label(), verdict));
            continue;
        }
        QJsonObject object{{QStringLiteral("verdict"), verdict},
                           {QStringLiteral("fits"), fits(result)},
                           {QStringLiteral("status"), code(result.status)}};
        if (result.status == ExitStatus::Succeeded && result.identity)
            insertIdentity(object, *result.identity);
        name.insertInto(object);
        m_console.out(jsonLine(object));
    }
    if (!m_targets.empty())
        return;
    if (m_line.json)
        m_console.out(
            jsonLine(errorObject(ExitStatus::NoController, texts::VerdictDeviceNotPlugged)));
    else
        m_console.out(texts::VerdictDeviceNotPlugged + QLatin1Char('\n'));
}

ExitStatus Run::infoStatus(ExitStatus status) const
{
    if (m_targets.empty())
        status = ExitStatus::NoController;
    // As a flash would: a file made for none of the controllers there is refused.
    const bool fitsOne =
        std::any_of(m_results.begin(), m_results.end(),
                    [this](const auto& result) { return result && fits(*result); });
    if (!m_targets.empty() && !fitsOne)
        status = worst(status, ExitStatus::FileRefused);
    if (m_firmware.tooLarge())
        status = worst(status, ExitStatus::FileRefused);
    return status;
}

void Run::reportJobs(ExitStatus status)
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
        if (result.identity && m_line.command == Command::Flash)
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

int Run::report()
{
    ExitStatus status = ExitStatus::Succeeded;
    for (const std::optional<ShownResult>& result : m_results)
        status = worst(status, result ? result->status : ExitStatus::Stopped);
    switch (m_line.command) {
    case Command::List:
        reportList();
        break;
    case Command::Info:
        reportInfo();
        status = infoStatus(status);
        break;
    default:
        reportJobs(status);
        break;
    }
    return code(status);
}

std::optional<int> Run::prepareStation(StationSetup& setup)
{
    const QJsonObject about{{QStringLiteral("file"), m_line.file}};
    JudgedFirmware firmware;
    try {
        firmware = judgeFirmware(m_line.file);
    } catch (const SystemError& failure) {
        return refuse(ExitStatus::UsageError, failure.text() + QLatin1Char('.'), about);
    }
    if (const std::optional<FlashRefusal> refusal = firmware.refusal(m_line.force)) {
        const QString why = *refusal == FlashRefusal::FileEmpty ? texts::FileEmpty
                            : *refusal == FlashRefusal::FileTooLarge
                                ? texts::FileTooLarge
                                : texts::FileDoesNotMatchController +
                                      QStringLiteral(" (the file has no identity block, so it "
                                                     "fits no controller; --force writes it)");
        return refuse(ExitStatus::FileRefused, texts::stationRefused(why), about);
    }
    setup.firmwarePath = firmware.path;
    setup.firmware = firmware.file.bytes;
    setup.fileIdentity = firmware.load.identity;
    setup.firmwareSha256 = firmware.sha256();
    setup.force = m_line.force;
    setup.versionGuard = VersionGuard{!m_line.reinstall, !m_line.allowOlder};
    setup.dumpFolder = QFileInfo(m_line.dumpDir.isEmpty() ? QDir::currentPath() : m_line.dumpDir)
                           .absoluteFilePath();
    if (!QFileInfo(setup.dumpFolder).isDir())
        return refuseUsage(QStringLiteral("no folder '%1' for the dumps").arg(m_line.dumpDir));
    // A dump that could not be written would fail every flash, a minute in.
    const QString probe = QDir(setup.dumpFolder).filePath(QStringLiteral("test-station.bin"));
    if (const QString reason = whyNotWritable(probe, firmware.dumpSize()); !reason.isEmpty())
        return refuse(ExitStatus::FileNotWritten,
                      texts::cannotCreateFile(QDir::toNativeSeparators(setup.dumpFolder), reason),
                      {{QStringLiteral("file"), setup.dumpFolder}});
    return std::nullopt;
}

int Run::runStation(StationSetup setup)
{
    std::unique_ptr<StationLog> log;
    if (!m_line.logPath.isEmpty()) {
        QString reason;
        log = StationLog::open(m_line.logPath, &reason);
        if (!log)
            return refuse(ExitStatus::FileNotWritten,
                          texts::cannotWriteLog(QDir::toNativeSeparators(m_line.logPath), reason),
                          {{QStringLiteral("file"), m_line.logPath}});
    }
    setup.vendorId = m_vendorId;
    const ProgressPrinter::Form form = progressForm();
    std::function<int()> columns;
    if (form == ProgressPrinter::Form::Terminal)
        columns = [fixed = m_environment.columns] {
            return fixed.value_or(terminalColumns(STDOUT_FILENO));
        };
    StationPrinter printer(m_console, form, m_line.quiet, columns);
    Station station(*m_backend, std::move(setup), printer, log.get(), m_environment.pacers);
    const ExitStatus status = station.run(m_signals);
    printer.summary(station.tally(), status);
    return code(status);
}

int Run::exec()
{
    // Before anything else: no controller is read for bytes nobody can take.
    if (m_line.backupToStandardOutput() &&
        m_environment.terminal.value_or(::isatty(STDOUT_FILENO) == 1))
        return refuse(ExitStatus::UsageError, texts::BackupNotToTerminal);
    if (const std::optional<int> refused = checkFile())
        return *refused;
    StationSetup station;
    if (m_line.command == Command::Station) {
        // Before any device is looked at: a station that would refuse every
        // controller never starts waiting.
        if (const std::optional<int> refused = prepareStation(station))
            return *refused;
    }

    std::unique_ptr<HidBackend> ownBackend;
    std::unique_ptr<sim::SimulatedBus> bus;
    m_backend = m_environment.backend;
    if (!m_backend && m_line.simulate) {
        bus = std::make_unique<sim::SimulatedBus>();
        bus->setWireLogsKept(false);
        for (int plugged = 0; plugged < *m_line.simulate; ++plugged)
            demo::plugDemoController(*bus);
        m_backend = bus.get();
    } else if (!m_backend) {
        ownBackend = std::make_unique<HidapiBackend>();
        m_backend = ownBackend.get();
    }

    // One rule with the window: what it looks for at start, whatever its
    // settings hold, unless the user names another.
    m_vendorId = m_line.vendorId.value_or(DeviceConnection::DefaultVendorID);
    if (m_line.command == Command::Station)
        return runStation(std::move(station));

    std::vector<HidDeviceInfo> controllers = m_backend->enumerate();
    std::erase_if(controllers,
                  [&](const HidDeviceInfo& info) { return info.vendorId != m_vendorId; });
    if (const std::optional<int> refused = chooseTargets(controllers))
        return *refused;
    if (const std::optional<int> refused = prepareJobs())
        return *refused;
    runSessions();
    return report();
}

} // namespace

int runCommandLine(const QStringList& arguments, CliEnvironment environment)
{
    // From the very start: even a usage error must not die of a closed pipe.
    std::unique_ptr<SignalWatch> signalWatch;
    if (environment.watchInterrupts)
        signalWatch = std::make_unique<SignalWatch>();
    if (!environment.console.out)
        environment.console.out = printerTo(stdout);
    if (!environment.console.err)
        environment.console.err = printerTo(stderr);
    if (!environment.bytesOut)
        environment.bytesOut = writeStandardOutput;
    limitMallocArenas();
    const ParsedCommandLine parsed = parseCommandLine(arguments);
    if (!parsed.error.isEmpty()) {
        environment.console.err(QStringLiteral("%1: %2\nTry '%1 --help' for more information.\n")
                                    .arg(ProgramName, parsed.error));
        if (asksForJson(arguments))
            environment.console.out(jsonLine(errorObject(ExitStatus::UsageError, parsed.error)));
        return code(ExitStatus::UsageError);
    }
    const CommandLine& line = parsed.commandLine;
    // Standard output carries the backup's bytes and nothing else.
    if (line.backupToStandardOutput())
        environment.console.out = environment.console.err;
    if (line.command == Command::Help) {
        environment.console.out(helpText());
        return code(ExitStatus::Succeeded);
    }
    if (line.command == Command::Version) {
        environment.console.out(versionText());
        return code(ExitStatus::Succeeded);
    }
    if (line.verbose)
        QLoggingCategory::setFilterRules(QStringLiteral("qxt.wire.debug=true"));
    Run run(line, environment, signalWatch.get());
    return run.exec();
}

} // namespace qxt::cli
