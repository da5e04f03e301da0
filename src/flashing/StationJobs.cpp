#include "flashing/StationJobs.h"

#include "flashing/JobDestinations.h"
#include "protocol/FlashProcedure.h"

#include <QDir>
#include <QTimer>

#include <algorithm>

namespace qxt {

namespace {

QString portOf(const HidDeviceInfo& info)
{
    return QString::fromStdString(info.port.empty() ? info.path : info.port);
}

// A job from its plug on.
void describe(StationJobs::Job& job, const HidDeviceInfo& info, const QString& port,
              SessionJob work)
{
    job.info = info;
    job.port = port;
    job.device = QString::fromStdString(info.path);
    job.work = std::move(work);
    job.clock.start();
}

bool refusesTheFile(FlashRefusal refusal)
{
    return refusal != FlashRefusal::PleaseLoadFile && refusal != FlashRefusal::NoCorrectDevice;
}

} // namespace

bool portSelected(const QStringList& ports, const QString& port)
{
    if (ports.isEmpty())
        return true;
    return std::any_of(ports.begin(), ports.end(), [&port](const QString& wanted) {
        if (wanted.endsWith(QLatin1Char('*')))
            return port.startsWith(wanted.chopped(1));
        return port == wanted;
    });
}

StationOutcome stationOutcome(const SessionResult& result)
{
    switch (result.outcome) {
    case SessionOutcome::Done:
    case SessionOutcome::VersionUnread:
        // A dump that could not be kept fails the flash: it is what the bench keeps.
        if (result.dumpNotWritten)
            return StationOutcome::Failed;
        return result.repairedFrom ? StationOutcome::Repaired : StationOutcome::Flashed;
    case SessionOutcome::UpToDate:
        // Nothing to do, which is what the station is for.
        return StationOutcome::UpToDate;
    case SessionOutcome::Refused:
        return result.refusal && refusesTheFile(*result.refusal) ? StationOutcome::Refused
                                                                 : StationOutcome::Failed;
    case SessionOutcome::Stopped:
        return StationOutcome::Stopped;
    default:
        return StationOutcome::Failed;
    }
}

void StationTally::count(StationOutcome outcome)
{
    switch (outcome) {
    case StationOutcome::Flashed:
        ++flashed;
        return;
    case StationOutcome::UpToDate:
        ++upToDate;
        return;
    case StationOutcome::Repaired:
        ++repaired;
        return;
    case StationOutcome::Refused:
        ++refused;
        return;
    case StationOutcome::Stopped:
        ++stopped;
        return;
    case StationOutcome::Failed:
        break;
    }
    ++failed;
}

StationJobs::StationJobs(HidBackend& backend, StationSetup setup, Events events,
                         ControllerSession::PacerFactory pacers)
    : m_backend(backend), m_setup(std::move(setup)), m_events(std::move(events)),
      m_pacers(std::move(pacers))
{
}

StationJobs::~StationJobs()
{
    m_backend.setChangeNotice(nullptr);
    m_jobs.clear();
}

void StationJobs::watch()
{
    m_backend.setChangeNotice([this] { rescan(); });
    // Those plugged in already are as welcome as those still to come.
    QTimer::singleShot(0, &m_context, [this] { rescan(); });
}

void StationJobs::rescan()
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
        if (m_ending || m_listed.contains(info.path))
            continue;
        if (portSelected(m_setup.ports, portOf(info)))
            start(info);
        else if (m_events.ignored)
            m_events.ignored(info, portOf(info));
    }
    m_listed = std::move(paths);
}

void StationJobs::start(const HidDeviceInfo& info)
{
    SessionJob work;
    work.kind = SessionJob::Kind::Flash;
    work.firmwarePath = m_setup.firmwarePath;
    work.firmware = m_setup.firmware;
    work.fileIdentity = m_setup.fileIdentity;
    work.force = m_setup.force;
    work.versionGuard = m_setup.versionGuard;
    const QString port = portOf(info);
    // One dump per port, the last controller's: a shop's bench keeps what
    // came back from each socket, not one file per plug.
    work.dumpPath = m_setup.dumpFolder + QLatin1Char('/') + dumpNameFor(info);
    // The dump's name comes with the port, so only now can it be tried: one
    // that is the firmware file, or that cannot be made, would otherwise
    // fail only after the controller had been written.
    if (std::optional<DumpResult> unwritable =
            unwritableDump(work.dumpPath, m_setup.firmwarePath,
                           FlashProcedure::dumpSize(m_setup.firmware.size()))) {
        Job refused;
        describe(refused, info, port, std::move(work));
        m_events.arrived(refused);
        SessionResult result{SessionOutcome::DumpUnwritable};
        result.dumpNotWritten = std::move(unwritable);
        refused.done = true;
        m_tally.count(StationOutcome::Failed);
        m_events.finished(refused, result, StationOutcome::Failed);
        return;
    }
    Job& job = m_jobs.emplace_back();
    describe(job, info, port, work);
    job.session = std::make_unique<ControllerSession>(m_backend, info, m_setup.vendorId,
                                                      std::move(work), m_pacers);
    Job* running = &job;
    job.session->onProgress = [this, running](const SessionProgress& event) {
        // The read of a controller's content before it is judged writes nothing.
        running->flashing = running->flashing || event.phase == FlashPhase::Write ||
                            event.phase == FlashPhase::ReadBack;
        m_events.progress(*running, event);
    };
    job.session->onFinished = [this, running](const SessionResult& result) {
        finished(*running, result);
    };
    m_events.arrived(job);
    job.session->start();
}

void StationJobs::finished(Job& job, const SessionResult& result)
{
    if (job.done)
        return;
    job.done = true;
    const StationOutcome outcome = stationOutcome(result);
    m_tally.count(outcome);
    m_events.finished(job, result, outcome);
    // Not from inside the session's own call.
    QTimer::singleShot(0, &m_context, [this, ended = &job] {
        m_jobs.remove_if([ended](const Job& each) { return &each == ended; });
        m_events.ended();
    });
}

bool StationJobs::flashUnderWay() const
{
    return std::any_of(m_jobs.begin(), m_jobs.end(),
                       [](const Job& job) { return job.flashing && !job.done; });
}

void StationJobs::requestStop()
{
    for (Job& job : m_jobs)
        job.session->requestStop();
}

void StationJobs::requestWindDown(const QString& signalName)
{
    for (Job& job : m_jobs)
        job.session->requestWindDown(signalName);
}

} // namespace qxt
