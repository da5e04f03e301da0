#pragma once

#include "app/cli/ShownResult.h"
#include "app/cli/SignalWatch.h"
#include "app/cli/StationPrinter.h"
#include "app/cli/StationRecord.h"
#include "device/HidBackend.h"
#include "flashing/ControllerSession.h"
#include "flashing/StationLog.h"
#include "image/Identity.h"
#include "image/Verdict.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QString>

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace qxt::cli {

// What every flash of a station writes, judged once before the first.
struct StationSetup
{
    QString firmwarePath; // absolute
    QByteArray firmware;  // as read at the start
    std::optional<FileIdentity> fileIdentity;
    QString firmwareSha256;
    bool force = false;
    VersionGuard versionGuard{};
    QString dumpFolder; // absolute
    std::int32_t vendorId = 0;
};

// Flashes every controller of the vendor ID as it is plugged in, each on a
// session of its own, until told to stop. A controller is one job from its
// plug to its result: while its device stays listed it is never flashed
// again, and one that leaves mid-flash ends its job as disconnected, leaving
// its port to whatever comes next. Main thread only.
class Station
{
public:
    // `backend` and `printer` outlive the station; `log` may be null.
    Station(HidBackend& backend, StationSetup setup, StationPrinter& printer, StationLog* log,
            ControllerSession::PacerFactory pacers);
    ~Station();

    // Until stopped; `signalWatch` null: until the process ends. Returns the
    // worst outcome of every controller seen, an up-to-date one counting as
    // flashed.
    ExitStatus run(SignalWatch* signalWatch);
    const StationTally& tally() const { return m_tally; }

private:
    struct Job
    {
        HidDeviceInfo info;
        QString port;
        QString device;
        std::unique_ptr<ControllerSession> session;
        QElapsedTimer clock;
        bool flashing = false; // bytes are on the way into it
        bool gone = false;     // no longer listed: never present again
        bool done = false;
    };

    void rescan();
    void start(const HidDeviceInfo& info);
    void finished(Job& job, ShownResult result);
    void record(const Job& job, const QString& outcome, const ShownResult& result);
    void hear(SignalWatch::Signal signal);
    bool flashUnderWay() const;
    void endWhenIdle();

    HidBackend& m_backend;
    const StationSetup m_setup;
    StationPrinter& m_printer;
    StationLog* m_log;
    ControllerSession::PacerFactory m_pacers;
    QObject m_context;
    QEventLoop m_loop;

    // The paths of the vendor's devices listed at the last look.
    std::set<std::string> m_listed;
    std::list<Job> m_jobs;
    StationTally m_tally;
    ExitStatus m_worst = ExitStatus::Succeeded;
    bool m_ending = false; // no new job starts
    bool m_windingDown = false;
    int m_interrupts = 0;
};

} // namespace qxt::cli
