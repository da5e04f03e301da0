#pragma once

#include "app/cli/ExitStatus.h"
#include "app/cli/ShownResult.h"
#include "app/cli/SignalWatch.h"
#include "app/cli/StationPrinter.h"
#include "app/cli/StationRecord.h"
#include "device/HidBackend.h"
#include "flashing/StationJobs.h"
#include "flashing/StationLog.h"
#include "flashing/StopRule.h"

#include <QEventLoop>
#include <QJsonObject>
#include <QObject>
#include <QString>

namespace qxt::cli {

// The station on the command line: its jobs (StationJobs) told as lines and
// recorded, and the signals that end it. Runs until told to stop. Main
// thread only.
class Station
{
public:
    // `backend` and `printer` outlive the station; `log` may be null.
    Station(HidBackend& backend, StationSetup setup, StationPrinter& printer, StationLog* log,
            ControllerSession::PacerFactory pacers);

    // Until stopped; `signalWatch` null: until the process ends. Returns the
    // worst outcome of every controller seen, an up-to-date one counting as
    // flashed.
    ExitStatus run(SignalWatch* signalWatch);
    const StationTally& tally() const { return m_jobs.tally(); }

private:
    using Job = StationJobs::Job;

    void finished(const Job& job, const SessionResult& result, StationOutcome outcome);
    void record(const Job& job, StationOutcome outcome, const ShownResult& result);
    // One line into the record, if there is one; one that fails is told.
    void frame(const QJsonObject& line);
    void hear(SignalWatch::Signal signal);
    void endWhenIdle();

    StationPrinter& m_printer;
    StationLog* m_log;
    StationJobs m_jobs;
    QEventLoop m_loop;
    ExitStatus m_worst = ExitStatus::Succeeded;
    StopRule m_stopRule;
};

} // namespace qxt::cli
