#include "app/cli/ControllerSession.h"

#include "app/cli/CliTexts.h"
#include "app/cli/OutputCheck.h"
#include "common/FileReplacement.h"
#include "common/LocalWait.h"
#include "common/PromptWakeUp.h"
#include "common/SameFile.h"
#include "common/SystemError.h"
#include "device/DeviceConnection.h"
#include "device/HidDeviceController.h"
#include "image/FirmwareFile.h"
#include "image/ImageBuffers.h"
#include "image/ImageLayout.h"
#include "image/ImageLoad.h"
#include "protocol/CommandSender.h"
#include "protocol/EventLoopPacer.h"
#include "protocol/FlashProcedure.h"
#include "protocol/RangeReader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace qxt::cli {

namespace {

constexpr std::uint32_t BackupAddress = ImageLayout::FlashBaseAddress;
constexpr std::uint32_t BackupLength = ImageLayout::MaxFlashSize;

} // namespace

// Everything of one session that lives on its thread.
class SessionCore final : public FlashHost
{
public:
    SessionCore(ControllerSession& session, Pacer& pacer)
        : m_session(session), m_job(session.m_job), m_controller(session.m_view),
          m_sender(pacer, [this]() -> ReportChannel* { return m_connection.currentDevice(); }),
          m_connection(m_controller, m_sender, m_inputReport,
                       [this](HidDevice& device, std::uint8_t reportId, const std::uint8_t* data,
                              std::size_t size) { deviceData(device, reportId, data, size); }),
          m_flash(*this, m_sender, m_buffers)
    {
        m_connection.setTargetVendorID(session.m_vendorId);
        m_controller.OnEnumerate = [this](HidDevice& device, int index) {
            take(m_connection.connect(device, index));
            return true;
        };
        m_controller.OnDeviceChange = [this] { deviceChange(); };
        m_controller.OnDeviceUnplug = [this](HidDevice& device) { deviceUnplug(device); };
    }

    ~SessionCore() override { m_connection.close(); }

    bool done() const { return m_done; }

    // `message` is what the result says.
    void stop(const QString& message)
    {
        if (m_done)
            return;
        m_stopped = true;
        m_stopMessage = message;
        m_flash.abandon();
        // Every sender looks the controller up before each report: from here
        // on nothing more is sent.
        m_connection.close();
        if (m_flashStarted || m_backupRunning)
            QTimer::singleShot(0, &m_context, [this] { finishJob(); });
        else
            finish({ExitStatus::Stopped, message});
    }

    void windDown(const QString& signalName)
    {
        // A flash under way runs to its end: only that leaves the controller
        // working. It is started on this thread, so there is no race with it.
        if (m_done || m_flashStarted)
            return;
        stop(m_job.kind == SessionJob::Kind::Flash ? texts::notFlashed(signalName)
                                                   : texts::stoppedBy(signalName));
    }

