#include "protocol/FlashProcedure.h"

#include "common/FileName.h"
#include "common/HexText.h"
#include "common/SameFile.h"
#include "common/WireLine.h"
#include "image/FirmwareFile.h"
#include "protocol/Reply.h"

#include <algorithm>
#include <memory>
#include <sys/stat.h>

namespace qxt {

namespace {
FlashOutcome::Kind failureKind(SendOutcome outcome)
{
    return outcome == SendOutcome::TimedOut ? FlashOutcome::Kind::NotResponding
                                            : FlashOutcome::Kind::Disconnected;
}

// The image size is taken once the identity has passed, so an identity
// refusal leaves the size of the last flash as it was.
bool takesImageSize(std::optional<FlashRefusal> refusal)
{
    return refusal != FlashRefusal::FileDoesNotMatchController &&
           refusal != FlashRefusal::FileDoesNotMatchHardware;
}

// The file as the pre-check judges it: the identity of the last load when it
// still holds what that load read, otherwise the one its bytes carry.
FlashCheck::Image judgedImage(const FlashRequest& request, const FlashFile& file,
                              bool loadedAlready)
{
    if (file.tooLong)
        return {file.size, std::nullopt, true}; // a load would refuse it whole
    return {file.size, loadedAlready ? request.fileIdentity : identityOfFile(file.bytes)};
}

// Bytes done of a phase, as the read-back's count gives them.
qint64 readBackDone(std::int32_t readBackCount)
{
    return readBackCount - static_cast<qint64>(FlashProcedure::FlashAddress + 1);
}

// The write's progress in the procedure's terms.
class WriteProgress final : public ProgressSink
{
public:
    explicit WriteProgress(FlashObserver& observer) : m_observer(observer) {}
    void progressed(qint64 done, qint64 total) override
    {
        m_observer.progressed(FlashPhase::Write, done, total);
    }

private:
    FlashObserver& m_observer;
};
} // namespace

FlashFile readFlashFile(const QString& path)
{
    FirmwareFile file = readFirmwareFile(path, ImageLayout::MaxLoadSize);
    if (!file.tooLong)
        return FlashFile{file.bytes, file.bytes.size(), false};
    // Asked of the system by the name's bytes; a file that says less than it
    // holds (a /proc file says 0) has a size nobody knows.
    struct stat status = {};
    const qint64 told =
        ::stat(fileNameBytes(path).constData(), &status) == 0 ? qint64(status.st_size) : 0;
    return FlashFile{{}, told > ImageLayout::MaxLoadSize ? told : -1, true};
}

FlashProcedure::FlashProcedure(FlashObserver& observer, CommandSender& sender,
                               ImageBuffers& buffers, FlashFiles files)
    : m_observer(observer), m_sender(sender), m_buffers(buffers), m_files(std::move(files)),
      m_readBackAlarm(sender.pacer().makeAlarm([this] {
          if (m_phase == Phase::ReadingBack)
              readBackTimedOut();
      })),
      m_identityAlarm(sender.pacer().makeAlarm([this] {
          if (m_phase == Phase::ReadingIdentity)
              finishWithoutVersion(QStringLiteral("reply to the version read: none within %1 ms")
                                       .arg(IdentityLimit.count()));
      }))
{
}

void FlashProcedure::start(const FlashRequest& request)
{
    if (isRunning())
        return; // two flashes must never interleave
    m_request = request;
    m_outcome = FlashOutcome{};
    FlashCheck check{!request.firmwarePath.isEmpty(),
                     request.deviceConnected,
                     request.force,
                     request.deviceIdentity,
                     std::nullopt,
                     request.versionGuard};
    if (refused(check))
        return;
    const FlashFile file = m_files.read(request.firmwarePath);
    // The pre-check judges the bytes being written: other bytes than those
    // last loaded from this path (the file replaced, another path typed) are
    // judged as a load would take them.
    const bool samePath = request.lastLoad && request.lastLoad->path == request.firmwarePath;
    const bool loadedAlready = samePath && !file.tooLong && request.lastLoad->bytes == file.bytes;
    const bool newBytes = !file.tooLong && !loadedAlready;
    // A front end that keeps no copy of its last load is told of them at once.
    if (newBytes && !request.lastLoad)
        takeAsLoad(request, file);
    check.image = judgedImage(request, file, loadedAlready);
    if (refused(check, samePath && !loadedAlready) || dumpRefused())
        return;
    // One that keeps it keeps it on show until the new bytes have passed, so
    // that a refusal leaves the load, its labels and its verdict as they were.
    if (newBytes && request.lastLoad)
        takeAsLoad(request, file);
    m_buffers.ImageBuffer.write(FlashAddress, file.bytes);
    if (write(m_sender.channel()))
        readBack();
}

bool FlashProcedure::refused(const FlashCheck& check, bool changedSinceLoad)
{
    const std::optional<FlashRefusal> refusal = flashRefusal(check);
    if (check.image && takesImageSize(refusal))
        takeImageSize(check.image->size);
    if (!refusal)
        return false;
    FlashOutcome outcome;
    outcome.refusal = refusal;
    outcome.changedSinceLoad = changedSinceLoad;
    m_observer.finished(outcome);
    return true;
}

bool FlashProcedure::dumpRefused()
{
    if (!m_files.unwritableDump || m_request.dumpPath.isEmpty())
        return false;
    std::optional<DumpResult> refused =
        m_files.unwritableDump(m_request.dumpPath, m_request.firmwarePath, dumpSize(m_imageSize));
    if (!refused)
        return false;
    m_observer.dumpNotWritten(*refused);
    FlashOutcome outcome;
    outcome.kind = FlashOutcome::Kind::DumpRefused;
    outcome.dump = std::move(refused);
    outcome.reason = QStringLiteral("dump %1: %2")
                         .arg(outcome.dump->path, outcome.dump->isTheFirmware
                                                      ? QStringLiteral("it is the firmware file")
                                                      : outcome.dump->reason);
    m_observer.finished(outcome);
    return true;
}

void FlashProcedure::takeAsLoad(const FlashRequest& request, const FlashFile& file)
{
    const ImageLoad taken = loadImage(m_buffers.ImageBuffer, file.bytes);
    m_observer.loaded(request.firmwarePath, file.bytes, taken);
}

void FlashProcedure::takeImageSize(qint64 size)
{
    // A size nobody knows (-1) counts as none.
    m_imageSize = static_cast<std::int32_t>(std::clamp<qint64>(size, 0, INT32_MAX));
    m_observer.imageSized(m_imageSize);
}

bool FlashProcedure::write(ReportChannel* channel)
{
    // What a failed flash's read-back left queued is discarded by the
    // sender, before its write command, as for every write.
    m_receiveMode = Ignore;
    m_channel = channel;
    m_twins.clear();
    m_phase = Phase::Writing;
    m_observer.phaseStarted(FlashPhase::Write, m_imageSize);
    WriteProgress progress(m_observer);
    const SendOutcome written =
        m_sender.WriteData(FlashAddress, static_cast<std::uint32_t>(m_imageSize),
                           m_buffers.ImageBuffer.bytes(), m_inputReport, &progress);
    if (m_phase != Phase::Writing)
        return false; // lost or abandoned meanwhile, and already reported
    if (written != SendOutcome::Done) {
        finish(failureKind(written), m_sender.lastFailure());
        return false;
    }
    // The acknowledgement reaches the data handler too, on its own thread's
    // time. A write that gave it no chance to run (a fast pacer) would
    // otherwise see it arrive as the first read-back report.
    Chunk ack{};
    std::ranges::copy(inputData(m_inputReport), ack.begin());
    m_twins.syncTook(ack);
    m_sender.pacer().wait([&] { return m_phase != Phase::Writing || m_twins.matched(); },
                          ReadBackLimit, &m_ignoredReport, Pacer::Input::Process);
    return m_phase == Phase::Writing;
}

void FlashProcedure::readBack()
{
    // The receive state is in place before the command leaves, so the first
    // reply already finds it.
    m_receiveEnabled = true;
    m_receiveMode = CollectReadBack;
    m_readBackCount = FlashAddress + 1;
    m_fullHandlesAtReadBack = m_channel ? m_channel->fullHandles() : 0;
    m_phase = Phase::ReadingBack;
    m_observer.phaseStarted(FlashPhase::ReadBack, m_imageSize);
    m_readBackAlarm->arm(ReadBackLimit);
    const SendOutcome asked = m_sender.ReadData(
        FlashAddress, static_cast<std::uint32_t>(m_imageSize), Pacer::Input::Process);
    if (asked != SendOutcome::Done && m_phase == Phase::ReadingBack)
        finish(failureKind(asked), m_sender.lastFailure());
}

void FlashProcedure::inputReport(const ReportChannel* source, std::uint8_t reportId,
                                 std::span<const std::uint8_t> data)
{
    // Only the controller being flashed feeds this flash, never one plugged in later.
    if (source != m_channel || m_channel == nullptr)
        return;
    if (!isReply(reportId, data.size() + 1)) {
        ++m_passedOver;
        return;
    }
    Chunk chunk{};
    std::copy_n(data.begin(), std::min(data.size(), chunk.size()), chunk.begin());
    if (m_phase == Phase::Writing)
        noteIgnored(chunk);
    else if (!m_receiveEnabled)
        return;
    else if (m_receiveMode == CollectReadBack)
        collectReadBack(chunk);
    else if (m_receiveMode == IdentityReply)
        takeIdentityReply(chunk);
}

void FlashProcedure::noteIgnored(const Chunk& chunk)
{
    // Ignored, but it may be the data handler's copy of the acknowledgement.
    m_twins.handlerGot(chunk);
    m_ignoredReport.wake();
}

void FlashProcedure::collectReadBack(const Chunk& chunk)
{
    // Reports beyond those asked for neither land nor complete it again.
    if (m_phase != Phase::ReadingBack)
        return;
    for (const std::uint8_t byte : chunk) {
        const auto index = static_cast<std::size_t>(m_readBackCount - 1);
        if (index >= DeviceBuffer::Size)
            break;
        m_buffers.ReadBackBuffer[index] = byte;
        ++m_readBackCount;
    }
    m_observer.progressed(FlashPhase::ReadBack, readBackDone(m_readBackCount), m_imageSize);
    if (readBackComplete())
        completeReadBack();
    else
        m_readBackAlarm->arm(ReadBackLimit);
}

void FlashProcedure::readBackTimedOut()
{
    const qint64 done = std::max<qint64>(readBackDone(m_readBackCount), 0);
    // The controller answers a read command in one stream: a handle that
    // filled up meanwhile dropped the rest of it, which is no silence of the
    // controller's.
    if (m_channel && m_channel->fullHandles() > m_fullHandlesAtReadBack) {
        m_outcome.repliesLost = true;
        finish(FlashOutcome::Kind::NotResponding,
               QStringLiteral("read-back of 0x%1: replies were lost after %2 of %3 bytes; the "
                              "system keeps 64 unread reports, and more came while this program "
                              "was held up")
                   .arg(hex4(FlashAddress))
                   .arg(done)
                   .arg(m_imageSize));
        return;
    }
    finish(FlashOutcome::Kind::NotResponding,
           QStringLiteral("read-back of 0x%1: no reply within %2 ms, after %3 of %4 bytes")
               .arg(hex4(FlashAddress))
               .arg(ReadBackLimit.count())
               .arg(done)
               .arg(m_imageSize));
}

bool FlashProcedure::readBackComplete() const
{
    // A full buffer ends it as well: nothing more could land.
    return readBackDone(m_readBackCount) >= m_imageSize ||
           m_readBackCount - 1 >= static_cast<std::int32_t>(DeviceBuffer::Size);
}

void FlashProcedure::completeReadBack()
{
    m_readBackAlarm->disarm();
    m_phase = Phase::Reporting;
    dump();
    // A dump that cannot be written is told, and events may run while it is
    // shown: the front end may have closed meanwhile.
    if (m_phase != Phase::Reporting)
        return;
    if (const std::optional<std::size_t> difference = readBackDifference()) {
        m_receiveEnabled = false;
        finish(FlashOutcome::Kind::VerifyFailed,
               QStringLiteral("the read-back differs from the image first at 0x%1")
                   .arg(hex4(static_cast<std::uint32_t>(*difference))));
        return;
    }
    m_observer.verified();
    if (m_phase == Phase::Reporting)
        readVersion();
}

void FlashProcedure::takeIdentityReply(const Chunk& chunk)
{
    if (m_phase == Phase::ReadingIdentity && m_twins.handlerGot(chunk))
        showIdentity(chunk);
}

void FlashProcedure::showIdentity(const Chunk& chunk)
{
    m_identityAlarm->disarm();
    m_receiveEnabled = false;
    if (const auto identity = decodeIdentityBlock(chunk)) {
        m_outcome.newIdentity = *identity;
        finish(FlashOutcome::Kind::Flashed);
        return;
    }
    finish(FlashOutcome::Kind::VersionUnread,
           QStringLiteral("reply to the version read: not an identity block"));
}

void FlashProcedure::readVersion()
{
    m_receiveMode = IdentityReply;
    m_phase = Phase::ReadingIdentity;
    m_twins.clear();
    ReportChannel* channel = m_sender.channel();
    if (!channel || channel != m_channel) {
        finishWithoutVersion(QStringLiteral("version read: the controller was unplugged"));
        return;
    }
    m_observer.phaseStarted(FlashPhase::ReadVersion, kIdentityBlockSize);
    QString failure;
    const SendOutcome asked = askIdentity(*channel, failure);
    if (m_phase != Phase::ReadingIdentity)
        return; // lost or abandoned meanwhile, and already reported
    if (asked != SendOutcome::Done) {
        finishWithoutVersion(failure);
        return;
    }
    Chunk reply{};
    std::ranges::copy(inputData(m_inputReport), reply.begin());
    if (m_twins.syncTook(reply)) {
        showIdentity(reply);
        return;
    }
    m_identityAlarm->arm(IdentityLimit);
}

SendOutcome FlashProcedure::askIdentity(ReportChannel& channel, QString& failure)
{
    // Reports the controller sends beyond those asked for come right behind
    // the read-back; taken for the identity reply, they would show a wrong
    // version. Wait for a pause in them first.
    const SendOutcome quiet = drainUntilQuiet(channel, failure);
    if (quiet != SendOutcome::Done || m_phase != Phase::ReadingIdentity)
        return quiet;
    m_twins.clear();
    const SendOutcome asked = m_sender.ReadData2(IdentityAddress, kIdentityBlockSize, m_inputReport,
                                                 Pacer::Input::Process);
    if (asked != SendOutcome::Done)
        failure = m_sender.lastFailure();
    return asked;
}

SendOutcome FlashProcedure::drainUntilQuiet(ReportChannel& channel, QString& failure)
{
    Pacer& pacer = m_sender.pacer();
    const Pacer::Clock::time_point start = pacer.now();
    channel.discardQueuedReports();
    Report stray{};
    for (;;) {
        QString goneReason;
        switch (readReply(pacer, channel, stray, QuietGap, &m_passedOver, &goneReason,
                          Pacer::Input::Process)) {
        case ReadOutcome::TimedOut:
            return SendOutcome::Done;
        case ReadOutcome::DeviceGone:
            failure = QStringLiteral("version read: ") + goneReason;
            return SendOutcome::DeviceGone;
        case ReadOutcome::Data:
            break;
        }
        if (m_phase != Phase::ReadingIdentity)
            return SendOutcome::Done; // ended meanwhile; the caller looks
        if (pacer.now() - start >= IdentityLimit) {
            failure = QStringLiteral(
                          "version read: the controller sent replies for %1 ms without a pause")
                          .arg(IdentityLimit.count());
            return SendOutcome::TimedOut; // it never stops talking
        }
    }
}

void FlashProcedure::dump()
{
    const auto bytes =
        m_buffers.ReadBackBuffer.bytes().first(static_cast<std::size_t>(m_readBackCount - 1));
    DumpResult result;
    result.path = m_request.dumpPath;
    // A firmware file under the dump's name is the user's only copy of it:
    // the dump never takes its place. Replaced, never written through: a full
    // disk leaves the previous dump whole, and a planted link points nowhere new.
    result.isTheFirmware = isSameFile(m_request.dumpPath, m_request.firmwarePath);
    if (!result.isTheFirmware)
        // Not copied: the buffer stays as it is until the dump is on disk.
        result.written =
            replaceDump(QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<qsizetype>(bytes.size())),
                        result.reason);
    m_outcome.dump = result;
    if (!result.written)
        m_observer.dumpNotWritten(result);
}

