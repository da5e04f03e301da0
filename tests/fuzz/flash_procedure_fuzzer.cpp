// The flash procedure against the simulated controller, on a virtual clock:
// identities of file and controller, forced or not; images of every size a
// load takes, and beyond; a controller whose identity could not be read; a
// file replaced since its load; dumps that fail; unasked reports of another
// report ID or length among the replies; a faulty wire (replies dropped,
// corrupted or no longer sent, the controller leaving after a report or at
// any moment); slow replies, the two channels' readers in either order,
// messages that stay open while reports come in, the window closing, and a
// second flash once the faults are over.
//
// What must hold, whatever happens:
// - The pre-check as the compatibility rule defines it, judged on the bytes
//   being written: nothing is written to a controller whose identity was not
//   read, forced or not; a file that ends before the identity's six bytes
//   (0x1700 + 6 bytes) has no identity and fits nothing unless forced. A
//   refused flash sends nothing and says only its refusal; it leaves a load
//   the window keeps as it was, and says whether the loaded file changed.
// - Verified ("写入完成" in the window) only when the controller holds the
//   file and the dump holds 256 zero bytes, then the data of the first
//   replies to the read-back command. Only replies (exactly 49 bytes, report
//   ID 1) count, so an unasked report never lands in the dump. The dump
//   replaces its own file and never the firmware's; one not written is told.
// - On a healthy wire (no fault armed; unasked reports, slow replies, a
//   failing dump and long messages allowed) a flash that passes the
//   pre-check is verified and ends flashed, with the controller's new
//   identity. An unasked report never makes it fail, nor takes an
//   identity's place, and every one is counted. So does a second flash
//   after a failed one, unless the first left the controller waiting for
//   data or a reply on its way.
// - No data report before the acknowledgement, nor sooner than 50 ms after
//   the write command.
// - Every flash ends; one that started is told in order (phases, the dump
//   not written, verified, the version read) and ends once, never as a
//   refusal, verified exactly when its outcome says so; after the window
//   closes the procedure neither says nor sends anything.
//   The simulated controller sees no protocol violation.
//
// Input: a fixed header (see Scenario::decode), then bytes tiled over the
// image. Nothing waits in real time, so a run takes well under a millisecond
// for most images; the executions per second are printed at exit.
#include "FuzzCheck.h"
#include "SimulatedWire.h"
#include "VirtualClockPacer.h"

#include "common/SystemError.h"
#include "image/ImageBuffers.h"
#include "image/ImageLoad.h"
#include "protocol/CommandSender.h"
#include "protocol/FlashProcedure.h"
#include "support/RecordingObserver.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

using namespace qxt;
using namespace std::chrono_literals;
using qxt::test::RecordingObserver;
using qxt::test::SimulatedWire;
using qxt::test::VirtualClockPacer;
using Clock = qxt::Pacer::Clock;

