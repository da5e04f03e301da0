#include "app/cli/Station.h"

#include "app/cli/CliTexts.h"
#include "common/FileName.h"

#include <QDateTime>

namespace qxt::cli {

Station::Station(HidBackend& backend, StationSetup setup, StationPrinter& printer, StationLog* log,
                 ControllerSession::PacerFactory pacers)
    : m_printer(printer), m_log(log),
      m_jobs(backend, std::move(setup),
             {[this](const Job& job) { m_printer.arrived(job.port, job.device, job.info.serial); },
              [this](const Job& job, const SessionProgress& event) {
                  m_printer.progress(job.port, job.device, event);
              },
              [this](const Job& job, const SessionResult& result, StationOutcome outcome) {
                  finished(job, result, outcome);
              },
              [this] { endWhenIdle(); },
              [this](const HidDeviceInfo& info, const QString& port) {
                  m_printer.ignored(port, QString::fromStdString(info.path), info.serial);
              }},
             std::move(pacers))
{
}

ExitStatus Station::run(SignalWatch* signalWatch)
{
    if (signalWatch)
        signalWatch->setReceiver([this](SignalWatch::Signal signal) { hear(signal); });
    const StationSetup& setup = m_jobs.setup();
    m_printer.waiting(
        {printableName(setup.firmwarePath), setup.fileIdentity, setup.firmwareSha256, setup.ports});
    frame(stationStartObject(QDateTime::currentDateTimeUtc(), setup));
    m_jobs.watch();
    if (!m_jobs.ending())
        m_loop.exec();
    if (signalWatch)
        signalWatch->setReceiver(nullptr);
    frame(stationStopObject(QDateTime::currentDateTimeUtc(), m_jobs.tally(), m_worst));
    return m_worst;
}

void Station::frame(const QJsonObject& line)
{
    QString reason;
    if (!m_log || m_log->append(line, &reason))
        return;
    m_printer.note(texts::cannotWriteLog(printableName(m_log->path()), reason));
    m_worst = worst(m_worst, ExitStatus::FileNotWritten);
}

void Station::finished(const Job& job, const SessionResult& result, StationOutcome outcome)
{
    ShownResult shown = shownResult(result, job.work);
    // Nothing to do is what the station is for.
    if (outcome == StationOutcome::UpToDate)
        shown.status = ExitStatus::Succeeded;
    m_worst = worst(m_worst, shown.status);
    record(job, outcome, shown);
    m_printer.finished(job.port, {job.device, job.info.serial}, outcome, shown, m_jobs.tally());
    if (!m_jobs.flashUnderWay())
        m_stopRule.flashesEnded();
}

void Station::record(const Job& job, StationOutcome outcome, const ShownResult& result)
{
    if (!m_log)
        return;
    const StationSetup& setup = m_jobs.setup();
    StationRecord line{QDateTime::currentDateTimeUtc(),
                       job.port,
                       job.device,
                       job.info.serial,
                       setup.firmwarePath,
                       setup.firmwareSha256,
                       outcome,
                       result,
                       job.clock.elapsed()};
    frame(stationRecordObject(line));
}

void Station::hear(SignalWatch::Signal signal)
{
    if (signal == SignalWatch::Signal::Interrupt) {
        if (m_stopRule.interrupt(m_jobs.flashUnderWay()) == StopRule::Action::Warn) {
            m_printer.note(texts::FirstInterrupt);
            return;
        }
        m_jobs.end();
        m_jobs.requestStop();
        endWhenIdle();
        return;
    }
    const QString name = SignalWatch::name(signal);
    if (m_stopRule.windDown() && m_jobs.flashUnderWay())
        m_printer.note(texts::windingDown(name));
    m_jobs.end();
    m_jobs.requestWindDown(name);
    endWhenIdle();
}

void Station::endWhenIdle()
{
    if (m_jobs.ending() && m_jobs.empty())
        m_loop.quit();
}

} // namespace qxt::cli
