#pragma once

#include "common/FileReplacement.h"
#include "common/LocalWait.h"
#include "image/Identity.h"
#include "image/ImageBuffers.h"
#include "image/ImageLayout.h"
#include "image/ImageLoad.h"
#include "image/Verdict.h"
#include "protocol/CommandSender.h"
#include "protocol/ReplyTwins.h"
#include "protocol/Report.h"
#include "protocol/ReportChannel.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

namespace qxt {

// The stages of a flash that move bytes, in their order, and of a backup,
// which reads the range once (Read) and checks it with a second read
// (ReadBack). The one phase type of every front end.
enum class FlashPhase
{
    Write,       // the image into the controller
    ReadBack,    // the written range back out of it
    ReadVersion, // the identity block, for the new version
    Read         // a backup's first read of the flashable range
};

// A file as a load took it: where from, and every byte it read.
struct LoadedFile
{
    QString path;
    QByteArray bytes;
};

// What a flash starts from, as its front end holds it when it is asked for.
struct FlashRequest
{
    QString firmwarePath;
    // The identity is not judged; a controller without one is still refused.
    bool force = false;
    // None unless asked for: the window writes any version that fits.
    VersionGuard versionGuard{};
    bool deviceConnected = false;
    // As read in this connection; none when the read failed.
    std::optional<DeviceIdentity> deviceIdentity;
    // The identity of the last load (none for a file too short to hold one),
    // and what that load read. A front end that keeps no copy (nullopt) has
    // every flash take its file as a load would.
    std::optional<FileIdentity> fileIdentity;
    std::optional<LoadedFile> lastLoad;
    // Where the read-back is dumped. Never over the firmware file: that may
    // be the user's only copy.
    QString dumpPath;
};

// The firmware file as the flash read it.
struct FlashFile
{
    QByteArray bytes; // the whole file; empty when tooLong
    // Its size in bytes, tooLong or not; -1 for a file longer than a load
    // takes whose size the system does not tell (a /proc file says 0).
    qint64 size = 0;
    bool tooLong = false; // longer than a load takes (ImageLayout::MaxLoadSize)
};

// Reads the firmware file at `path`, at most ImageLayout::MaxLoadSize + 1
// bytes of it. Throws SystemError when it cannot be opened or read.
FlashFile readFlashFile(const QString& path);

// What became of the read-back's dump.
struct DumpResult
{
    QString path;
    bool written = false;
    // Not written because it names the firmware file, by any name or link.
    bool isTheFirmware = false;
    // The system's reason when it could not be written otherwise.
    QString reason;
};

// The files a flash reads and writes: the real ones, unless a test that
// runs thousands of flashes a second gives others.
struct FlashFiles
{
    std::function<FlashFile(const QString& path)> read = readFlashFile;
    // Replaces the file at `path` whole, or leaves it as it was and gives the
    // system's reason.
    std::function<bool(const QString& path, QByteArrayView bytes, QString* reason)> replace =
        [](const QString& path, QByteArrayView bytes, QString* reason) {
            return replaceFile(path, bytes, reason);
        };
    // Whether `replace` runs on a thread of its own while the procedure's
    // thread runs its events: a disk's fsync can take tens of milliseconds,
    // and the window must not stand still for it. Files that stay in memory
    // replace at once, on a clock that only the procedure's waits move on.
    bool replaceOnWorker = true;
    // Whether the dump of `size` bytes could be written at `path` for a flash
    // of `firmwarePath`: why not, or nothing when it could. Tried once the
    // flash has passed its checks, before anything is sent, so that a
    // controller is never written whose dump would be lost. Null: not tried
    // here (a front end that tries every destination of its run together,
    // before any controller is touched).
    std::function<std::optional<DumpResult>(const QString& path, const QString& firmwarePath,
                                            qint64 size)>
        unwritableDump;
};

// How a flash ended.
struct FlashOutcome
{
    enum class Kind
    {
        Refused,       // nothing was sent; `refusal` says why
        DumpRefused,   // nothing was sent: the dump could not be written; `dump` says why
        Flashed,       // written, verified and the new identity read
        VersionUnread, // written and verified; the new version was not read
        VerifyFailed,  // what came back differs from what was written
        Disconnected,  // the controller went away before the write was verified
        NotResponding  // it did not answer in time before that
    };
    Kind kind = Kind::Refused;
    std::optional<FlashRefusal> refusal;
    // Refused, and the file at the path last loaded no longer holds what that
    // load read: the refusal is about bytes the front end never showed.
    bool changedSinceLoad = false;
    std::optional<DeviceIdentity> newIdentity;
    // Once the read-back came whole.
    std::optional<DumpResult> dump;
    // Why it failed, or why the version was not read: what the flash was
    // doing, then the system's reason where there is one, e.g.
    // "acknowledgement of the write at 0x0100: No such device". Empty for a
    // refusal and for a flash that went through.
    QString reason;

