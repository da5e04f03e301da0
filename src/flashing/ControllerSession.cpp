#include "flashing/ControllerSession.h"

#include "common/FileReplacement.h"
#include "common/LocalWait.h"
#include "common/SystemError.h"
#include "device/HidDeviceController.h"
#include "flashing/ControllerLink.h"
#include "image/ImageBuffers.h"
#include "image/ImageLayout.h"
#include "protocol/CommandSender.h"
#include "protocol/EventLoopPacer.h"
#include "protocol/FlashProcedure.h"
#include "protocol/RangeReader.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>

namespace qxt {

namespace {

constexpr std::uint32_t BackupAddress = ImageLayout::FlashBaseAddress;
constexpr auto BackupLength = static_cast<std::uint32_t>(ControllerSession::BackupSize);

// The flash's files: the bytes of the job where it holds them.
FlashFiles filesOf(const SessionJob& job)
{
    FlashFiles files;
    if (job.firmware)
        files.read = [bytes = *job.firmware](const QString&) {
            return FlashFile{bytes, bytes.size(), false};
        };
    return files;
}

} // namespace

// Everything of one session that lives on its thread.
class SessionCore final : public FlashObserver
{
public:
    SessionCore(ControllerSession& session, Pacer& pacer)
        : m_session(session), m_job(session.m_job), m_controller(session.m_view),
          m_link(m_controller, pacer, *this, m_buffers, filesOf(session.m_job))
    {
        // Once its job has ended, a session talks to its controller no more.
        m_link.busy = [this] { return m_backupRunning || m_checkingContent || m_done; };
        m_link.connection().setTargetVendorID(session.m_vendorId);
        m_controller.OnEnumerate = [this](HidDevice& device, int index) {
            take(m_link.connection().connect(device, index));
            return true;
        };
        m_controller.OnDeviceChange = [this] { deviceChange(); };
        m_controller.OnDeviceUnplug = [this](HidDevice& device) { deviceUnplug(device); };
    }

    ~SessionCore() override { m_link.connection().close(); }

    bool done() const { return m_done; }

    // `signalName` is what stopped it; empty for the user.
    void stop(const QString& signalName)
    {
        if (m_done)
            return;
        m_stopped = true;
        m_stopSignal = signalName;
        // Every sender looks the controller up before each report: from here
        // on nothing more is sent.
        m_link.close();
        if (m_flashStarted || m_backupRunning || m_checkingContent)
            QTimer::singleShot(0, &m_context, [this] { finishJob(); });
        else
            finish(stoppedResult());
    }

    void windDown(const QString& signalName)
    {
        // A flash under way runs to its end: only that leaves the controller
        // working. It is started on this thread, so there is no race with it.
        if (m_done || m_flashStarted)
            return;
        stop(signalName);
    }

    // FlashObserver
    void loaded(const QString&, const QByteArray& bytes, const ImageLoad& load) override
    {
        m_loadedIdentity = load.identity;
        m_loadedBytes = bytes;
    }
    void imageSized(qint64) override {}
    void phaseStarted(FlashPhase phase, qint64 total) override;
    void progressed(FlashPhase phase, qint64 done, qint64 total) override;
    void verified() override
    {
        m_lastPercent = -1;
        progress(FlashPhase::ReadVersion, 0, kIdentityBlockSize);
    }
    void dumpNotWritten(const DumpResult&) override {}
    void finished(const FlashOutcome& outcome) override;

    // What the connection found. A failed identity read stays in force: the
    // session never works on a controller whose identity it did not read.
    void take(const ConnectResult& result)
    {
        switch (result.kind) {
        case ConnectResult::Kind::CannotOpen:
            m_cannotOpen = true;
            break;
        case ConnectResult::Kind::IdentityRead:
            m_identity = result.identity;
            break;
        case ConnectResult::Kind::NoReply:
        case ConnectResult::Kind::OnlyOwnReports:
            m_noResponse = true;
            break;
        default:
            break;
        }
    }

private:
    void deviceChange();
    void deviceUnplug(HidDevice& device);
    void runJob();
    // Why the controller cannot be worked on, if it cannot.
    std::optional<SessionResult> unusable() const;
    void runFlash();
    FlashRequest flashRequest() const;
    // The flash core found the file's version in the controller: whether the
    // controller holds the file is for its content to say, since the identity
    // block is written long before the end of a write.
    bool refusedForItsVersion() const;
    void checkContent();
    void contentRead(const RangeReader::Result& read, const QByteArray& file);
    // What the content said: `difference` is the first device address where
    // it differs from the file, none when equal.
    void judgeContent(std::optional<std::uint32_t> difference);
    void runBackup();
    // Both reads agreed on `bytes`: into the backup's file, or back to the
    // main thread for standard output.
    void keepBackup(const QByteArray& bytes);
    void finishJob();
    SessionResult flashResult();
    SessionResult stoppedResult() const;
    void progress(FlashPhase phase, qint64 done, qint64 total);
    void finish(SessionResult result);

