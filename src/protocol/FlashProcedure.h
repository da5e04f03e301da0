#pragma once

#include "common/LocalWait.h"
#include "image/Identity.h"
#include "image/ImageBuffers.h"
#include "protocol/CommandSender.h"
#include "protocol/Report.h"
#include "protocol/ReportChannel.h"

#include <QString>
#include <QTimer>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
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

// The window around the procedure: its inputs, and where results are shown.
// Messages are modal; events (and so device reports) run while one is open.
class FlashHost : public ProgressSink
{
public:
    virtual QString firmwarePath() const = 0;
    virtual bool forceUpgrade() const = 0;
    virtual bool deviceConnected() const = 0;
    virtual DeviceIdentity deviceIdentity() const = 0;
    virtual FileIdentity fileIdentity() const = 0;
    // The controller the senders talk to now, or null.
    virtual ReportChannel* currentChannel() const = 0;

    virtual void showMessage(FlashMessage message) = 0;
    virtual void showStatus(FlashStatus status) = 0;
    // The read-back dump could not be written; `path` is where it was meant to go.
    virtual void showDumpNotWritten(const QString& path) = 0;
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

    static constexpr std::uint32_t FlashAddress = 256;
    static constexpr std::chrono::milliseconds ReadBackLimit{3000};
    static constexpr std::chrono::milliseconds IdentityLimit{2000};
    // Silence on the synchronous channel that tells surplus reports are over;
    // a controller sends the replies of one command about 1 ms apart.
    static constexpr std::chrono::milliseconds QuietGap{20};
    static inline const QString DumpFileName = QStringLiteral("test.bin");

    FlashProcedure(FlashHost& host, CommandSender& sender, ImageBuffers& buffers);

    // The flash button. Throws SystemError when the file cannot be read.
    void Button5Click();
    // Every input report of every connected controller: `source` is the
    // controller it came from, `data` the bytes after the report ID.
    void DeviceData(const ReportChannel* source, std::span<const std::uint8_t> data);
    // Reads the identity again; the reply is taken in DeviceData.
    void ShowVer();

    // The flashed controller went away: the flash cannot go on (once the
    // write is verified, only the version read is left undone).
    void deviceLost();
    // The window closes: stop at once, without any further message.
    void abandon();

    bool isRunning() const { return m_phase != Phase::Idle; }
    bool isWriting() const { return m_phase == Phase::Writing; }

    std::int32_t ImageSize() const { return m_imageSize; }
    bool ReceiveEnabled() const { return m_receiveEnabled; }
    int ReceiveMode() const { return m_receiveMode; }
    std::int32_t ReadBackCount() const { return m_readBackCount; }

private:
    enum class Phase
    {
        Idle,
        Writing,
        ReadingBack,
        Reporting,
        ReadingIdentity
    };

    void start(ReportChannel* channel);
    void finish(std::optional<FlashMessage> message);
    // After a verified write nothing is a failure any more: a controller that
    // leaves or falls silent only keeps its new version from being shown.
    void finishWithoutVersion();
    void completeReadBack();
    using Chunk = std::array<std::uint8_t, kChunkSize>;
    // The data handler has had the write's acknowledgement, so every report
    // it gets from now on came after it.
    bool acknowledgementHandled() const;
    // Discards input reports until none has come for QuietGap.
    SendOutcome drainUntilQuiet(ReportChannel& channel);
    bool writeDump();
    bool readBackMatches() const;

    FlashHost& m_host;
    CommandSender& m_sender;
    ImageBuffers& m_buffers;

    std::int32_t m_imageSize = 0;
    bool m_receiveEnabled = false;
    int m_receiveMode = Ignore;
    std::int32_t m_readBackCount = 0;

    Phase m_phase = Phase::Idle;
    const ReportChannel* m_channel = nullptr;
    Report m_inputReport{};
    // The identity reply as the synchronous read took it; the data handler
    // takes the same report, and only that one, as the new identity.
    Chunk m_identityReply{};
    // The last reports the data handler ignored during the write.
    static constexpr std::size_t IgnoredKept = 16;
    std::deque<Chunk> m_ignoredWhileWriting;
    Waker m_ignoredReport;
    QTimer m_readBackTimer;
    QTimer m_identityTimer;
};

} // namespace qxt