    // NotResponding because the system dropped replies that did come: the
    // reports waiting for the program filled a handle while it was held up.
    bool repliesLost = false;

    // Written and verified, whether or not the version was read.
    bool verified() const { return kind == Kind::Flashed || kind == Kind::VersionUnread; }
};

// Who is told how a flash goes. Every call comes from the procedure's thread,
// in this order: loaded (only when the file was not the one last loaded, see
// there), imageSized, then per phase phaseStarted and progressed, verified between the
// read-back and the version read, dumpNotWritten where it applies (before
// any phase when the dump was tried first and refused), and finished once.
// Events run inside verified() and dumpNotWritten() when a front end shows
// them modally: the procedure looks afterwards whether it was abandoned or
// lost its controller meanwhile.
class FlashObserver
{
public:
    virtual ~FlashObserver() = default;
    // The file's bytes were not those last loaded, so the flash took them as
    // a load does (ImageBuffer from index 0). A front end that keeps its last
    // load (FlashRequest::lastLoad) hears of it only once they have passed the
    // check, so a refusal leaves that load standing; one that keeps none hears
    // of it before the check.
    virtual void loaded(const QString& path, const QByteArray& bytes, const ImageLoad& load) = 0;
    // The size of the image to write is known; it may still be refused.
    virtual void imageSized(qint64 bytes) = 0;
    virtual void phaseStarted(FlashPhase phase, qint64 total) = 0;
    // Bytes done of `total` in `phase`; the write's last value may exceed the
    // total by the tail of its last report.
    virtual void progressed(FlashPhase phase, qint64 done, qint64 total) = 0;
    // The read-back is what was written.
    virtual void verified() = 0;
    virtual void dumpNotWritten(const DumpResult& dump) = 0;
    virtual void finished(const FlashOutcome& outcome) = 0;
};

// Writing a firmware file into the controller, reading it back, dumping and
// comparing it, and reading the new version. Driven by a front end's start and by
// the input reports of the controller; everything runs on the thread that
// made it (the window's UI thread, or a command-line session's thread).
class FlashProcedure
{
public:
    enum Mode
    {
        Ignore = 0,
        CollectReadBack = 1,
        IdentityReply = 2
    };

    static constexpr std::uint32_t FlashAddress = ImageLayout::FlashBaseAddress;
    static constexpr std::chrono::milliseconds ReadBackLimit{3000};
    static constexpr std::chrono::milliseconds IdentityLimit{2000};
    // Silence on the synchronous channel that tells surplus reports are over;
    // a controller sends the replies of one command about 1 ms apart.
    static constexpr std::chrono::milliseconds QuietGap{20};
    static inline const QString DumpFileName = QStringLiteral("test.bin");
    // The size of the dump that the read-back of an image of `imageSize`
    // bytes leaves: the zero bytes below the flash's address, then every
    // report that comes back, the last one whole.
    static constexpr qint64 dumpSize(qint64 imageSize)
    {
        const auto chunk = static_cast<qint64>(kChunkSize);
        return qint64(FlashAddress) + (imageSize + chunk - 1) / chunk * chunk;
    }

    // The controller is the one `sender` talks to.
    FlashProcedure(FlashObserver& observer, CommandSender& sender, ImageBuffers& buffers,
                   FlashFiles files = {});