namespace {

// The layout, written out from its definition rather than taken from the
// code under test, so that the oracle does not share its mistakes.
constexpr std::uint32_t kFlashAddress = 0x100;
constexpr std::size_t kIdentityOffset = 0x1700;
// The identity is read from the block's first six bytes; a file that holds
// them has one, whether or not it reaches the end of the 32-byte block.
constexpr qint64 kIdentityEnd = kIdentityOffset + 6;
constexpr qint64 kMaxLoad = 65536;
constexpr qint64 kMaxFlash = 65280;
constexpr std::size_t kChunk = 32;

// Reads the input front to back; past its end every byte is zero.
class InputBytes
{
public:
    InputBytes(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    std::uint8_t byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    std::uint16_t word()
    {
        const std::uint16_t high = byte();
        return static_cast<std::uint16_t>(high << 8 | byte());
    }
    std::span<const std::uint8_t> rest() const
    {
        return m_at < m_size ? std::span(m_data + m_at, m_size - m_at)
                             : std::span<const std::uint8_t>();
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

template <typename T, std::size_t N> T pickFrom(const std::array<T, N>& table, std::uint8_t value)
{
    return table[value % N];
}

enum class LastLoad
{
    None,        // the host keeps no copy (the command line)
    ThisFile,    // these bytes were loaded from this path (the window after a load)
    EarlierFile, // a fitting file was loaded from this path, since replaced
    OtherPath,   // these bytes, but loaded from another path
};

enum class Action
{
    None,
    CloseWindow, // user input: only where a wait lets clicks in
    Unplug,      // the controller leaves, at a moment no report count reaches
};

struct Scenario
{
    sim::SimulatedIdentity controller;
    QByteArray file; // empty when tooLong
    qint64 fileSize = 0;
    bool tooLong = false;
    bool force = false;
    bool pathGiven = true;
    bool firmwareUnreadable = false;
    bool identityUnread = false;
    bool dumpFails = false;
    LastLoad lastLoad = LastLoad::None;
    sim::ReplyTiming timing;
    sim::Misbehaviour misbehaviour;
    std::chrono::microseconds unaskedInterval{0};
    std::vector<std::uint8_t> unasked;
    // When they come: during the connection's identity read or not, and
    // from a moment after the press, for a while.
    bool unaskedAtConnection = false;
    std::chrono::milliseconds unaskedFrom{0};
    std::chrono::milliseconds unaskedFor{0};
    std::chrono::microseconds handlerLag{0};
    bool handlerFirst = false;
    std::chrono::milliseconds messageOpenFor{0};
    std::chrono::milliseconds dumpMessageOpenFor{0};
    Action action = Action::None;
    std::chrono::milliseconds actionAt{0};
    std::chrono::milliseconds unplugNoticeAfter{0};
    // Flash again once the first has ended, the faults over: as the user
    // does after "校验失败，请重新刷机", some time later. (Pressed the moment
    // the new version is shown, surplus replies to its read may still be on
    // their way and be taken for the acknowledgement; no hand is that fast.)
    bool again = false;
    std::chrono::milliseconds againAfter{0};

    std::size_t chunks() const { return std::size_t(fileSize + 31) / kChunk; }
    bool faultArmed() const
    {
        const sim::Misbehaviour& m = misbehaviour;
        return m.stopAnsweringAfter || m.unplugAfter || m.dropReadReply || m.corruptReadReply ||
               action != Action::None;
    }
    // A wire on which every flash that may start must succeed: no fault, and
    // every wait well within its limit. Reports beyond those asked for are
    // told from the next reply only while they come closer together than
    // the quiet gap; unasked reports every millisecond fill the link, so
    // that the new version's reply comes only after seconds of them.
    bool healthy() const
    {
        return !faultArmed() &&
               (misbehaviour.extraReportsAfterRead == 0 || timing.interval <= 5ms) &&
               unaskedFitsTheLink();
    }
    // The second flash has no faults armed, but whatever the first left.
    bool healthyAgain() const { return action == Action::None && unaskedFitsTheLink(); }
    bool unaskedFitsTheLink() const
    {
        return unaskedInterval.count() == 0 || unaskedInterval >= 2ms;
    }

    static Scenario decode(InputBytes& in);
};

// The file's identity block, relative to the controller's; `bytes` are
// seven bytes of the input, whatever the mode, so that the fields after them
// stay in place.
std::array<std::uint8_t, 6> fileIdentityBlock(const sim::SimulatedIdentity& controller,
                                              std::uint8_t mode,
                                              const std::array<std::uint8_t, 7>& bytes)
{
    std::array<std::uint8_t, 6> block{
        std::uint8_t(controller.vendorId >> 8),  std::uint8_t(controller.vendorId),
        std::uint8_t(controller.productId >> 8), std::uint8_t(controller.productId),
        std::uint8_t(controller.version >> 8),   std::uint8_t(controller.version)};
    const std::uint8_t mask = std::uint8_t(bytes[0] | 1);
    switch (mode % 8) {
    case 2: // another vendor
        block[bytes[1] % 2] ^= mask;
        break;
    case 3: // another product
        block[2 + bytes[1] % 2] ^= mask;
        break;
    case 4: // other hardware, same vendor and product
        block[4] ^= std::uint8_t((mask & 0x0F ? mask : 1) << 4);
        break;
    case 5: // another version of the same hardware: fits
        block[4] ^= mask & 0x0F;
        block[5] ^= bytes[1];
        break;
    case 6:
    case 7: // anything
        std::copy(bytes.begin() + 1, bytes.end(), block.begin());
        break;
    default: // the same
        break;
    }
    return block;
}

// Large images are the rarest: a whole one takes some milliseconds.
qint64 decodeSize(std::uint8_t kind, std::uint16_t value)
{
    switch (kind % 16) {
    case 0:
    case 1:
    case 2:
    case 3: // tiny, empty included
        return value % 97;
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9: // around the identity block's end
        return qint64(kIdentityOffset) - 0x30 + value % 0x60;
    case 10:
    case 11:
    case 12:
    case 13: // up to 16 KiB
        return value % 0x4000;
    case 14: // any size a flash takes
        return value % (kMaxFlash + 1);
    default: // around the largest flash, the largest load and one byte beyond
        return kMaxLoad + 1 - value % 320;
    }
}

Scenario Scenario::decode(InputBytes& in)
{
    Scenario s;
    s.controller.vendorId = in.word();
    s.controller.productId = in.word();
    s.controller.version = in.word();
    const std::uint8_t identityMode = in.byte();
    std::array<std::uint8_t, 7> identityBytes{};
    for (std::uint8_t& byte : identityBytes)
        byte = in.byte();
    const std::array<std::uint8_t, 6> block =
        fileIdentityBlock(s.controller, identityMode, identityBytes);

    const std::uint8_t sizeKind = in.byte();
    s.fileSize = decodeSize(sizeKind, in.word());
    s.tooLong = s.fileSize > kMaxLoad;

    const std::uint8_t flags = in.byte();
    s.force = flags & 0x01;
    s.identityUnread = flags & 0x02;
    s.dumpFails = flags & 0x04;
    s.handlerFirst = flags & 0x08;
    s.lastLoad = LastLoad((flags >> 4) & 3);
    const std::uint8_t rare = in.byte();
    if (flags >> 6 == 1)
        s.pathGiven = (rare & 7) != 0;
    else if (flags >> 6 == 2)
        s.firmwareUnreadable = (rare & 7) == 0;
    s.again = rare & 0x80;
    static constexpr std::array<std::chrono::milliseconds, 4> reactions{300ms, 300ms, 1000ms,
                                                                        4000ms};
    s.againAfter = pickFrom(reactions, (rare >> 5) & 3);

    const std::uint8_t timing = in.byte();
    static constexpr std::array<std::chrono::microseconds, 8> firstDelays{0us, 0us,  100us, 1ms,
                                                                          3ms, 10ms, 50ms,  200ms};
    static constexpr std::array<std::chrono::microseconds, 8> intervals{0us, 0us, 100us, 1ms,
                                                                        2ms, 5ms, 19ms,  30ms};
    static constexpr std::array<std::chrono::microseconds, 4> extraDelays{0us, 0us, 25ms, 600ms};
    s.timing.firstReplyDelay = pickFrom(firstDelays, timing & 7);
    s.timing.interval = pickFrom(intervals, (timing >> 3) & 7);
    s.misbehaviour.extraDelay = pickFrom(extraDelays, timing >> 6);

    // Each unasked report is an event of its own: a dense stream through a
    // whole flash of 100 s would cost a tenth of a second. Streams last ten
    // seconds at most, placed anywhere in the flash.
    const std::uint8_t unasked = in.byte();
    static constexpr std::array<std::chrono::microseconds, 8> unaskedIntervals{
        0us, 0us, 0us, 1ms, 2ms, 4ms, 16ms, 100ms};
    s.unaskedInterval = pickFrom(unaskedIntervals, unasked & 7);
    s.unaskedAtConnection = unasked & 0x08;
    static constexpr std::array<std::chrono::milliseconds, 4> unaskedLengths{50ms, 400ms, 3000ms,
                                                                             10000ms};
    s.unaskedFor = pickFrom(unaskedLengths, (unasked >> 4) & 3);
    const std::uint8_t reportId = in.byte();
    std::size_t length = 1 + in.byte() % SimulatedWire::MaxReportSize;
    const std::uint16_t unaskedFrom = in.word();
    s.unaskedFrom = std::chrono::milliseconds(unaskedFrom & 0x8000 ? (unaskedFrom & 0x7FFF) * 2
                                                                   : unaskedFrom % 2000);
    if (reportId == 1 && length == 49)
        length = 48 + (unasked >> 7) * 2; // that would be a reply: one byte short or long
    s.unasked.resize(length);
    for (std::size_t i = 0; i < length; ++i)
        s.unasked[i] = std::uint8_t(0xA5 + 13 * i + (unasked >> 3));
    s.unasked[0] = reportId;

    static constexpr std::array<std::chrono::microseconds, 4> lags{0us, 200us, 1ms, 5ms};
    const std::uint8_t lagAndBoxes = in.byte();
    s.handlerLag = pickFrom(lags, lagAndBoxes & 3);
    // Longer than any time limit, shorter than would fill the clock with
    // unasked reports.
    static constexpr std::array<std::chrono::milliseconds, 8> openFor{0ms,  0ms,   0ms,    1ms,
                                                                      30ms, 500ms, 2500ms, 5000ms};
    s.messageOpenFor = pickFrom(openFor, (lagAndBoxes >> 2) & 7);
    s.dumpMessageOpenFor = pickFrom(openFor, lagAndBoxes >> 5);

    // Faults count from when they are armed, after the connection's identity
    // read: reports received, or read replies, up to the last of the flash.
    const std::uint8_t faults = in.byte();
    const std::size_t reports = std::size_t(s.fileSize + 31) / kChunk + 4;
    const std::uint16_t stopAt = in.word();
    const std::uint16_t unplugAt = in.word();
    const std::uint16_t dropAt = in.word();
    const std::uint16_t corruptAt = in.word();
    const std::uint8_t corruptByte = in.byte();
    const std::uint8_t corruptMask = in.byte();
    if (faults & 0x01)
        s.misbehaviour.stopAnsweringAfter = stopAt % reports;
    if (faults & 0x02)
        s.misbehaviour.unplugAfter = unplugAt % reports;
    if (faults & 0x04)
        s.misbehaviour.dropReadReply = dropAt % reports;
    if (faults & 0x08)
        s.misbehaviour.corruptReadReply = sim::ReplyCorruption{
            corruptAt % reports, corruptByte % 49u, std::uint8_t(corruptMask | 1)};
    s.misbehaviour.extraReportsAfterRead = (faults >> 4) & 3;

    const std::uint8_t action = in.byte();
    const std::uint16_t actionAt = in.word();
    switch (action % 4) {
    case 2:
        s.action = Action::CloseWindow;
        break;
    case 3:
        s.action = Action::Unplug;
        break;
    default:
        break;
    }
    // Most flashes of a few reports end within a second; the whole write of
    // a full image takes 41 s.
    s.actionAt = std::chrono::milliseconds(action & 0x80 ? actionAt * 2 / 3 : actionAt % 2000);
    static constexpr std::array<std::chrono::milliseconds, 4> notices{0ms, 1ms, 10ms, 100ms};
    s.unplugNoticeAfter = pickFrom(notices, (action >> 2) & 3);

    // The image: the rest of the input over and over (or a pattern), with the
    // identity block as far as the file reaches.
    if (!s.tooLong) {
        s.file.resize(qsizetype(s.fileSize));
        char* const bytes = s.file.data();
        const std::span<const std::uint8_t> tile = in.rest();
        for (std::size_t i = 0; i < std::size_t(s.fileSize); ++i)
            bytes[i] =
                char(tile.empty() ? std::uint8_t(i * 7 + identityMode) : tile[i % tile.size()]);
        for (std::size_t i = 0; i < block.size() && kIdentityOffset + i < std::size_t(s.fileSize);
             ++i)
            bytes[kIdentityOffset + i] = char(block[i]);
    }
    return s;
}

DeviceIdentity identityOf(std::span<const std::uint8_t> block)
{
    DeviceIdentity identity;
    identity.VendorID = block[0] << 8 | block[1];
    identity.ProductID = block[2] << 8 | block[3];
    identity.Version = block[4] << 8 | block[5];
    identity.HardwareRevision = block[4] & 0xF0;
    return identity;
}

// The refusal the rule gives for these inputs, nullopt for a flash.
std::optional<FlashRefusal> expectedRefusal(const Scenario& s,
                                            const std::optional<DeviceIdentity>& device)
{
    if (!s.pathGiven)
        return FlashRefusal::PleaseLoadFile;
    if (!device)
        return FlashRefusal::NoCorrectDevice;
    if (s.tooLong)
        return FlashRefusal::FileTooLarge;
    if (!s.force) {
        if (s.fileSize < kIdentityEnd)
            return FlashRefusal::FileDoesNotMatchController;
        const DeviceIdentity file = identityOf(std::span(
            reinterpret_cast<const std::uint8_t*>(s.file.constData()) + kIdentityOffset, 6));
        if (file.VendorID != device->VendorID || file.ProductID != device->ProductID)
            return FlashRefusal::FileDoesNotMatchController;
        if (file.HardwareRevision != device->HardwareRevision)
            return FlashRefusal::FileDoesNotMatchHardware;
    }
    if (s.fileSize > kMaxFlash)
        return FlashRefusal::FileTooLarge;
    if (s.fileSize == 0)
        return FlashRefusal::FileEmpty;
    return std::nullopt;
}

bool isCommand(const Report& report, std::uint8_t command, std::uint16_t address)
{
    return report[0] == 1 && report[1] == 0x33 && report[2] == 0xCC && report[3] == 0x55 &&
           report[4] == command && (report[5] << 8 | report[6]) == address;
}

// The window around the procedure, as far as the procedure sees it: the
// connection's state, what the last load took, and its message boxes, modal:
// events (reports, time limits) run while one is open. The files stay in
// memory, so that a run never waits for the disk.
class Host final : public RecordingObserver
{
public:
    Host(const Scenario& scenario, VirtualClockPacer& pacer) : m_scenario(scenario), m_pacer(pacer)
    {
    }

    const QString path = QStringLiteral("firmware.bin");
    const QString dumpPath = FlashProcedure::DumpFileName;
    bool connected = true;
    bool closed = false;
    std::optional<DeviceIdentity> deviceIdentity;
    std::optional<FileIdentity> fileIdentity;
    std::optional<LoadedFile> lastLoad;

    // What one press of the button told the window, besides the trace and
    // the outcomes it records.
    struct Told
    {
        std::optional<QByteArray> dump;
        std::vector<QString> replaced; // the paths the dump was to replace
        bool firmwareRead = false;
        bool afterClose = false;
        std::optional<FlashPhase> phase;
        bool progressOutsideItsPhase = false;
        // What the window had loaded when its button was pressed.
        std::optional<LoadedFile> lastLoad;
    };
    Told told;

    void pressed()
    {
        told = Told{};
        told.lastLoad = lastLoad;
        trace.clear();
        outcomes.clear();
        loads.clear();
        progressCalls = 0;
    }

    // What the window holds when its button is pressed.
    FlashRequest request() const
    {
        FlashRequest request;
        request.firmwarePath = m_scenario.pathGiven ? path : QString();
        request.force = m_scenario.force;
        request.deviceConnected = connected;
        request.deviceIdentity = deviceIdentity;
        request.fileIdentity = fileIdentity;
        request.lastLoad = lastLoad;
        request.dumpPath = dumpPath;
        return request;
    }

    FlashFiles files()
    {
        FlashFiles files;
        files.replaceOnWorker = false; // the clock is the pacer's alone
        files.read = [this](const QString&) {
            told.firmwareRead = true;
            if (m_scenario.firmwareUnreadable)
                throw SystemError(QStringLiteral("Cannot open file firmware.bin."));
            if (m_scenario.tooLong)
                return FlashFile{{}, m_scenario.fileSize, true};
            return FlashFile{m_scenario.file, m_scenario.fileSize, false};
        };
        files.replace = [this](const QString& replacedPath, QByteArrayView bytes, QString* reason) {
            note();
            told.replaced.push_back(replacedPath);
            if (m_scenario.dumpFails) {
                if (reason)
                    *reason = QStringLiteral("No space left on device");
                return false;
            }
            told.dump = bytes.toByteArray();
            return true;
        };
        return files;
    }

    // The window takes other bytes than those last loaded as its load
    // button would, so the next press finds them loaded.
    void loaded(const QString& loadedPath, const QByteArray& bytes, const ImageLoad& load) override
    {
        note();
        lastLoad = LoadedFile{loadedPath, bytes};
        fileIdentity = load.identity;
        RecordingObserver::loaded(loadedPath, bytes, load);
    }
    void imageSized(qint64 bytes) override
    {
        note();
        RecordingObserver::imageSized(bytes);
    }
    void phaseStarted(FlashPhase phase, qint64 total) override
    {
        note();
        told.phase = phase;
        RecordingObserver::phaseStarted(phase, total);
    }
    // A closing window's progress bar may still move; nobody sees it.
    void progressed(FlashPhase phase, qint64 done, qint64 total) override
    {
        if (phase != told.phase)
            told.progressOutsideItsPhase = true;
        RecordingObserver::progressed(phase, done, total);
    }
    void verified() override
    {
        note();
        RecordingObserver::verified();
        modal(m_scenario.messageOpenFor);
    }
    void dumpNotWritten(const DumpResult& dump) override
    {
        note();
        RecordingObserver::dumpNotWritten(dump);
        modal(m_scenario.dumpMessageOpenFor);
    }
    // The new identity is the connection's from now on; a refusal or a
    // failure is shown in a box, as the window does.
    void finished(const FlashOutcome& outcome) override
    {
        note();
        if (outcome.newIdentity)
            deviceIdentity = *outcome.newIdentity;
        RecordingObserver::finished(outcome);
        if (outcome.kind != FlashOutcome::Kind::Flashed &&
            outcome.kind != FlashOutcome::Kind::VersionUnread)
            modal(m_scenario.messageOpenFor);
    }

private:
    void note()
    {
        if (closed)
            told.afterClose = true;
    }
    // A message box: events run inside it, clicks elsewhere wait.
    void modal(std::chrono::milliseconds openFor)
    {
        m_pacer.run([] { return false; }, openFor, false);
    }

    const Scenario& m_scenario;
    VirtualClockPacer& m_pacer;
};

// A fitting file of the controller's, loaded from the path before the file
// there was replaced.
QByteArray earlierFile(const sim::SimulatedIdentity& controller)
{
    QByteArray bytes(0x2000, '\0');
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(0x3C ^ i);
    const char block[] = {char(controller.vendorId >> 8),  char(controller.vendorId),
                          char(controller.productId >> 8), char(controller.productId),
                          char(controller.version >> 8),   char(controller.version)};
    std::copy(std::begin(block), std::end(block), bytes.begin() + qsizetype(kIdentityOffset));
    return bytes;
}

// Figures for the end of the run.
struct Tally
{
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::size_t runs = 0;
    std::size_t written = 0;
    std::size_t refused = 0;
    std::size_t failed = 0;
    std::size_t versionShown = 0;
    std::size_t closed = 0;
    std::size_t unreadable = 0;
};
Tally* tally = nullptr;

void printTally()
{
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - tally->start).count();
    std::fprintf(stderr,
                 "flash_procedure_fuzzer: %zu flashes in %.1f s, %.0f executions a second "
                 "(target: at least 1000); %zu written (%zu with the new version shown), "
                 "%zu refused, %zu failed, %zu closed, %zu unreadable\n",
                 tally->runs, seconds, seconds > 0 ? double(tally->runs) / seconds : 0.0,
                 tally->written, tally->versionShown, tally->refused, tally->failed, tally->closed,
                 tally->unreadable);
}

bool verbose = false;

DeviceIdentity identityIn(const sim::SimulatedController& controller)
{
    return identityOf(controller.memory().subspan(sim::SimulatedController::kIdentityAddress, 6));
}

std::size_t timesTold(const RecordingObserver& observer, std::string_view word)
{
    return std::size_t(std::count(observer.trace.begin(), observer.trace.end(), word));
}

// The order an observer is told things in, each once: the phases, the dump
// not written, the verification, the version read, and the outcome last.
bool inTheObserversOrder(const std::vector<std::string>& trace)
{
    static constexpr std::array<std::string_view, 5> order{"write", "read back", "dump not written",
                                                           "verified", "read version"};
    auto next = order.begin();
    for (std::size_t i = 0; i < trace.size(); ++i) {
        const auto at = std::find(next, order.end(), trace[i]);
        if (at == order.end())
            return i + 1 == trace.size() &&
                   std::find(order.begin(), order.end(), trace[i]) == order.end();
        next = at + 1;
    }
    return true;
}

// Flashes as the window runs them: the connection, what was loaded before,
// a press of the button, the event loop until the flash is over, what must
// hold, and maybe a second press once the faults are over.
class FlashRun
{
public:
    explicit FlashRun(const Scenario& scenario)
        : s(scenario), m_wire(m_pacer, s.controller), m_host(s, m_pacer),
          m_sender(m_pacer,
                   [this]() -> ReportChannel* { return m_host.connected ? &m_wire : nullptr; }),
          m_flash(m_host, m_sender, m_buffers, m_host.files()),
          m_controllerIdentity(identityIn(m_wire.controller()))
    {
        m_wire.controller().setReplyTiming(s.timing);
        m_wire.setDataHandler(
            [this](std::uint8_t reportId, std::span<const std::uint8_t> report) {
                if (!m_host.connected)
                    return; // released: its reader has stopped
                if (m_flash.isRunning() && !(reportId == 1 && report.size() == 48))
                    ++m_seen.noRepliesWhileRunning;
                m_flash.inputReport(&m_wire, reportId, report);
            },
            s.handlerLag, s.handlerFirst);
        m_wire.onUnplug = [this] {
            m_pacer.schedule(m_pacer.now() + s.unplugNoticeAfter, [this] { unplugNotice(); });
        };
        watchTheWire();
    }

    void connect();
    void loadEarlier();
    // Returns whether a flash started.
    bool press(bool healthy);
    bool mayPressAgain() const;
    void waitForTheUser()
    {
        m_pacer.run([] { return false; }, s.againAfter, true);
    }
    void faultsOver()
    {
        m_wire.controller().setMisbehaviour({.extraDelay = s.misbehaviour.extraDelay});
    }
    // What the first flash may leave that no flash can tell from its own:
    // a controller waiting for data takes the next command for data, and a
    // reply still on its way is taken for the next acknowledgement.
    bool leftovers() const
    {
        return m_wire.controller().pendingDataReports() > 0 || m_wire.repliesOnTheirWay();
    }

private:
    // What the wire saw during one press.
    struct Seen
    {
        std::size_t written = 0;
        std::optional<Report> firstWritten;
        std::optional<Clock::time_point> writeCommandAt;
        std::optional<Clock::time_point> acknowledgedAt; // the first reply after it
        std::optional<Clock::time_point> firstDataAt;
        bool readBackAsked = false;
        QByteArray cameBack;
        std::size_t noRepliesWhileRunning = 0;
        std::optional<std::size_t> writtenBeforeClose;
        bool threw = false;
    };

    void unplugNotice()
    {
        if (!m_host.connected)
            return;
        m_host.connected = false;
        m_host.deviceIdentity.reset();
        if (m_flash.isRunning())
            m_flash.deviceLost();
    }
    void watchTheWire();
    void scheduleWhatHappensMeanwhile();
    void check(const std::optional<FlashRefusal>& refusal, bool healthy);
    bool checkRefusal(const std::optional<FlashRefusal>& refusal);
    void checkFlash(bool healthy);
    void checkDump(const std::optional<FlashOutcome>& outcome, bool completed);
    void printVerbose(const std::optional<FlashRefusal>& refusal, bool healthy) const;

    const Scenario& s;
    VirtualClockPacer m_pacer;
    SimulatedWire m_wire;
    ImageBuffers m_buffers;
    Host m_host;
    CommandSender m_sender;
    FlashProcedure m_flash;
    const DeviceIdentity m_controllerIdentity;
    Seen m_seen;
    int m_presses = 0;
};

// The connection's identity read, passing over what is no reply.
void FlashRun::connect()
{
    if (s.unaskedInterval.count() > 0 && s.unaskedAtConnection)
        m_wire.setUnaskedReports(s.unaskedInterval, s.unasked);
    if (s.identityUnread)
        m_wire.controller().setMisbehaviour({.stopAnsweringAfter = 0});
    m_wire.discardQueuedReports();
    Report reply{};
    if (m_sender.ReadData2(IdentityAddress, kIdentityBlockSize, reply) == SendOutcome::Done)
        m_host.deviceIdentity = decodeIdentityBlock(inputData(reply));
    if (s.identityUnread)
        FUZZ_CHECK(!m_host.deviceIdentity); // only unasked reports came, if any: no identity
    else
        FUZZ_CHECK(m_host.deviceIdentity == m_controllerIdentity);
    m_wire.controller().setMisbehaviour(s.misbehaviour);
    m_wire.stopUnaskedReports();
}

void FlashRun::loadEarlier()
{
    switch (s.lastLoad) {
    case LastLoad::None:
        break;
    case LastLoad::ThisFile:
    case LastLoad::OtherPath:
        if (!s.tooLong) {
            const ImageLoad load = loadImage(m_buffers.ImageBuffer, s.file);
            m_host.lastLoad =
                LoadedFile{s.lastLoad == LastLoad::ThisFile ? m_host.path
                                                            : QStringLiteral("other/firmware.bin"),
                           s.file};
            m_host.fileIdentity = load.identity;
        }
        break;
    case LastLoad::EarlierFile: {
        const QByteArray earlier = earlierFile(s.controller);
        m_host.fileIdentity = loadImage(m_buffers.ImageBuffer, earlier).identity;
        m_host.lastLoad = LoadedFile{m_host.path, earlier};
        break;
    }
    }
}

// What reaches the controller, and the data of the replies that come back
// after the read-back command, in the order the link carries them.
void FlashRun::watchTheWire()
{
    m_wire.onWritten = [this](const Report& report) {
        ++m_seen.written;
        if (!m_seen.firstWritten) {
            m_seen.firstWritten = report;
            m_seen.writeCommandAt = m_pacer.now();
        } else if (!m_seen.firstDataAt) {
            m_seen.firstDataAt = m_pacer.now();
        }
        if (isCommand(report, 3, kFlashAddress))
            m_seen.readBackAsked = true;
    };
    m_wire.onCarried = [this](const SimulatedWire::InputReport& input) {
        const bool reply = input.size == 49 && input.bytes[0] == 1;
        if (reply && m_seen.writeCommandAt && !m_seen.acknowledgedAt)
            m_seen.acknowledgedAt = m_pacer.now();
        if (reply && m_seen.readBackAsked &&
            m_seen.cameBack.size() < qsizetype(s.chunks() * kChunk))
            m_seen.cameBack.append(reinterpret_cast<const char*>(input.bytes.data()) + 1, kChunk);
    };
}

// Relative to the first press.
void FlashRun::scheduleWhatHappensMeanwhile()
{
    const auto pressedAt = m_pacer.now();
    if (s.action == Action::CloseWindow) {
        m_pacer.scheduleUserInput(pressedAt + s.actionAt, [this] {
            m_seen.writtenBeforeClose = m_seen.written;
            m_flash.abandon();
            m_host.closed = true;
            m_host.connected = false; // the window's devices are released
        });
    } else if (s.action == Action::Unplug) {
        m_pacer.schedule(pressedAt + s.actionAt, [this] { m_wire.unplug(); });
    }
    if (s.unaskedInterval.count() > 0) {
        m_pacer.schedule(pressedAt + s.unaskedFrom,
                         [this] { m_wire.setUnaskedReports(s.unaskedInterval, s.unasked); });
        m_pacer.schedule(pressedAt + s.unaskedFrom + s.unaskedFor,
                         [this] { m_wire.stopUnaskedReports(); });
    }
}

bool FlashRun::press(bool healthy)
{
    if (m_presses++ == 0)
        scheduleWhatHappensMeanwhile();
    m_seen = Seen{};
    m_seen.cameBack.reserve(qsizetype(s.chunks() * kChunk));
    m_host.pressed();
    // The rule, by hand, for what the host holds now (a flash that read
    // the new version changed the controller's identity).
    const std::optional<FlashRefusal> refusal = expectedRefusal(s, m_host.deviceIdentity);
    try {
        m_flash.start(m_host.request());
    } catch (const SystemError&) {
        m_seen.threw = true; // the window's guard shows it
    }
    // The window's event loop, until the flash is over: a full write takes
    // 41 s, a slow read-back a minute, messages stay open for seconds.
    FUZZ_CHECK(m_pacer.run([this] { return !m_flash.isRunning(); }, 10min, true));
    check(refusal, healthy);
    return timesTold(m_host, "write") > 0;
}

bool FlashRun::mayPressAgain() const
{
    return s.again && !m_host.closed && m_host.connected && m_wire.isPlugged();
}

void FlashRun::check(const std::optional<FlashRefusal>& refusal, bool healthy)
{
    if (verbose)
        printVerbose(refusal, healthy);
    FUZZ_CHECK(!m_flash.isRunning());
    FUZZ_CHECK(m_wire.controller().violations().empty());
    if (checkRefusal(refusal))
        return;
    checkFlash(healthy);
}

// True when the flash was not to start; then nothing may have been sent.
bool FlashRun::checkRefusal(const std::optional<FlashRefusal>& refusal)
{
    const Host::Told& told = m_host.told;
    // The file is read once the path and the connection have passed; one
    // that cannot be read is thrown to the window's guard.
    const bool refusedBeforeReading =
        refusal == FlashRefusal::PleaseLoadFile || refusal == FlashRefusal::NoCorrectDevice;
    if (!refusedBeforeReading && !s.firmwareUnreadable && !refusal)
        return false;
    if (refusedBeforeReading || !s.firmwareUnreadable) {
        ++tally->refused;
        FUZZ_CHECK(m_host.trace == std::vector<std::string>{"refused"});
        FUZZ_CHECK(m_host.outcomes.size() == 1 &&
                   m_host.outcomes[0].kind == FlashOutcome::Kind::Refused &&
                   m_host.outcomes[0].refusal == refusal);
        FUZZ_CHECK(!m_seen.threw);
        FUZZ_CHECK(!refusedBeforeReading || !told.firmwareRead);
        // A window that keeps its load sees none of bytes that were refused,
        // and hears whether they were the loaded file's, changed since.
        const bool changedSinceLoad = !refusedBeforeReading && told.lastLoad &&
                                      told.lastLoad->path == m_host.path &&
                                      (s.tooLong || told.lastLoad->bytes != s.file);
        FUZZ_CHECK(!told.lastLoad || m_host.loads.empty());
        FUZZ_CHECK(m_host.outcomes[0].changedSinceLoad == changedSinceLoad);
    } else {
        ++tally->unreadable;
        FUZZ_CHECK(m_seen.threw);
        FUZZ_CHECK(m_host.trace.empty());
    }
    FUZZ_CHECK(m_seen.written == 0);
    FUZZ_CHECK(told.replaced.empty());
    return true;
}

void FlashRun::checkFlash(bool healthy)
{
    const Host::Told& told = m_host.told;
    const Seen& seen = m_seen;
    const std::optional<FlashOutcome> outcome = m_host.outcome();
    // The write command for the whole file comes first.
    FUZZ_CHECK(!seen.threw);
    FUZZ_CHECK(timesTold(m_host, "write") == 1);
    FUZZ_CHECK(seen.firstWritten && isCommand(*seen.firstWritten, 2, kFlashAddress) &&
               ((*seen.firstWritten)[7] << 8 | (*seen.firstWritten)[8]) ==
                   int(s.fileSize & 0xFFFF));
    // Data only once the controller has acknowledged, and no sooner than
    // 50 ms after the command; an unasked report is no acknowledgement.
    FUZZ_CHECK(!seen.firstDataAt ||
               (seen.acknowledgedAt && *seen.firstDataAt >= *seen.acknowledgedAt &&
                *seen.firstDataAt - *seen.writeCommandAt >= 50ms));
    FUZZ_CHECK(inTheObserversOrder(m_host.trace));
    FUZZ_CHECK(!told.progressOutsideItsPhase);
    // Every report that was no reply is counted, on either channel.
    FUZZ_CHECK(m_flash.passedOver() >= seen.noRepliesWhileRunning);
    if (m_host.closed) {
        ++tally->closed;
        FUZZ_CHECK(!told.afterClose);
        FUZZ_CHECK(seen.written == seen.writtenBeforeClose);
        FUZZ_CHECK(m_host.outcomes.size() <= 1);
    } else {
        // A flash that started ends once, never as a refusal.
        FUZZ_CHECK(m_host.outcomes.size() == 1);
        FUZZ_CHECK(outcome->kind != FlashOutcome::Kind::Refused);
    }

    const bool completed = timesTold(m_host, "verified") == 1;
    // Told verified exactly when the outcome is one of a verified write.
    FUZZ_CHECK(!outcome || outcome->kind == FlashOutcome::Kind::Refused ||
               outcome->verified() == completed);
    checkDump(outcome, completed);
    if (completed) {
        ++tally->written;
        const auto memory =
            m_wire.controller().memory().subspan(kFlashAddress, std::size_t(s.fileSize));
        FUZZ_CHECK(std::equal(memory.begin(), memory.end(),
                              reinterpret_cast<const std::uint8_t*>(s.file.constData())));
        // Verified means the read-back is what was written: a reply corrupted
        // on its way back fails the flash, though the controller holds the file.
        FUZZ_CHECK(seen.cameBack.left(qsizetype(s.fileSize)) == s.file);
        if (outcome && outcome->newIdentity)
            ++tally->versionShown;
    } else {
        ++tally->failed;
    }
    if (healthy) {
        std::vector<std::string> expected{"write", "read back"};
        if (s.dumpFails)
            expected.emplace_back("dump not written");
        expected.insert(expected.end(), {"verified", "read version", "flashed"});
        FUZZ_CHECK(m_host.trace == expected);
        FUZZ_CHECK(outcome->newIdentity == identityIn(m_wire.controller()));
    }
}

// The dump, once the read-back came whole: it replaces its own file, never
// the firmware, and one that was not written is told.
void FlashRun::checkDump(const std::optional<FlashOutcome>& outcome, bool completed)
{
    const Host::Told& told = m_host.told;
    const bool replaced = !told.replaced.empty();
    const bool notWrittenTold = timesTold(m_host, "dump not written") > 0;
    FUZZ_CHECK(told.replaced.size() <= 1);
    FUZZ_CHECK(!replaced || told.replaced[0] == m_host.dumpPath);
    FUZZ_CHECK(!replaced || notWrittenTold == s.dumpFails);
    if (completed) {
        // Dumped before the verdict: 256 zero bytes, then the data of the
        // first replies to the read-back command.
        FUZZ_CHECK(replaced || notWrittenTold);
        if (told.dump) {
            FUZZ_CHECK(told.dump->size() == qsizetype(kFlashAddress + s.chunks() * kChunk));
            FUZZ_CHECK(told.dump->left(kFlashAddress) == QByteArray(kFlashAddress, '\0'));
            FUZZ_CHECK(told.dump->mid(kFlashAddress) == m_seen.cameBack);
        }
    }
    if (!outcome || outcome->kind == FlashOutcome::Kind::Refused)
        return;
    FUZZ_CHECK(outcome->dump.has_value() == (replaced || notWrittenTold));
    if (!outcome->dump)
        return;
    const DumpResult& dump = *outcome->dump;
    FUZZ_CHECK(dump.path == m_host.dumpPath);
    FUZZ_CHECK(dump.written == told.dump.has_value());
    // Only a dump that would take the firmware's place is not tried; the
    // files here are in memory, so whether it would is the disk's to say.
    FUZZ_CHECK(replaced != dump.isTheFirmware);
    FUZZ_CHECK(dump.written || dump.isTheFirmware || !dump.reason.isEmpty());
}

void FlashRun::printVerbose(const std::optional<FlashRefusal>& refusal, bool healthy) const
{
    const std::optional<FlashOutcome> outcome = m_host.outcome();
    const std::optional<DeviceIdentity> shown =
        outcome ? outcome->newIdentity : std::optional<DeviceIdentity>();
    const DeviceIdentity flashed = identityIn(m_wire.controller());
    std::fprintf(stderr,
                 "press %d: size %lld force %d identity unread %d path %d unreadable %d last "
                 "load %d healthy %d: refusal expected %d; told",
                 m_presses, static_cast<long long>(s.fileSize), int(s.force), int(s.identityUnread),
                 int(s.pathGiven), int(s.firmwareUnreadable), int(s.lastLoad), int(healthy),
                 refusal ? int(*refusal) : -1);
    for (const std::string& word : m_host.trace)
        std::fprintf(stderr, " [%s]", word.c_str());
    std::fprintf(stderr, "; refusal %d", outcome && outcome->refusal ? int(*outcome->refusal) : -1);
    std::fprintf(stderr,
                 "; %zu reports written, closed %d; new identity %s %04X %04X %04X of %04X "
                 "%04X %04X\n",
                 m_seen.written, int(m_host.closed), shown ? "read" : "none",
                 shown ? shown->VendorID : 0, shown ? shown->ProductID : 0,
                 shown ? shown->Version : 0, flashed.VendorID, flashed.ProductID, flashed.Version);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    tally = new Tally;
    verbose = std::getenv("QXT_FUZZ_VERBOSE") != nullptr;
    std::atexit(printTally);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    InputBytes in(data, size);
    const Scenario scenario = Scenario::decode(in);
    ++tally->runs;
    FlashRun run(scenario);
    run.connect();
    run.loadEarlier();
    if (!run.press(scenario.healthy()) || !run.mayPressAgain())
        return 0;
    run.faultsOver();
    run.waitForTheUser();
    const bool healthy = scenario.healthyAgain() && !run.leftovers();
    if (run.mayPressAgain())
        run.press(healthy);
    return 0;
}