    // FlashHost
    // No copy of the file is kept: the flash takes what it reads as a load
    // would, which for the file described gives the identity described.
    FlashInputs inputs() const override
    {
        return FlashInputs{m_job.firmwarePath,
                           m_job.force,
                           m_connection.deviceConnected(),
                           m_connection.deviceIdentity(),
                           m_job.fileIdentity,
                           std::nullopt,
                           m_connection.currentDevice()};
    }
    FlashFile readFirmware(const QString& path) override
    {
        FirmwareFile file = readFirmwareFile(path, ImageLayout::MaxLoadSize);
        const qint64 size = file.tooLong ? QFileInfo(path).size() : file.bytes.size();
        return FlashFile{std::move(file.bytes), size, file.tooLong};
    }
    std::optional<FileIdentity> takeAsLoaded(const QString&, const QByteArray& bytes) override
    {
        return loadImage(m_buffers.ImageBuffer, bytes).identity;
    }
    void writeDump(std::span<const std::uint8_t> bytes) override
    {
        // Checked before the flash too; this is for a link made meanwhile.
        if (isSameFile(m_job.dumpPath, m_job.firmwarePath)) {
            m_dumpNotWritten = true;
            m_dumpReason = texts::DumpIsTheFirmware;
            return;
        }
        // Straight to its own name, so several sessions never share one file.
        QString reason;
        const bool written = replaceFile(m_job.dumpPath,
                                         QByteArrayView(reinterpret_cast<const char*>(bytes.data()),
                                                        static_cast<qsizetype>(bytes.size())),
                                         &reason);
        m_dumpWritten = m_dumpWritten || written;
        if (!written) {
            m_dumpNotWritten = true;
            m_dumpReason = reason;
        }
    }
    void showMessage(FlashMessage message) override;
    void showStatus(FlashStatus status) override;
    void showNewIdentity(const DeviceIdentity& identity) override
    {
        m_connection.setDeviceIdentity(identity);
        m_newIdentity = identity;
        progress(SessionPhase::ReadingVersion, kIdentityBlockSize, kIdentityBlockSize);
    }
    void flashRunning(bool running) override
    {
        if (running) {
            m_flashStarted = true;
            return;
        }
        // The procedure's last message comes after this call.
        QTimer::singleShot(0, &m_context, [this] { finishJob(); });
    }
    void setRange(int, int maximum) override { m_rangeMaximum = maximum; }
    void setPosition(int position) override;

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
    void deviceData(HidDevice& device, std::uint8_t reportId, const std::uint8_t* data,
                    std::size_t size);
    void runJob();
    // Why the controller cannot be worked on, if it cannot.
    std::optional<SessionResult> unusable() const;
    void runFlash();
    void runBackup();
    void finishJob();
    SessionResult flashResult();
    void progress(SessionPhase phase, qint64 done, qint64 total);
    void finish(SessionResult result);

    ControllerSession& m_session;
    const SessionJob& m_job;
    QObject m_context;
    HidDeviceController m_controller;
    Report m_inputReport{};
    ImageBuffers m_buffers;
    CommandSender m_sender;
    DeviceConnection m_connection;
    FlashProcedure m_flash;

    bool m_jobStarted = false;
    bool m_done = false;
    bool m_stopped = false;
    QString m_stopMessage;
    std::optional<DeviceIdentity> m_identity;
    bool m_noResponse = false;
    bool m_cannotOpen = false;

    // The flash as its host saw it.
    bool m_flashStarted = false;
    std::optional<FlashMessage> m_refusal;
    std::optional<FlashMessage> m_failure;
    bool m_writeComplete = false;
    bool m_verifyFailed = false;
    bool m_versionUnread = false;
    bool m_dumpWritten = false;
    bool m_dumpNotWritten = false;
    QString m_dumpReason; // the system's, for the last dump not written
    std::optional<DeviceIdentity> m_newIdentity;
    SessionPhase m_phase = SessionPhase::Writing;
    bool m_inPhase = false;
    int m_rangeMaximum = 0;
    int m_lastPercent = -1;

    // The backup.
    bool m_backupRunning = false;
    bool m_backupLost = false;
    ExitStatus m_backupStatus = ExitStatus::Succeeded;
};

void SessionCore::deviceChange()
{
    // A flash holds the controller; nothing else may talk to it meanwhile.
    if (m_flash.isRunning() || m_backupRunning || m_done)
        return;
    m_controller.EnumerateDevices();
    if (!m_jobStarted) {
        m_jobStarted = true;
        QTimer::singleShot(0, &m_context, [this] { runJob(); });
    }
}

void SessionCore::deviceUnplug(HidDevice& device)
{
    m_connection.unplug(device);
    if (m_connection.currentDevice())
        return;
    if (m_flash.isRunning())
        m_flash.deviceLost();
    if (m_backupRunning)
        m_backupLost = true;
}

void SessionCore::deviceData(HidDevice& device, std::uint8_t reportId, const std::uint8_t* data,
                             std::size_t size)
{
    m_flash.DeviceData(&device, reportId, std::span<const std::uint8_t>(data, size));
}

std::optional<SessionResult> SessionCore::unusable() const
{
    if (m_cannotOpen)
        return SessionResult{ExitStatus::CannotOpen, texts::VerdictCannotOpenDevice};
    if (!m_connection.deviceConnected())
        return SessionResult{ExitStatus::NoController, texts::NoCorrectDevice};
    if (m_noResponse || !m_identity)
        return SessionResult{ExitStatus::NoResponse, texts::DeviceNotResponding};
    return std::nullopt;
}

void SessionCore::runJob()
{
    if (m_done)
        return;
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
    }
}

