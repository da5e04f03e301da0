#include "protocol/FlashProcedure.h"

#include "protocol/Reply.h"

#include <algorithm>

namespace qxt {

namespace {
FlashMessage failureMessage(SendOutcome outcome)
{
    return outcome == SendOutcome::TimedOut ? FlashMessage::DeviceNotResponding
                                            : FlashMessage::DeviceDisconnected;
}

FlashMessage refusalMessage(FlashRefusal refusal)
{
    switch (refusal) {
    case FlashRefusal::PleaseLoadFile:
        return FlashMessage::PleaseLoadFile;
    case FlashRefusal::NoCorrectDevice:
        return FlashMessage::NoCorrectDevice;
    case FlashRefusal::FileDoesNotMatchController:
        return FlashMessage::FileDoesNotMatchController;
    case FlashRefusal::FileDoesNotMatchHardware:
        return FlashMessage::FileDoesNotMatchHardware;
    case FlashRefusal::FileTooLarge:
        return FlashMessage::FileTooLarge;
    case FlashRefusal::FileEmpty:
        break;
    }
    return FlashMessage::FileEmpty;
}

// The image size and the progress bar are taken once the identity has passed,
// so an identity refusal leaves them as they were.
bool takesImageSize(std::optional<FlashRefusal> refusal)
{
    return refusal != FlashRefusal::FileDoesNotMatchController &&
           refusal != FlashRefusal::FileDoesNotMatchHardware;
}
} // namespace

FlashProcedure::FlashProcedure(FlashHost& host, CommandSender& sender, ImageBuffers& buffers)
    : m_host(host), m_sender(sender), m_buffers(buffers),
      m_readBackAlarm(sender.pacer().makeAlarm([this] {
          if (m_phase == Phase::ReadingBack)
              finish(FlashMessage::DeviceNotResponding);
      })),
      m_identityAlarm(sender.pacer().makeAlarm([this] {
          if (m_phase == Phase::ReadingIdentity)
              finishWithoutVersion();
      }))
{
}

void FlashProcedure::Button5Click()
{
    if (isRunning())
        return; // two flashes must never interleave
    const FlashInputs inputs = m_host.inputs();
    FlashCheck check{!inputs.firmwarePath.isEmpty(), inputs.deviceConnected, inputs.forceUpgrade,
                     inputs.deviceIdentity, std::nullopt};
    if (refused(check))
        return;
    const FlashFile file = m_host.readFirmware(inputs.firmwarePath);
    check.image = load(inputs, file);
    if (refused(check))
        return;
    m_buffers.ImageBuffer.write(FlashAddress, file.bytes);
    if (write(inputs.channel))
        readBack();
}

bool FlashProcedure::refused(const FlashCheck& check)
{
    const std::optional<FlashRefusal> refusal = flashRefusal(check);
    if (check.image && takesImageSize(refusal))
        takeImageSize(check.image->size);
    if (refusal)
        m_host.showMessage(refusalMessage(*refusal));
    return refusal.has_value();
}

FlashCheck::Image FlashProcedure::load(const FlashInputs& inputs, const FlashFile& file)
{
    if (file.tooLong)
        return {file.size, std::nullopt, true}; // a load would refuse it whole
    // The pre-check judges the bytes being written: other bytes than those
    // last loaded from this path (the file replaced, another path typed) are
    // first taken as a load takes them.
    const bool loadedAlready = inputs.lastLoad && inputs.lastLoad->path == inputs.firmwarePath &&
                               inputs.lastLoad->bytes == file.bytes;
    if (loadedAlready)
        return {file.size, inputs.fileIdentity};
    return {file.size, m_host.takeAsLoaded(inputs.firmwarePath, file.bytes)};
}

void FlashProcedure::takeImageSize(qint64 size)
{
    m_imageSize = static_cast<std::int32_t>(std::min<qint64>(size, INT32_MAX));
    m_host.setRange(0, m_imageSize);
    m_host.setPosition(0);
}

bool FlashProcedure::write(ReportChannel* channel)
{
    // The synchronous channel queues every input report, and a failed flash
    // leaves its whole read-back there: the acknowledgement read would take
    // the oldest of those and send data before the controller is ready.
    if (channel)
        channel->discardQueuedReports();
    m_host.showStatus(FlashStatus::Writing);
    m_receiveMode = Ignore;
    m_channel = channel;
    m_ignoredWhileWriting.clear();
    m_phase = Phase::Writing;
    m_host.flashRunning(true);
    const SendOutcome written =
        m_sender.WriteData(FlashAddress, static_cast<std::uint32_t>(m_imageSize),
                           m_buffers.ImageBuffer.bytes(), m_inputReport, &m_host);
    if (m_phase != Phase::Writing)
        return false; // lost or abandoned meanwhile, and already reported
    if (written != SendOutcome::Done) {
        finish(failureMessage(written));
        return false;
    }
    // The acknowledgement reaches the data handler too, on its own thread's
    // time. A write that gave it no chance to run (a fast pacer) would
    // otherwise see it arrive as the first read-back report.
    m_sender.pacer().wait([&] { return m_phase != Phase::Writing || acknowledgementHandled(); },
                          ReadBackLimit, &m_ignoredReport);
    return m_phase == Phase::Writing;
}

void FlashProcedure::readBack()
{
    // The receive state is in place before the command leaves, so the first
    // reply already finds it.
    m_host.showStatus(FlashStatus::Verifying);
    m_host.setRange(0, m_imageSize + static_cast<std::int32_t>(FlashAddress));
    m_receiveEnabled = true;
    m_receiveMode = CollectReadBack;
    m_readBackCount = FlashAddress + 1;
    m_phase = Phase::ReadingBack;
    m_readBackAlarm->arm(ReadBackLimit);
    const SendOutcome asked =
        m_sender.ReadData(FlashAddress, static_cast<std::uint32_t>(m_imageSize));
    if (asked != SendOutcome::Done && m_phase == Phase::ReadingBack)
        finish(failureMessage(asked));
}

void FlashProcedure::DeviceData(const ReportChannel* source, std::uint8_t reportId,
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
    // Ignored, but kept for acknowledgementHandled().
    if (m_ignoredWhileWriting.size() == IgnoredKept)
        m_ignoredWhileWriting.pop_front();
    m_ignoredWhileWriting.push_back(chunk);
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
    m_host.setPosition(m_readBackCount);
    if (readBackComplete())
        completeReadBack();
    else
        m_readBackAlarm->arm(ReadBackLimit);
}

bool FlashProcedure::readBackComplete() const
{
    const std::int32_t received = m_readBackCount - static_cast<std::int32_t>(FlashAddress + 1);
    // A full buffer ends it as well: nothing more could land.
    return received >= m_imageSize ||
           m_readBackCount - 1 >= static_cast<std::int32_t>(DeviceBuffer::Size);
}

void FlashProcedure::completeReadBack()
{
    m_readBackAlarm->disarm();
    m_phase = Phase::Reporting;
    dump();
    // A dump that cannot be written says so in a message, and events run
    // while it is open: the window may have closed meanwhile.
    if (m_phase != Phase::Reporting)
        return;
    if (!readBackMatches()) {
        m_receiveEnabled = false;
        m_host.showStatus(FlashStatus::VerifyFailed);
        finish(FlashMessage::VerifyFailed);
        return;
    }
    m_host.showMessage(FlashMessage::WriteComplete);
    if (m_phase == Phase::Reporting)
        ShowVer();
}

void FlashProcedure::takeIdentityReply(const Chunk& chunk)
{
    if (m_phase != Phase::ReadingIdentity)
        return;
    if (!m_identityReply) {
        if (m_beforeIdentityReply.size() == IgnoredKept)
            m_beforeIdentityReply.pop_front();
        m_beforeIdentityReply.push_back(chunk);
        return;
    }
    if (chunk != *m_identityReply)
        return; // a stale report, not the reply to the identity read
    m_identityAlarm->disarm();
    m_receiveEnabled = false;
    if (const auto identity = decodeIdentityBlock(chunk))
        m_host.showNewIdentity(*identity);
    finish(std::nullopt);
}

void FlashProcedure::ShowVer()
{
    m_receiveMode = IdentityReply;
    m_phase = Phase::ReadingIdentity;
    m_identityReply.reset();
    ReportChannel* channel = m_host.inputs().channel;
    if (!channel || channel != m_channel) {
        finishWithoutVersion();
        return;
    }
    const SendOutcome asked = askIdentity(*channel);
    if (m_phase != Phase::ReadingIdentity)
        return; // lost or abandoned meanwhile, and already reported
    if (asked != SendOutcome::Done) {
        finishWithoutVersion();
        return;
    }
    Chunk reply{};
    std::ranges::copy(inputData(m_inputReport), reply.begin());
    m_identityReply = reply;
    if (std::ranges::find(m_beforeIdentityReply, reply) != m_beforeIdentityReply.end()) {
        takeIdentityReply(reply);
        return;
    }
    m_identityAlarm->arm(IdentityLimit);
}

SendOutcome FlashProcedure::askIdentity(ReportChannel& channel)
{
    // Reports the controller sends beyond those asked for come right behind
    // the read-back; taken for the identity reply, they would show a wrong
    // version. Wait for a pause in them first.
    const SendOutcome quiet = drainUntilQuiet(channel);
    if (quiet != SendOutcome::Done || m_phase != Phase::ReadingIdentity)
        return quiet;
    m_identityReply.reset();
    m_beforeIdentityReply.clear();
    return m_sender.ReadData2(IdentityAddress, kIdentityBlockSize, m_inputReport);
}

bool FlashProcedure::acknowledgementHandled() const
{
    const auto ack = inputData(m_inputReport);
    return std::any_of(
        m_ignoredWhileWriting.begin(), m_ignoredWhileWriting.end(),
        [&](const Chunk& chunk) { return std::equal(ack.begin(), ack.end(), chunk.begin()); });
}

SendOutcome FlashProcedure::drainUntilQuiet(ReportChannel& channel)
{
    Pacer& pacer = m_sender.pacer();
    const Pacer::Clock::time_point start = pacer.now();
    channel.discardQueuedReports();
    Report stray{};
    for (;;) {
        switch (readReply(pacer, channel, stray, QuietGap, &m_passedOver)) {
        case ReadOutcome::TimedOut:
            return SendOutcome::Done;
        case ReadOutcome::DeviceGone:
            return SendOutcome::DeviceGone;
        case ReadOutcome::Data:
            break;
        }
        if (m_phase != Phase::ReadingIdentity)
            return SendOutcome::Done; // ended meanwhile; the caller looks
        if (pacer.now() - start >= IdentityLimit)
            return SendOutcome::TimedOut; // it never stops talking
    }
}

void FlashProcedure::dump()
{
    m_host.writeDump(
        m_buffers.ReadBackBuffer.bytes().first(static_cast<std::size_t>(m_readBackCount - 1)));
}

bool FlashProcedure::readBackMatches() const
{
    const auto end = static_cast<std::size_t>(m_readBackCount - 1);
    for (std::size_t index = FlashAddress; index < end; ++index) {
        if (m_buffers.ImageBuffer[index] != m_buffers.ReadBackBuffer[index])
            return false;
    }
    return true;
}

void FlashProcedure::deviceLost()
{
    // Reporting ends the flash by itself, once: with "verify failed" for a
    // read-back that differs (the dump's message may still be open, so it
    // has not been compared yet), otherwise with the version read that finds
    // no controller.
    if (m_phase == Phase::Reporting)
        return;
    if (m_phase == Phase::ReadingIdentity)
        finishWithoutVersion();
    else if (isRunning())
        finish(FlashMessage::DeviceDisconnected);
}

void FlashProcedure::finishWithoutVersion()
{
    m_host.showStatus(FlashStatus::VersionUnread);
    finish(std::nullopt);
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

void FlashProcedure::finish(std::optional<FlashMessage> message)
{
    // The state is clean before the message opens, since events run inside it.
    m_phase = Phase::Idle;
    m_receiveEnabled = false;
    m_readBackAlarm->disarm();
    m_identityAlarm->disarm();
    m_channel = nullptr;
    m_host.flashRunning(false);
    if (message)
        m_host.showMessage(*message);
}

} // namespace qxt