    ControllerSession& m_session;
    const SessionJob& m_job;
    QObject m_context;
    HidDeviceController m_controller;
    ImageBuffers m_buffers;
    ControllerLink m_link;

    bool m_jobStarted = false;
    bool m_done = false;
    bool m_stopped = false;
    QString m_stopSignal;
    std::optional<DeviceIdentity> m_identity;
    bool m_noResponse = false;
    bool m_cannotOpen = false;

    // The flash as it went.
    bool m_flashStarted = false;
    FlashOutcome m_outcome;
    // The identity of the bytes the flash judged: the front end's, unless
    // the flash read the file itself.
    std::optional<FileIdentity> m_loadedIdentity = m_job.fileIdentity;
    int m_lastPercent = -1;

    // The look at the content of a controller that shows the file's version.
    bool m_checkingContent = false;
    bool m_contentChecked = false;
    bool m_contentLost = false;
    // The bytes the flash took itself, where the job holds none.
    QByteArray m_loadedBytes;
    // It differed from the file, first there: written all the same.
    std::optional<std::uint32_t> m_repairedFrom;

    // The backup.
    bool m_backupRunning = false;
    bool m_backupLost = false;
};

void SessionCore::deviceChange()
{
    if (!m_link.deviceChange())
        return;
    if (!m_jobStarted) {
        m_jobStarted = true;
        QTimer::singleShot(0, &m_context, [this] { runJob(); });
    }
}

void SessionCore::deviceUnplug(HidDevice& device)
{
    m_link.deviceUnplug(device);
    if (m_backupRunning && !m_link.connection().currentDevice())
        m_backupLost = true;
    if (m_checkingContent && !m_link.connection().currentDevice())
        m_contentLost = true;
}

std::optional<SessionResult> SessionCore::unusable() const
{
    if (m_cannotOpen)
        return SessionResult{SessionOutcome::CannotOpen};
    if (!m_link.connection().deviceConnected())
        return SessionResult{SessionOutcome::NoController};
    if (m_noResponse || !m_identity)
        return SessionResult{SessionOutcome::NoResponse};
    return std::nullopt;
}

void SessionCore::runJob()
{
    if (m_done)
        return;
    // A flash is judged by the flash core, which never writes a controller
    // whose identity was not read; the other jobs need the identity too.
    if (m_job.kind == SessionJob::Kind::Flash) {
        runFlash();
        return;
    }
    if (std::optional<SessionResult> reason = unusable()) {
        finish(*reason);
        return;
    }
    switch (m_job.kind) {
    case SessionJob::Kind::Identify: {
        SessionResult result;
        result.identity = m_identity;
        finish(result);
        return;
    }
    case SessionJob::Kind::Flash:
        runFlash();
        return;
    case SessionJob::Kind::Backup:
        runBackup();
        return;
    case SessionJob::Kind::Verify:
        checkContent();
        return;
    }
}

FlashRequest SessionCore::flashRequest() const
{
    // The flash takes the job's bytes as a load would, which gives the
    // identity that the front end described.
    FlashRequest request;
    request.firmwarePath = m_job.firmwarePath;
    request.force = m_job.force;
    request.versionGuard = m_job.versionGuard;
    // Its content differed from the file: the version it shows is no reason
    // to leave it as it is.
    if (m_repairedFrom)
        request.versionGuard.refuseSame = false;
    request.deviceConnected = m_link.connection().deviceConnected() && !m_cannotOpen;
    // A failed identity read stays in force, whatever an earlier one read.
    if (!m_noResponse)
        request.deviceIdentity = m_link.connection().deviceIdentity();
    request.fileIdentity = m_job.fileIdentity;
    // The bytes the front end judged, which the core takes as judged.
    if (m_job.firmware)
        request.lastLoad = LoadedFile{m_job.firmwarePath, *m_job.firmware};
    request.dumpPath = m_job.dumpPath; // its own name, so sessions never share one file
    return request;
}

void SessionCore::runFlash()
{
    try {
        m_link.flash().start(flashRequest());
    } catch (const SystemError& error) {
        finish(SessionResult{SessionOutcome::FileUnreadable, error.text()});
        return;
    }
    if (m_flashStarted || m_done)
        return;
    if (refusedForItsVersion() && !m_contentChecked) {
        checkContent();
        return;
    }
    finish(flashResult()); // refused before anything was sent
}

bool SessionCore::refusedForItsVersion() const
{
    return m_outcome.kind == FlashOutcome::Kind::Refused &&
           m_outcome.refusal == FlashRefusal::SameVersion && !m_stopped;
}

void SessionCore::checkContent()
{
    m_contentChecked = true;
    const QByteArray file = m_job.firmware ? *m_job.firmware : m_loadedBytes;
    // With the read-back's patience, from the synchronous channel as the
    // backup reads.
    RangeReader reader(
        m_link.sender(), [this] { return m_link.channel(); }, FlashProcedure::ReadBackLimit);
    m_checkingContent = true;
    m_lastPercent = -1;
    const RangeReader::Result read = reader.read(
        FlashProcedure::FlashAddress, static_cast<std::uint32_t>(file.size()),
        [this](int, qint64 done, qint64 total) { progress(FlashPhase::Read, done, total); },
        [this] { return m_stopped || m_done; });
    m_checkingContent = false;
    if (m_stopped || m_done)
        return; // finished by stop()
    contentRead(read, file);
}

void SessionCore::contentRead(const RangeReader::Result& read, const QByteArray& file)
{
    switch (read.outcome) {
    case RangeReader::Outcome::Agreed:
        break;
    case RangeReader::Outcome::NoReply:
    case RangeReader::Outcome::Surplus:
    case RangeReader::Outcome::Disagreed:
        finish(SessionResult{SessionOutcome::NoResponse, read.reason});
        return;
    case RangeReader::Outcome::Stopped:
    case RangeReader::Outcome::Gone:
        finish(SessionResult{SessionOutcome::Disconnected, read.reason});
        return;
    }
    if (m_contentLost) {
        finish(SessionResult{SessionOutcome::Disconnected});
        return;
    }
    const auto differs = std::mismatch(file.cbegin(), file.cend(), read.bytes.cbegin());
    std::optional<std::uint32_t> difference;
    if (differs.first != file.cend())
        difference = FlashProcedure::FlashAddress +
                     static_cast<std::uint32_t>(differs.first - file.cbegin());
    judgeContent(difference);
}

void SessionCore::judgeContent(std::optional<std::uint32_t> difference)
{
    const bool verify = m_job.kind == SessionJob::Kind::Verify;
    if (difference && verify) {
        SessionResult result{SessionOutcome::ContentDiffers};
        result.firstDifference = *difference;
        finish(result);
        return;
    }
    if (!difference) {
        SessionResult result{verify ? SessionOutcome::Done : SessionOutcome::UpToDate};
        result.verified = true;
        result.identity = m_link.connection().deviceIdentity();
        result.fileIdentity = m_loadedIdentity;
        finish(result);
        return;
    }
    m_repairedFrom = difference;
    m_outcome = FlashOutcome{};
    runFlash();
}

void SessionCore::phaseStarted(FlashPhase phase, qint64 total)
{
    if (phase == FlashPhase::ReadVersion)
        return; // shown as soon as the read-back is verified
    m_flashStarted = true;
    m_lastPercent = -1;
    progress(phase, 0, total);
}

void SessionCore::progressed(FlashPhase phase, qint64 done, qint64 total)
{
    if (phase == FlashPhase::ReadVersion)
        return;
    progress(phase, std::clamp<qint64>(done, 0, total), total);
}

void SessionCore::finished(const FlashOutcome& outcome)
{
    m_outcome = outcome;
    if (outcome.newIdentity) {
        m_link.connection().setDeviceIdentity(*outcome.newIdentity);
        progress(FlashPhase::ReadVersion, kIdentityBlockSize, kIdentityBlockSize);
    }
    // Called from deep inside the procedure, which must unwind before the
    // session closes its connection.
    if (m_flashStarted)
        QTimer::singleShot(0, &m_context, [this] { finishJob(); });
}

void SessionCore::progress(FlashPhase phase, qint64 done, qint64 total)
{
    // A stopped flash may still count a report or two as it unwinds; its
    // result is already on its way and is the last word.
    if (m_stopped || m_done)
        return;
    // One event per percent is plenty for any display and keeps the main
    // thread's queue short.
    const int percent = total > 0 ? static_cast<int>(done * 100 / total) : 100;
    if (percent == m_lastPercent && done != total)
        return;
    m_lastPercent = percent;
    const SessionProgress event{phase, done, total};
    m_session.post([session = &m_session, event] {
        if (session->onProgress)
            session->onProgress(event);
    });
}

SessionResult SessionCore::stoppedResult() const
{
    SessionResult result{SessionOutcome::Stopped};
    result.stopSignal = m_stopSignal;
    return result;
}

SessionResult SessionCore::flashResult()
{
    using Kind = FlashOutcome::Kind;
    if (m_stopped)
        return stoppedResult();
    switch (m_outcome.kind) {
    case Kind::Refused: {
        // The core's gate: a controller it may not write, for want of its
        // connection or its identity, is told as what it lacked.
        if (m_outcome.refusal == FlashRefusal::NoCorrectDevice)
            if (std::optional<SessionResult> reason = unusable())
                return *reason;
        // Nothing was written: the controller is what the connection read.
        SessionResult result{SessionOutcome::Refused};
        result.refusal = m_outcome.refusal.value_or(FlashRefusal::FileTooLarge);
        result.identity = m_link.connection().deviceIdentity();
        result.fileIdentity = m_loadedIdentity;
        return result;
    }
    case Kind::DumpRefused: {
        SessionResult result{SessionOutcome::DumpUnwritable};
        result.dumpNotWritten = m_outcome.dump;
        return result;
    }
    case Kind::VerifyFailed:
        return SessionResult{SessionOutcome::VerifyFailed};
    case Kind::Disconnected:
        return SessionResult{SessionOutcome::Disconnected};
    case Kind::NotResponding:
        // The controller did answer; what it sent could not be verified.
        if (m_outcome.repliesLost)
            return SessionResult{SessionOutcome::RepliesLost};
        return SessionResult{SessionOutcome::NoResponse};
    case Kind::Flashed:
    case Kind::VersionUnread:
        break;
    }
    const bool versionUnread = m_outcome.kind == Kind::VersionUnread || !m_outcome.newIdentity;
    SessionResult result{versionUnread ? SessionOutcome::VersionUnread : SessionOutcome::Done};
    result.identity = m_outcome.newIdentity;
    result.verified = true;
    return result;
}

void SessionCore::finishJob()
{
    if (m_done)
        return;
    if (m_backupRunning || m_job.kind == SessionJob::Kind::Backup) {
        finish(m_stopped ? stoppedResult() : SessionResult{SessionOutcome::Done});
        return;
    }
    SessionResult result = flashResult();
    result.reason = m_outcome.reason;
    result.repairedFrom = m_repairedFrom;
    // The dump is worth keeping whatever the outcome: it is what came back.
    const std::optional<DumpResult>& dump = m_outcome.dump;
    if (dump && dump->written)
        result.dumpPath = dump->path;
    if (dump && !dump->written)
        result.dumpNotWritten = dump;
    finish(result);
}

void SessionCore::runBackup()
{
    // From the synchronous channel: the data handler would also be handed
    // reports from before the read command, such as its own copy of the
    // identity reply.
    RangeReader reader(
        m_link.sender(), [this] { return m_link.channel(); },
        FlashProcedure::ReadBackLimit); // the flash's read-back's patience between two reports
    m_backupRunning = true;
    int shownPass = -1;
    const RangeReader::Result read = reader.readTwice(
        BackupAddress, BackupLength,
        [&](int pass, qint64 done, qint64 total) {
            if (pass != shownPass) {
                shownPass = pass;
                m_lastPercent = -1;
            }
            progress(pass == 0 ? FlashPhase::Read : FlashPhase::ReadBack, done, total);
        },
        [this] { return m_stopped || m_done; });
    m_backupRunning = false;
    if (m_stopped || m_done)
        return; // finished by stop()
    // Nothing is written unless both reads came whole and agree.
    switch (read.outcome) {
    case RangeReader::Outcome::Agreed:
        break;
    case RangeReader::Outcome::NoReply:
        finish(SessionResult{SessionOutcome::NoResponse, read.reason});
        return;
    case RangeReader::Outcome::Disagreed: {
        SessionResult result{SessionOutcome::ReadsDiffer};
        result.firstDifference = BackupAddress + static_cast<std::uint32_t>(read.firstDifference);
        finish(result);
        return;
    }
    case RangeReader::Outcome::Surplus:
        finish(SessionResult{SessionOutcome::SurplusReplies, read.reason});
        return;
    case RangeReader::Outcome::Stopped:
    case RangeReader::Outcome::Gone:
        finish(SessionResult{SessionOutcome::Disconnected, read.reason});
        return;
    }
    if (m_backupLost) {
        finish(SessionResult{SessionOutcome::Disconnected});
        return;
    }
    keepBackup(read.bytes);
}

void SessionCore::keepBackup(const QByteArray& bytes)
{
    SessionResult result{SessionOutcome::Done};
    result.identity = m_identity;
    if (m_job.backupPath == QLatin1String("-")) {
        // Told as written only once the main thread has it out, whole.
        result.backup = bytes;
        finish(result);
        return;
    }
    // A backup is what a user returns to: a full disk must not leave half of one.
    QString reason;
    if (!replaceFile(m_job.backupPath, bytes, &reason)) {
        finish(SessionResult{SessionOutcome::BackupNotWritten, reason});
        return;
    }
    result.dumpPath = m_job.backupPath;
    finish(result);
}

void SessionCore::finish(SessionResult result)
{
    if (m_done)
        return;
    m_done = true;
    result.identityBefore = m_identity;
    if (!result.identity && m_job.kind != SessionJob::Kind::Flash)
        result.identity = m_identity;
    m_session.post([session = &m_session, result] {
        if (session->onFinished)
            session->onFinished(result);
    });
    m_link.connection().close();
    // Leaves every event loop of this thread, nested ones included.
    QThread::currentThread()->quit();
}

ControllerSession::ControllerSession(HidBackend& backend, HidDeviceInfo info, std::int32_t vendorId,
                                     SessionJob job, PacerFactory pacers)
    : m_view(backend, std::move(info),
             [this](std::function<void()> call) { postToInbox(std::move(call)); }),
      m_vendorId(vendorId), m_job(std::move(job)), m_pacers(std::move(pacers)),
      m_inbox(std::make_unique<QObject>())
{
    m_inbox->moveToThread(this);
}

ControllerSession::~ControllerSession()
{
    onProgress = nullptr;
    onFinished = nullptr;
    requestStop();
    // The session may be opening a handle, which runs on this thread.
    while (!wait(10))
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void ControllerSession::requestStop()
{
    if (m_stopRequested.exchange(true))
        return;
    postToInbox([this] {
        if (m_core)
            m_core->stop({});
    });
}

void ControllerSession::requestWindDown(const QString& signalName)
{
    if (m_windDownRequested)
        return;
    m_windDownSignal = signalName;
    m_windDownRequested = true;
    postToInbox([this, signalName] {
        if (m_core)
            m_core->windDown(signalName);
    });
}

void ControllerSession::postToInbox(std::function<void()> call)
{
    const std::lock_guard lock(m_inboxLock);
    if (m_inboxOpen)
        QMetaObject::invokeMethod(m_inbox.get(), std::move(call), Qt::QueuedConnection);
}

void ControllerSession::post(std::function<void()> call)
{
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

void ControllerSession::run()
{
    // Each write's data reports go out from a writer thread of its own, so
    // a controller whose write calls block holds up no other session; a stop
    // or an unplug that comes meanwhile closes the write before its next
    // report.
    std::unique_ptr<Pacer> pacer = m_pacers ? m_pacers() : std::make_unique<EventLoopPacer>();
    {
        SessionCore core(*this, *pacer);
        m_core = &core;
        if (m_stopRequested)
            core.stop({});
        else if (m_windDownRequested)
            core.windDown(m_windDownSignal);
        if (!core.done())
            exec();
        m_core = nullptr;
    }
    const std::lock_guard lock(m_inboxLock);
    m_inboxOpen = false;
}

} // namespace qxt