    // A flash, as its phases: refuse, load, write, read back; the read-back's
    // end dumps, compares and reads the version. Ignored while one runs.
    // Throws SystemError when the file cannot be read; nothing was sent then.
    void start(const FlashRequest& request);
    // Every input report of every connected controller: `source` is the
    // controller it came from, `data` the bytes after the report ID. Only
    // replies (see isReply) take part; others are counted and passed over.
    void inputReport(const ReportChannel* source, std::uint8_t reportId,
                     std::span<const std::uint8_t> data);
    // Reads the identity again; the reply is taken in inputReport.
    void readVersion();

    // The flashed controller went away: the flash cannot go on (once the
    // write is verified, only the version read is left undone). While the
    // read-back's end is being reported (its dump, a message about it) the
    // verdict is the read-back's, and the version read then finds the
    // controller gone.
    void deviceLost();
    // The front end closes: stop at once, and tell nobody.
    void abandon();

    bool isRunning() const { return m_phase != Phase::Idle; }
    bool isWriting() const { return m_phase == Phase::Writing; }

    std::int32_t ImageSize() const { return m_imageSize; }
    bool ReceiveEnabled() const { return m_receiveEnabled; }
    int ReceiveMode() const { return m_receiveMode; }
    std::int32_t ReadBackCount() const { return m_readBackCount; }
    // Input reports of the flashed controller that were no reply, in the data
    // handler and in the synchronous reads, since the program started.
    std::size_t passedOver() const { return m_passedOver + m_sender.passedOver(); }

private:
    enum class Phase
    {
        Idle,
        Writing,
        ReadingBack,
        Reporting,
        ReadingIdentity
    };

    // Phases of start(). refused() ends the flash with the refusal, if any,
    // telling whether the loaded file had changed; the write is false when the
    // flash ended in it.
    bool refused(const FlashCheck& check, bool changedSinceLoad = false);
    bool dumpRefused();
    void takeAsLoad(const FlashRequest& request, const FlashFile& file);
    void takeImageSize(qint64 size);
    bool write(ReportChannel* channel);
    void readBack();

    // Phases of the data handler.
    using Chunk = ReplyTwins::Chunk;
    void noteIgnored(const Chunk& chunk);
    void collectReadBack(const Chunk& chunk);
    bool readBackComplete() const;
    void completeReadBack();
    void takeIdentityReply(const Chunk& chunk);
    void showIdentity(const Chunk& chunk);

    void finish(FlashOutcome::Kind kind, const QString& reason = {});
    // After a verified write nothing is a failure any more: a controller that
    // leaves or falls silent only keeps its new version from being shown.
    void finishWithoutVersion(const QString& reason);
    // The identity read of readVersion, once surplus reports have stopped.
    SendOutcome askIdentity(ReportChannel& channel, QString& failure);
    // Discards replies until none has come for QuietGap; other reports are
    // passed over and never hold it up.
    SendOutcome drainUntilQuiet(ReportChannel& channel, QString& failure);
    // No reply for ReadBackLimit: silence, or replies the system dropped.
    void readBackTimedOut();
    void dump();
    // The dump's bytes into its file, on a worker where the files want one;
    // returns once they are safely there, or not.
    bool replaceDump(const QByteArray& bytes, QString& reason);
    // The first index where the read-back differs from the image, if any.
    std::optional<std::size_t> readBackDifference() const;

    FlashObserver& m_observer;
    CommandSender& m_sender;
    ImageBuffers& m_buffers;
    const FlashFiles m_files;

    std::int32_t m_imageSize = 0;
    bool m_receiveEnabled = false;
    int m_receiveMode = Ignore;
    std::int32_t m_readBackCount = 0;
    std::size_t m_passedOver = 0;
    // The channel's full handles when the read-back began.
    std::uint64_t m_fullHandlesAtReadBack = 0;

    Phase m_phase = Phase::Idle;
    const ReportChannel* m_channel = nullptr;
    FlashRequest m_request;
    FlashOutcome m_outcome;
    Report m_inputReport{};
    // The acknowledgement during the write, then the identity reply.
    ReplyTwins m_twins;
    Waker m_ignoredReport;
    // On the sender's pacer, as every wait of the procedure is.
    std::unique_ptr<Pacer::Alarm> m_readBackAlarm;
    std::unique_ptr<Pacer::Alarm> m_identityAlarm;
};

} // namespace qxt