void SessionCore::runFlash()
{
    try {
        m_flash.Button5Click();
    } catch (const SystemError& error) {
        finish({ExitStatus::UsageError, error.text() + QLatin1Char('.')});
        return;
    }
    if (!m_flashStarted && !m_done)
        finish(flashResult()); // refused before anything was sent
}

void SessionCore::showMessage(FlashMessage message)
{
    switch (message) {
    case FlashMessage::PleaseLoadFile:
    case FlashMessage::NoCorrectDevice:
    case FlashMessage::FileDoesNotMatchController:
    case FlashMessage::FileDoesNotMatchHardware:
    case FlashMessage::FileTooLarge:
    case FlashMessage::FileEmpty:
        m_refusal = message;
        break;
    case FlashMessage::WriteComplete:
        m_writeComplete = true;
        m_phase = SessionPhase::ReadingVersion;
        m_lastPercent = -1;
        progress(SessionPhase::ReadingVersion, 0, kIdentityBlockSize);
        break;
    case FlashMessage::VerifyFailed:
        m_verifyFailed = true;
        break;
    case FlashMessage::DeviceDisconnected:
    case FlashMessage::DeviceNotResponding:
        // After a verified write only the version read is left undone.
        if (m_writeComplete)
            m_versionUnread = true;
        else
            m_failure = message;
        break;
    }
}

void SessionCore::showStatus(FlashStatus status)
{
    switch (status) {
    case FlashStatus::Writing:
        m_phase = SessionPhase::Writing;
        break;
    case FlashStatus::Verifying:
        m_phase = SessionPhase::Verifying;
        break;
    case FlashStatus::VerifyFailed:
        m_verifyFailed = true;
        return;
    case FlashStatus::VersionUnread:
        m_versionUnread = true;
        return;
    }
    m_inPhase = true;
    m_lastPercent = -1;
    progress(m_phase, 0, m_flash.ImageSize());
}

void SessionCore::setPosition(int position)
{
    if (!m_inPhase)
        return;
    const qint64 size = m_flash.ImageSize();
    qint64 done = position;
    if (m_phase == SessionPhase::Verifying)
        done = position - static_cast<qint64>(ImageLayout::FlashBaseAddress + 1);
    progress(m_phase, std::clamp<qint64>(done, 0, size), size);
}

