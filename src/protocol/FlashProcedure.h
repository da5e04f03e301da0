#pragma once

#include "common/LocalWait.h"
#include "image/Identity.h"
#include "image/ImageBuffers.h"
#include "image/ImageLayout.h"
#include "image/Verdict.h"
#include "protocol/CommandSender.h"
#include "protocol/Report.h"
#include "protocol/ReportChannel.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>

namespace qxt {

// What the flash procedure says to its user; the window words it.
enum class FlashMessage
{
    PleaseLoadFile,
    NoCorrectDevice,
    FileDoesNotMatchController,
    FileDoesNotMatchHardware,
    FileTooLarge,
    FileEmpty,
    WriteComplete,
    VerifyFailed,
    DeviceDisconnected,
    DeviceNotResponding,
};

enum class FlashStatus
{
    Writing,
    Verifying,
    VerifyFailed,
    // Written and verified, but the new version could not be read.
    VersionUnread
};

// A file as the load button took it: where from, and every byte it read.
struct LoadedFile
{
    QString path;
    QByteArray bytes;
};

// What a flash starts from, as the host holds it when the button is pressed.
struct FlashInputs
{
    QString firmwarePath; // Edit1
    bool forceUpgrade = false;
    bool deviceConnected = false;
    // As read in this connection; none when the read failed.
    std::optional<DeviceIdentity> deviceIdentity;
    // The identity of the last load (none for a file too short to hold one),
    // and what that load read. A host that keeps no copy (nullopt) has every
    // flash take its file as a load would.
    std::optional<FileIdentity> fileIdentity;
    std::optional<LoadedFile> lastLoad;
    // The controller the senders talk to now, or null.
    ReportChannel* channel = nullptr;
};

// The firmware file as the flash read it.
struct FlashFile
{
    QByteArray bytes;     // the whole file; empty when tooLong
    qint64 size = 0;      // its size in bytes, tooLong or not
    bool tooLong = false; // longer than a load takes (ImageLayout::MaxLoadSize)
};

// The window around the procedure: its inputs, its files, and where results
// are shown. Messages are modal; events (and so device reports) run while one
// is open.
class FlashHost : public ProgressSink
{
public:
    virtual FlashInputs inputs() const = 0;
    // Reads the firmware file at `path`, at most ImageLayout::MaxLoadSize + 1
    // bytes of it. Throws SystemError when it cannot be opened or read.
    virtual FlashFile readFirmware(const QString& path) = 0;
    // The bytes about to be flashed are not those last loaded: takes them as
    // the load button does (buffer from index 0, checksum, identity, verdict)
    // and returns the identity the load gave them.
    virtual std::optional<FileIdentity> takeAsLoaded(const QString& path,
                                                     const QByteArray& bytes) = 0;
    // Writes the read-back dump, DumpFileName in the working folder, and says
    // so itself if it cannot; the flash goes on either way.
    virtual void writeDump(std::span<const std::uint8_t> bytes) = 0;

    virtual void showMessage(FlashMessage message) = 0;
    virtual void showStatus(FlashStatus status) = 0;
    // The identity read after a successful flash: store and show it.
    virtual void showNewIdentity(const DeviceIdentity& identity) = 0;
    // While running, nothing that would interleave with the flash may start.
    virtual void flashRunning(bool running) = 0;
};

// Writing a firmware file into the controller, reading it back, dumping and
// comparing it, and reading the new version. Driven by the flash button and by
// the input reports of the controller; everything runs on the UI thread.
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

    FlashProcedure(FlashHost& host, CommandSender& sender, ImageBuffers& buffers);

    // The flash button, as its phases: refuse, load, write, read back; the
    // read-back's end dumps, compares and reads the version. Throws
    // SystemError when the file cannot be read.
    void Button5Click();
    // Every input report of every connected controller: `source` is the
    // controller it came from, `data` the bytes after the report ID. Only
    // replies (see isReply) take part; others are counted and passed over.
    void DeviceData(const ReportChannel* source, std::uint8_t reportId,
                    std::span<const std::uint8_t> data);
    // Reads the identity again; the reply is taken in DeviceData.
    void ShowVer();

    // The flashed controller went away: the flash cannot go on (once the
    // write is verified, only the version read is left undone). While the
    // read-back's end is being reported (its dump, a message about it) the
    // verdict is the read-back's, and the version read then finds the
    // controller gone.
    void deviceLost();
    // The window closes: stop at once, without any further message.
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

    // Phases of the flash button. refused() shows the refusal, if any; the
    // write is false when the flash ended in it.
    bool refused(const FlashCheck& check);
    FlashCheck::Image load(const FlashInputs& inputs, const FlashFile& file);
    void takeImageSize(qint64 size);
    bool write(ReportChannel* channel);
    void readBack();

    // Phases of the data handler.
    using Chunk = std::array<std::uint8_t, kChunkSize>;
    void noteIgnored(const Chunk& chunk);
    void collectReadBack(const Chunk& chunk);
    bool readBackComplete() const;
    void completeReadBack();
    void takeIdentityReply(const Chunk& chunk);

    void finish(std::optional<FlashMessage> message);
    // After a verified write nothing is a failure any more: a controller that
    // leaves or falls silent only keeps its new version from being shown.
    void finishWithoutVersion();
    // The data handler has had the write's acknowledgement, so every report
    // it gets from now on came after it.
    bool acknowledgementHandled() const;
    // The identity read of ShowVer, once surplus reports have stopped.
    SendOutcome askIdentity(ReportChannel& channel);
    // Discards replies until none has come for QuietGap; other reports are
    // passed over and never hold it up.
    SendOutcome drainUntilQuiet(ReportChannel& channel);
    void dump();
    bool readBackMatches() const;

    FlashHost& m_host;
    CommandSender& m_sender;
    ImageBuffers& m_buffers;

    std::int32_t m_imageSize = 0;
    bool m_receiveEnabled = false;
    int m_receiveMode = Ignore;
    std::int32_t m_readBackCount = 0;
    std::size_t m_passedOver = 0;

    Phase m_phase = Phase::Idle;
    const ReportChannel* m_channel = nullptr;
    Report m_inputReport{};
    // The identity reply as the synchronous read took it; the data handler
    // takes the same report, and only that one, as the new identity.
    std::optional<Chunk> m_identityReply;
    // The data handler may get the reply while the synchronous read still
    // waits for its own copy: the two channels' readers run apart, and events
    // run inside that wait. What it got before the reply was known is kept,
    // so the reply is not mistaken for a stale report and lost.
    std::deque<Chunk> m_beforeIdentityReply;
    // The last reports the data handler ignored during the write.
    static constexpr std::size_t IgnoredKept = 16;
    std::deque<Chunk> m_ignoredWhileWriting;
    Waker m_ignoredReport;
    // On the sender's pacer, as every wait of the procedure is.
    std::unique_ptr<Pacer::Alarm> m_readBackAlarm;
    std::unique_ptr<Pacer::Alarm> m_identityAlarm;
};

} // namespace qxt
