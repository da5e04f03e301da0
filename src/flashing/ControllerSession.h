#pragma once

#include "device/HidBackend.h"
#include "flashing/OneDeviceBackend.h"
#include "image/Identity.h"
#include "image/ImageLayout.h"
#include "image/Verdict.h"
#include "protocol/FlashProcedure.h"
#include "protocol/Pacer.h"

#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace qxt {

// What a session does with its controller once it has found and identified it.
struct SessionJob
{
    enum class Kind
    {
        Identify, // only the identity read of the connection
        Flash,    // the flash button's whole procedure
        Backup,   // the flashable range into a file
        Verify    // the firmware's range read once and compared with it; nothing written
    };
    Kind kind = Kind::Identify;

    // Flash; Verify needs only `firmware`.
    QString firmwarePath;
    std::optional<FileIdentity> fileIdentity;
    bool force = false;
    VersionGuard versionGuard{};
    // Where the read-back dump goes.
    QString dumpPath;
    // The file's bytes as a front end read them once for many flashes, so
    // that each writes what was judged and checksummed at the start, even
    // if the file is replaced meanwhile; none: each flash reads the file.
    std::optional<QByteArray> firmware;

    // Backup: its file, or "-" for the bytes to come back in the result.
    QString backupPath;
};

struct SessionProgress
{
    FlashPhase phase = FlashPhase::Write;
    qint64 done = 0;
    qint64 total = 0;
};

// How a session's job ended, in the core's terms: the front ends give it
// their words and their statuses.
enum class SessionOutcome
{
    Done,             // identity read; flash verified and its new version read; backup kept
    UpToDate,         // a flash's controller holds the file already, read and compared: nothing
                      // was written
    VersionUnread,    // a flash written and verified whose new version was not read
    Refused,          // the flash core refused (`refusal`): nothing was sent
    FileUnreadable,   // the firmware file could not be read (`reason`)
    CannotOpen,       // the controller's device node could not be opened
    NoController,     // not connected
    NoResponse,       // its identity, or a reply, did not come in time
    Disconnected,     // gone before the job was done
    VerifyFailed,     // a flash's read-back differs from what was written
    RepliesLost,      // a flash's read-back replies were dropped by the system
    ReadsDiffer,      // a backup's two reads differ, first at `firstDifference`
    ContentDiffers,   // a verify's controller holds other bytes, first at `firstDifference`
    SurplusReplies,   // a backup's controller sent more replies than asked for
    BackupNotWritten, // the backup's file could not be replaced (`reason`)
    DumpUnwritable,   // a flash's dump could not be kept (`dumpNotWritten`): nothing was sent
    Stopped           // by the user, or by `stopSignal`
};

struct SessionResult
{
    SessionResult() = default;
    explicit SessionResult(SessionOutcome outcome, QString reason = {})
        : outcome(outcome), reason(std::move(reason))
    {
    }

    SessionOutcome outcome = SessionOutcome::Done;
    std::optional<FlashRefusal> refusal;
    // The signal that stopped it ("SIGTERM"); empty for the user's Ctrl+C.
    QString stopSignal;
    // Of ReadsDiffer and ContentDiffers: the first device address where the
    // reads, or the controller and the file, differ.
    std::uint32_t firstDifference = 0;
    // What the controller holds was read and found equal to the file: after
    // the write, or before it (UpToDate).
    bool verified = false;
    // A controller that showed the file's version but whose content differed
    // from it, first at this device address (a write broken off once the
    // identity block was in): it was written all the same.
    std::optional<std::uint32_t> repairedFrom;
    // The controller's identity: as read at connection, or the new one after
    // a flash.
    std::optional<DeviceIdentity> identity;
    // As read at connection, before anything was written; none when it was
    // not read.
    std::optional<DeviceIdentity> identityBefore;
    // The identity of the bytes the flash judged.
    std::optional<FileIdentity> fileIdentity;
    // Where the read-back dump or the backup went; empty when none was written.
    QString dumpPath;
    // A dump that came back but could not be written.
    std::optional<DumpResult> dumpNotWritten;
    // A backup for standard output, which the main thread writes there.
    QByteArray backup;
    // What failed, in the procedure's and the system's words, e.g.
    // "acknowledgement of the write at 0x0100: No such device"; empty when
    // nothing did or nothing more is known.
    QString reason;

    // Written and verified, whatever else.
    bool flashed() const
    {
        return outcome == SessionOutcome::Done || outcome == SessionOutcome::VersionUnread;
    }
};

// One controller, driven on a thread of its own with its own event loop, HID
// controller, senders, pacing, buffers and flash procedure, so that no wait
// of one controller (the pauses, the synchronous reads) holds up another.
// Created, started and destroyed on the main thread; the callbacks run there.
class ControllerSession : public QThread
{
    Q_OBJECT

public:
    using PacerFactory = std::function<std::unique_ptr<Pacer>()>;
    // A backup's file: the flashable range, laid out as a firmware file.
    static constexpr qint64 BackupSize = ImageLayout::MaxFlashSize;

    // `backend` must outlive the session and stay on the main thread.
    ControllerSession(HidBackend& backend, HidDeviceInfo info, std::int32_t vendorId,
                      SessionJob job, PacerFactory pacers);
    ~ControllerSession() override;

    const HidDeviceInfo& info() const { return m_view.info(); }
    const SessionJob& job() const { return m_job; }
    // Main thread: the real backend's view of this device.
    void setPresent(bool present) { m_view.setPresent(present); }

    // Main thread. A flash or backup under way stops at once, cleanly: no
    // further report is sent and the result says Stopped.
    void requestStop();
    // Main thread, for SIGTERM and SIGHUP (`signalName`): no flash starts from
    // now on, and one under way finishes with its own outcome, since a
    // controller stopped half-way through a write no longer starts. Anything
    // else (an identity read, a backup) stops at once, as it writes nothing.
    void requestWindDown(const QString& signalName);

    std::function<void(const SessionProgress&)> onProgress;
    std::function<void(const SessionResult&)> onFinished;

protected:
    void run() override;

private:
    friend class SessionCore;
    // From the session's thread: runs on the main thread, in order.
    void post(std::function<void()> call);
    // From any thread: runs on the session's thread, unless its event loop
    // has ended. The stop, the wind-down and the device's notices come this
    // way.
    void postToInbox(std::function<void()> call);

    OneDeviceBackend m_view;
    const std::int32_t m_vendorId;
    const SessionJob m_job;
    PacerFactory m_pacers;
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_windDownRequested{false};
    QString m_windDownSignal; // set before m_windDownRequested
    // Lives on the session's thread; a stop request is posted to it.
    std::unique_ptr<QObject> m_inbox;
    // Closed when the session's thread leaves run(). Qt deletes a thread's
    // event dispatcher as the thread finishes, and a post that overlapped
    // that would wake a dispatcher that is gone; under this lock a post
    // either ends before run() returns or is never made.
    std::mutex m_inboxLock;
    bool m_inboxOpen = true;             // under m_inboxLock
    class SessionCore* m_core = nullptr; // the session's thread only
};

} // namespace qxt