bool FlashProcedure::replaceDump(const QByteArray& bytes, QString& reason)
{
    if (!m_files.replaceOnWorker)
        return m_files.replace(m_request.dumpPath, bytes, &reason);
    // Until it is on disk, however long that takes: the result is never shown
    // before. Events run meanwhile, the user's too, as in every other wait of
    // the flash.
    const QString path = m_request.dumpPath;
    bool written = false;
    m_sender.pacer().runOnAThreadOfItsOwn([&] { written = m_files.replace(path, bytes, &reason); },
                                          Pacer::Input::Process);
    return written;
}

std::optional<std::size_t> FlashProcedure::readBackDifference() const
{
    const auto end = static_cast<std::size_t>(m_readBackCount - 1);
    for (std::size_t index = FlashAddress; index < end; ++index) {
        if (m_buffers.ImageBuffer[index] != m_buffers.ReadBackBuffer[index])
            return index;
    }
    return std::nullopt;
}

void FlashProcedure::deviceLost()
{
    // Reporting ends the flash by itself, once: as "verify failed" for a
    // read-back that differs (the dump's notice may still be shown, so it
    // has not been compared yet), otherwise with the version read that finds
    // no controller.
    if (m_phase == Phase::Reporting)
        return;
    if (m_phase == Phase::ReadingIdentity)
        finishWithoutVersion(QStringLiteral("version read: the controller was unplugged"));
    else if (m_phase == Phase::Writing)
        finish(FlashOutcome::Kind::Disconnected,
               QStringLiteral("write: the controller was unplugged"));
    else if (isRunning())
        finish(FlashOutcome::Kind::Disconnected,
               QStringLiteral("read-back: the controller was unplugged after %1 of %2 bytes")
                   .arg(std::max<qint64>(readBackDone(m_readBackCount), 0))
                   .arg(m_imageSize));
}

void FlashProcedure::finishWithoutVersion(const QString& reason)
{
    finish(FlashOutcome::Kind::VersionUnread, reason);
}

void FlashProcedure::abandon()
{
    if (!isRunning())
        return;
    m_phase = Phase::Idle;
    m_receiveEnabled = false;
    m_readBackAlarm->disarm();
    m_identityAlarm->disarm();
    m_channel = nullptr;
}

void FlashProcedure::finish(FlashOutcome::Kind kind, const QString& reason)
{
    // The state is clean before anyone is told, since events may run then.
    m_phase = Phase::Idle;
    m_receiveEnabled = false;
    m_readBackAlarm->disarm();
    m_identityAlarm->disarm();
    m_channel = nullptr;
    m_outcome.kind = kind;
    m_outcome.reason = reason;
    if (!reason.isEmpty())
        traceNote(QStringLiteral("flash: ") + reason);
    m_observer.finished(m_outcome);
}

} // namespace qxt
