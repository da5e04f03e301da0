#pragma once

#include "device/HidBackend.h"
#include "flashing/ControllerSession.h"
#include "image/Identity.h"
#include "image/Verdict.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace qxt {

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
    // The USB ports it takes controllers from, each a port path ("1-2.3") or
    // a hub's with a trailing '*' ("1-2.*": every port behind hub 1-2).
    // Empty: every port.
    QStringList ports;
};

// Whether a controller at `port` is one for a station limited to `ports`.
bool portSelected(const QStringList& ports, const QString& port);

// How a station's controller ended, as its tally counts it.
enum class StationOutcome
{
    Flashed,  // written, verified, its dump kept
    UpToDate, // it holds the file already, read and compared: nothing to do
    Repaired, // it showed the file's version but held other bytes: written as Flashed
    Refused,  // the file is not for it, or older than its firmware
    Stopped,  // by the user or a signal, before or while it was written
    Failed    // anything else
};

StationOutcome stationOutcome(const SessionResult& result);

// How the controllers of a station have ended so far.
struct StationTally
{
    int flashed = 0;
    int failed = 0;
    int refused = 0;
    int upToDate = 0;
    int repaired = 0;
    int stopped = 0;

    void count(StationOutcome outcome);
};

// A station's controllers of the vendor ID, each one job from its plug to its
// result, on a session of its own: while its device stays listed it is never
// flashed again, and one that leaves mid-flash ends its job as disconnected,
// leaving its port to whatever comes next. Main thread only.
class StationJobs
{
public:
    struct Job
    {
        HidDeviceInfo info;
        // The port it is plugged into; the device path where it has none (uhid).
        QString port;
        QString device;
        SessionJob work;
        // None for a job refused before it started (its dump cannot be kept).
        std::unique_ptr<ControllerSession> session;
        QElapsedTimer clock;   // since its plug
        bool flashing = false; // bytes are on the way into it
        bool gone = false;     // no longer listed: never present again
        bool done = false;
    };

    // What the front end hears of each job, in this order. `ended` runs once a
    // finished job is gone from the list, outside the session's own call.
    struct Events
    {
        std::function<void(const Job&)> arrived;
        std::function<void(const Job&, const SessionProgress&)> progress;
        std::function<void(const Job&, const SessionResult&, StationOutcome)> finished;
        std::function<void()> ended;
        // A controller on a port the station is not for, once per plug; it is
        // never opened.
        std::function<void(const HidDeviceInfo&, const QString& port)> ignored = {};
    };

    // `backend` outlives the jobs.
    StationJobs(HidBackend& backend, StationSetup setup, Events events,
                ControllerSession::PacerFactory pacers);
    ~StationJobs();

    const StationSetup& setup() const { return m_setup; }
    const StationTally& tally() const { return m_tally; }

    // From now on each controller that is listed, or plugged in later, is a job.
    void watch();
    // No new job starts; those under way go on.
    void end() { m_ending = true; }
    bool ending() const { return m_ending; }
    bool empty() const { return m_jobs.empty(); }
    bool flashUnderWay() const;
    // Every job under way: stop at once, or wind down (see ControllerSession).
    void requestStop();
    void requestWindDown(const QString& signalName);

private:
    void rescan();
    void start(const HidDeviceInfo& info);
    void finished(Job& job, const SessionResult& result);

    HidBackend& m_backend;
    const StationSetup m_setup;
    const Events m_events;
    ControllerSession::PacerFactory m_pacers;
    QObject m_context;
    // The paths of the vendor's devices listed at the last look.
    std::set<std::string> m_listed;
    std::list<Job> m_jobs;
    StationTally m_tally;
    bool m_ending = false;
};

} // namespace qxt
