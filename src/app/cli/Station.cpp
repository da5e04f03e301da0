#include "app/cli/Station.h"

#include "app/cli/CliTexts.h"

#include <QDateTime>
#include <QDir>
#include <QTimer>

#include <algorithm>

namespace qxt::cli {

namespace {

// The port the controller is plugged into; the device path where it has
// none (uhid).
QString portOf(const HidDeviceInfo& info)
{
    return QString::fromStdString(info.port.empty() ? info.path : info.port);
}

// One dump per port, the last controller's: a shop's bench keeps what came
// back from each socket, not one file per plug.
QString dumpName(const QString& port)
{
    QString name = port.mid(port.lastIndexOf(QLatin1Char('/')) + 1);
    return QStringLiteral("test-%1.bin").arg(name);
}

} // namespace

Station::Station(HidBackend& backend, StationSetup setup, StationPrinter& printer, StationLog* log,
                 ControllerSession::PacerFactory pacers)
    : m_backend(backend), m_setup(std::move(setup)), m_printer(printer), m_log(log),
      m_pacers(std::move(pacers))
{
}

Station::~Station()
{
    m_backend.setChangeNotice(nullptr);
    m_jobs.clear();
}

ExitStatus Station::run(SignalWatch* signalWatch)
{
    m_backend.setChangeNotice([this] { rescan(); });
    if (signalWatch)
        signalWatch->setReceiver([this](SignalWatch::Signal signal) { hear(signal); });
    m_printer.waiting(QDir::toNativeSeparators(m_setup.firmwarePath));
    // Those plugged in already are as welcome as those still to come.
    QTimer::singleShot(0, &m_context, [this] { rescan(); });
    if (!m_ending)
        m_loop.exec();
    if (signalWatch)
        signalWatch->setReceiver(nullptr);
    m_backend.setChangeNotice(nullptr);
    m_jobs.clear();
    return m_worst;
}

void Station::rescan()
{
    std::vector<HidDeviceInfo> listed = m_backend.enumerate();
    std::erase_if(listed, [this](const HidDeviceInfo& info) {
        return static_cast<std::int32_t>(info.vendorId) != m_setup.vendorId;
    });
    for (Job& job : m_jobs) {
        // Once gone, gone: a new device under the same path is a new job.
        if (!job.gone)
            job.gone = std::find(listed.begin(), listed.end(), job.info) == listed.end();
        job.session->setPresent(!job.gone);
    }
    std::set<std::string> paths;
    for (const HidDeviceInfo& info : listed) {
        paths.insert(info.path);
        if (!m_ending && !m_listed.contains(info.path))
            start(info);
    }
    m_listed = std::move(paths);
}

void Station::start(const HidDeviceInfo& info)
{
    SessionJob work;
    work.kind = SessionJob::Kind::Flash;
    work.firmwarePath = m_setup.firmwarePath;
    work.firmware = m_setup.firmware;
    work.fileIdentity = m_setup.fileIdentity;
    work.force = m_setup.force;
    work.versionGuard = m_setup.versionGuard;
    Job& job = m_jobs.emplace_back();
    job.info = info;
    job.port = portOf(info);
    job.device = QString::fromStdString(info.path);
    work.dumpPath = QDir(m_setup.dumpFolder).filePath(dumpName(job.port));
    job.clock.start();
    job.session = std::make_unique<ControllerSession>(m_backend, info, m_setup.vendorId,
                                                      std::move(work), m_pacers);
    Job* running = &job;
    job.session->onProgress = [this, running](const SessionProgress& event) {
        running->flashing = running->flashing || event.phase != FlashPhase::ReadVersion;
        m_printer.progress(running->port, running->device, event);
    };
    job.session->onFinished = [this, running,
                               work = job.session->job()](const SessionResult& result) {
        finished(*running, shownResult(result, work));
    };
    m_printer.arrived(job.port, job.device);
    job.session->start();
}

void Station::finished(Job& job, ShownResult result)
{
    if (job.done)
        return;
    job.done = true;
    // The core's refusal of the version the controller has: nothing to do,
    // which is what the station is for.
    const bool upToDate = result.refusal == FlashRefusal::SameVersion;
    if (upToDate)
        result.status = ExitStatus::Succeeded;
    const QString outcome = upToDate ? QStringLiteral("up-to-date") : statusName(result.status);
    m_tally.count(outcome, result.status);
    m_worst = worst(m_worst, result.status);
    record(job, outcome, result);
    m_printer.finished(job.port, job.device, outcome, result, m_tally);
    // The warning of a first Ctrl+C was about the flashes then under way.
    if (!flashUnderWay())
        m_interrupts = 0;
    // Not from inside the session's own call.
    QTimer::singleShot(0, &m_context, [this, ended = &job] {
        m_jobs.remove_if([ended](const Job& each) { return &each == ended; });
        endWhenIdle();
    });
}

void Station::record(const Job& job, const QString& outcome, const ShownResult& result)
{
    if (!m_log)
        return;
    StationRecord line{QDateTime::currentDateTimeUtc(), job.port, job.device, m_setup.firmwarePath,
                       m_setup.firmwareSha256,          outcome,  result,     job.clock.elapsed()};
    QString reason;
    if (m_log->append(stationRecordObject(line), &reason))
        return;
    m_printer.note(texts::cannotWriteLog(QDir::toNativeSeparators(m_log->path()), reason));
    m_worst = worst(m_worst, ExitStatus::FileNotWritten);
}

bool Station::flashUnderWay() const
{
    return std::any_of(m_jobs.begin(), m_jobs.end(),
                       [](const Job& job) { return job.flashing && !job.done; });
}

void Station::hear(SignalWatch::Signal signal)
{
    if (signal == SignalWatch::Signal::Interrupt) {
        if (++m_interrupts == 1 && flashUnderWay()) {
            m_printer.note(texts::FirstInterrupt);
            return;
        }
        m_ending = true;
        for (Job& job : m_jobs)
            job.session->requestStop();
        endWhenIdle();
        return;
    }
    const QString name = SignalWatch::name(signal);
    if (!m_windingDown && flashUnderWay())
        m_printer.note(texts::windingDown(name));
    m_windingDown = true;
    m_ending = true;
    for (Job& job : m_jobs)
        job.session->requestWindDown(name);
    endWhenIdle();
}

void Station::endWhenIdle()
{
    if (m_ending && m_jobs.empty())
        m_loop.quit();
}

} // namespace qxt::cli