void SessionCore::progress(SessionPhase phase, qint64 done, qint64 total)
{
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

SessionResult SessionCore::flashResult()
{
    if (m_stopped)
        return {ExitStatus::Stopped, m_stopMessage};
    if (m_refusal) {
        switch (*m_refusal) {
        case FlashMessage::PleaseLoadFile:
            return {ExitStatus::UsageError, texts::PleaseLoadFile};
        case FlashMessage::NoCorrectDevice:
            return {ExitStatus::NoController, texts::NoCorrectDevice};
        case FlashMessage::FileDoesNotMatchController:
            return {ExitStatus::FileRefused, texts::FileDoesNotMatchController};
        case FlashMessage::FileDoesNotMatchHardware:
            return {ExitStatus::FileRefused, texts::FileDoesNotMatchHardware};
        case FlashMessage::FileEmpty:
            return {ExitStatus::FileRefused, texts::FileEmpty};
        default:
            return {ExitStatus::FileRefused, texts::FileTooLarge};
        }
    }
    if (m_verifyFailed)
        return {ExitStatus::VerifyFailed, texts::VerifyFailedFlashAgain};
    if (m_failure == FlashMessage::DeviceDisconnected)
        return {ExitStatus::Disconnected, texts::DeviceDisconnectedFlashIncomplete};
    if (m_failure == FlashMessage::DeviceNotResponding || !m_writeComplete)
        return {ExitStatus::NoResponse, texts::DeviceNotResponding};
    SessionResult result;
    result.versionUnread = m_versionUnread || !m_newIdentity;
    result.message =
        result.versionUnread ? texts::StatusWrittenVersionUnread : texts::WriteComplete;
    result.identity = m_newIdentity;
    return result;
}

void SessionCore::finishJob()
{
    if (m_done)
        return;
    if (m_backupRunning || m_job.kind == SessionJob::Kind::Backup) {
        finish({m_stopped ? ExitStatus::Stopped : m_backupStatus,
                m_stopped ? m_stopMessage : QString()});
        return;
    }
    SessionResult result = flashResult();
    // The dump is worth keeping whatever the outcome: it is what came back.
    if (m_dumpWritten)
        result.dumpPath = m_job.dumpPath;
    if (m_dumpNotWritten) {
        const QString text =
            texts::cannotCreateFile(QDir::toNativeSeparators(m_job.dumpPath), m_dumpReason);
        result.message += QLatin1Char(' ') + text;
        result.status = worst(result.status, ExitStatus::FileNotWritten);
    }
    finish(result);
}

void SessionCore::runBackup()
{
    // From the synchronous channel: the data handler would also be handed
    // reports from before the read command, such as its own copy of the
    // identity reply.
    RangeReader reader(
        m_sender, [this]() -> ReportChannel* { return m_connection.currentDevice(); },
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
            progress(pass == 0 ? SessionPhase::Reading : SessionPhase::Verifying, done, total);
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
        finish({ExitStatus::NoResponse, texts::DeviceNotResponding});
        return;
    case RangeReader::Outcome::Disagreed:
        finish({ExitStatus::VerifyFailed,
                texts::backupReadsDiffer(BackupAddress +
                                         static_cast<std::uint32_t>(read.firstDifference))});
        return;
    case RangeReader::Outcome::Stopped:
    case RangeReader::Outcome::Gone:
        finish({ExitStatus::Disconnected, texts::DeviceDisconnected});
        return;
    }
    if (m_backupLost) {
        finish({ExitStatus::Disconnected, texts::DeviceDisconnected});
        return;
    }
    // A backup is what a user returns to: a full disk must not leave half of one.
    QString reason;
    if (!replaceFile(m_job.backupPath, read.bytes, &reason)) {
        finish({ExitStatus::FileNotWritten,
                texts::cannotCreateFile(QDir::toNativeSeparators(m_job.backupPath), reason)});
        return;
    }
    SessionResult result{ExitStatus::Succeeded, texts::BackupWritten};
    result.identity = m_identity;
    result.dumpPath = m_job.backupPath;
    finish(result);
}

void SessionCore::finish(SessionResult result)
{
    if (m_done)
        return;
    m_done = true;
    if (!result.identity && m_job.kind != SessionJob::Kind::Flash)
        result.identity = m_identity;
    m_session.post([session = &m_session, result] {
        if (session->onFinished)
            session->onFinished(result);
    });
    m_connection.close();
    // Leaves every event loop of this thread, nested ones included.
    QThread::currentThread()->quit();
}

ControllerSession::ControllerSession(HidBackend& backend, HidDeviceInfo info, std::int32_t vendorId,
                                     SessionJob job, PacerFactory pacers)
    : m_view(backend, std::move(info), this), m_vendorId(vendorId), m_job(std::move(job)),
      m_pacers(std::move(pacers)), m_inbox(std::make_unique<QObject>())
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
    QMetaObject::invokeMethod(
        m_inbox.get(),
        [this] {
            if (m_core)
                m_core->stop(texts::StoppedByUser);
        },
        Qt::QueuedConnection);
}

void ControllerSession::requestWindDown(const QString& signalName)
{
    if (m_windDownRequested)
        return;
    m_windDownSignal = signalName;
    m_windDownRequested = true;
    QMetaObject::invokeMethod(
        m_inbox.get(),
        [this, signalName] {
            if (m_core)
                m_core->windDown(signalName);
        },
        Qt::QueuedConnection);
}

void ControllerSession::post(std::function<void()> call)
{
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

void ControllerSession::run()
{
    // Every session thread paces its own controller, and whatever its wake-up
    // overruns adds up over the 2,040 pauses of a full write (the pacer
    // tightens its timer slack).
    askForPromptWakeUps();
    std::unique_ptr<Pacer> pacer =
        m_pacers ? m_pacers() : std::make_unique<EventLoopPacer>(EventLoopPacer::SessionTail);
    {
        SessionCore core(*this, *pacer);
        m_core = &core;
        if (m_stopRequested)
            core.stop(texts::StoppedByUser);
        else if (m_windDownRequested)
            core.windDown(m_windDownSignal);
        if (!core.done())
            exec();
        m_core = nullptr;
    }
}

} // namespace qxt::cli
