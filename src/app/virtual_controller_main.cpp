// The controller as a real HID device: the kernel's uhid interface makes a
// hidraw node for it, and the device-side core of the simulator answers the
// reports that arrive there. Lets the real tool, hidapi and udev be tried
// without the hardware.

#include "simulator/SimulatedController.h"
#include "simulator/UhidDevice.h"
#include "simulator/WireLog.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSaveFile>

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <optional>

#ifndef QXT_VERSION
// Stands in when the build does not define the version. It must be a string literal, because the
// --version text joins it to its neighbour at compile time.
#define QXT_VERSION "0"
#endif

namespace {

using namespace qxt::sim;
using Clock = std::chrono::steady_clock;

// Status 1 covers more than a failed device: bad options and an unwritten memory file end with it
// too. Harnesses read these numbers, so they must match the help text in parseOptions().
constexpr int kExitClean = 0;
constexpr int kExitSetupFailed = 1;
constexpr int kExitReportsRejected = 2;

// One vendor-defined application collection with Report ID 1 and one
// 48-byte input and one 48-byte output report, so every report on the wire
// is 49 bytes with the ID first and hidraw passes them through untouched.
constexpr auto kReportDescriptor = std::to_array<std::uint8_t>({
    0x06, 0x00, 0xFF, // Usage Page (vendor-defined 0xFF00)
    0x09, 0x01,       // Usage (1)
    0xA1, 0x01,       // Collection (Application)
    0x85, 0x01,       //   Report ID (1)
    0x15, 0x00,       //   Logical Minimum (0)
    0x26, 0xFF, 0x00, //   Logical Maximum (255)
    0x75, 0x08,       //   Report Size (8 bits)
    0x95, 0x30,       //   Report Count (48)
    0x09, 0x01,       //   Usage (1)
    0x81, 0x02,       //   Input (Data, Variable, Absolute)
    0x09, 0x02,       //   Usage (2)
    0x91, 0x02,       //   Output (Data, Variable, Absolute)
    0xC0,             // End Collection
});

// The ID the kernel is told. It is fixed, while the vendor ID inside the identity block can be set
// apart from it with --identity-vendor.
constexpr std::uint16_t kUsbVendorId = 0x054C;

// What parseOptions() hands to VirtualController. An empty optional means that the event never
// happens, and an empty memoryFile means that no memory is written.
struct Options
{
    QString name;
    std::uint16_t productId = 0;
    SimulatedIdentity identity;
    bool answer = true;
    std::optional<std::size_t> unplugAfter;
    std::chrono::milliseconds replyDelay{0};
    std::chrono::milliseconds replyInterval{1};
    std::optional<std::chrono::seconds> exitAfter;
    bool log = false;
    QString memoryFile;
};

// Flushed at once, because standard output to a pipe is buffered in blocks and a harness waiting
// for a line would otherwise not see it until the program ends.
void say(FILE* stream, const QString& text)
{
    std::fprintf(stream, "%s\n", qPrintable(text));
    std::fflush(stream);
}

// Takes up to 16 bits with or without a leading 0x: "0x54C" and "054C" both give 0x054C, while
// "10000" is one past the range and gives nothing, as does an empty text.
std::optional<std::uint16_t> parseHex16(QString text)
{
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        text = text.mid(2);
    bool ok = false;
    const uint value = text.toUInt(&ok, 16);
    if (!ok || text.isEmpty() || value > 0xFFFF)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// Empty when an option is wrong, and the reason has then been printed already. The process can
// also end in here, for --help, --version or an unknown option.
std::optional<Options> parseOptions(const QCoreApplication& application)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Creates the game controller as a USB HID device through /dev/uhid (vendor 054C, "
        "Report ID 1, 48-byte input and output reports) and answers the tool's commands.\n"
        "Ends on SIGTERM or SIGINT, after --exit-after, or when standard input is a pipe "
        "and closes; the device goes with it. Exit status 2 when any report was rejected, 1 "
        "when the device could not be made or its --memory-file not written."));
    parser.addHelpOption();
    const QCommandLineOption name(QStringLiteral("name"), QStringLiteral("Device name."),
                                  QStringLiteral("text"),
                                  QStringLiteral("QXT_BT_ISP virtual controller"));
    const QCommandLineOption product(QStringLiteral("product"),
                                     QStringLiteral("USB product ID, hexadecimal (default 1234)."),
                                     QStringLiteral("hex"), QStringLiteral("1234"));
    const QCommandLineOption identityVendor(
        QStringLiteral("identity-vendor"),
        QStringLiteral("Vendor ID in the identity block, hexadecimal (default 054C)."),
        QStringLiteral("hex"), QStringLiteral("054C"));
    const QCommandLineOption identityProduct(
        QStringLiteral("identity-product"),
        QStringLiteral("Product ID in the identity block, hexadecimal (default: --product)."),
        QStringLiteral("hex"));
    // Not --version, which every program keeps for its own version.
    const QCommandLineOption firmwareVersion(
        QStringLiteral("firmware-version"),
        QStringLiteral("Firmware version in the identity block, hexadecimal (default 0100)."),
        QStringLiteral("hex"), QStringLiteral("0100"));
    const QCommandLineOption version({QStringLiteral("V"), QStringLiteral("version")},
                                     QStringLiteral("Show the program's version and exit."));
    const QCommandLineOption noAnswer(QStringLiteral("no-answer"),
                                      QStringLiteral("Take every report, answer none."));
    const QCommandLineOption unplugAfter(
        QStringLiteral("unplug-after"),
        QStringLiteral("The n-th output report received removes the device."), QStringLiteral("n"));
    const QCommandLineOption replyDelay(
        QStringLiteral("reply-delay"),
        QStringLiteral("Milliseconds before the first reply to each command."),
        QStringLiteral("ms"), QStringLiteral("0"));
    const QCommandLineOption replyInterval(
        QStringLiteral("reply-interval"),
        QStringLiteral("Milliseconds from one input report to the next, at least 1 (the "
                       "default): a full-speed USB device is polled once a millisecond and "
                       "never sends faster, also after a hold-up."),
        QStringLiteral("ms"), QStringLiteral("1"));
    const QCommandLineOption exitAfter(QStringLiteral("exit-after"),
                                       QStringLiteral("Remove the device after this long."),
                                       QStringLiteral("seconds"));
    const QCommandLineOption log(QStringLiteral("log"),
                                 QStringLiteral("Every report in and out on standard error, "
                                                "in the simulator's replayable wire-log form."));
    const QCommandLineOption memoryFile(
        QStringLiteral("memory-file"),
        QStringLiteral("When the device is removed, its whole memory (64 KiB) is written to "
                       "this file, so a harness can check what a flash left in it."),
        QStringLiteral("file"));
    parser.addOptions({name, product, identityVendor, identityProduct, firmwareVersion, noAnswer,
                       unplugAfter, replyDelay, replyInterval, exitAfter, log, memoryFile,
                       version});
    // process() prints and exits by itself on --help and on unknown options, so the code below
    // deals with known options and checks just their values.
    parser.process(application);

    // Prints the message and gives back nullopt, so that a check can report and leave in a single
    // return statement.
    auto fail = [](const QString& text) {
        say(stderr, QStringLiteral("qxt-bt-isp-virtual-controller: %1").arg(text));
        return std::nullopt;
    };
    if (parser.isSet(version)) {
        say(stdout, QStringLiteral("qxt-bt-isp-virtual-controller (QXT_BT_ISP) " QXT_VERSION));
        std::exit(kExitClean);
    }
    if (!parser.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument '%1'")
                        .arg(parser.positionalArguments().constFirst()));
    // value() gives the option's default when it is absent from the command line, so the defaults
    // pass through the same parsing as typed values.
    auto hexOption = [&](const QCommandLineOption& option) {
        return parseHex16(parser.value(option));
    };

    Options options;
    options.name = parser.value(name);
    const auto productId = hexOption(product);
    const auto vendorInBlock = hexOption(identityVendor);
    // Without --identity-product the block repeats the USB product ID: --product 5678 alone puts
    // 5678 in both places.
    const auto productInBlock =
        parser.isSet(identityProduct) ? hexOption(identityProduct) : productId;
    const auto versionInBlock = hexOption(firmwareVersion);
    if (!productId || !vendorInBlock || !productInBlock || !versionInBlock)
        return fail(QStringLiteral("IDs and versions are hexadecimal numbers up to FFFF"));
    options.productId = *productId;
    options.identity = {*vendorInBlock, *productInBlock, *versionInBlock};
    options.answer = !parser.isSet(noAnswer);
    options.log = parser.isSet(log);
    options.memoryFile = parser.value(memoryFile);

    // Shared by the number checks below; toUInt() sets it anew on each call, so an earlier result
    // does not carry over.
    bool ok = true;
    if (parser.isSet(unplugAfter)) {
        // Reports are counted from 1, so 1 removes the device at the first report and 0 would name
        // none. Negative numbers fail in toUInt().
        const uint count = parser.value(unplugAfter).toUInt(&ok);
        if (!ok || count == 0)
            return fail(QStringLiteral("--unplug-after takes a count from 1"));
        options.unplugAfter = count;
    }
    const uint delay = parser.value(replyDelay).toUInt(&ok);
    if (!ok)
        return fail(QStringLiteral("--reply-delay takes milliseconds"));
    options.replyDelay = std::chrono::milliseconds(delay);
    const uint interval = parser.value(replyInterval).toUInt(&ok);
    // Zero would take away the gap that nextSendTime() keeps between two input reports.
    if (!ok || interval == 0)
        return fail(QStringLiteral("--reply-interval takes milliseconds from 1"));
    options.replyInterval = std::chrono::milliseconds(interval);
    // Zero is accepted here: the device is made, the loop in run() makes one pass without waiting,
    // and the time is up.
    if (parser.isSet(exitAfter)) {
        const uint seconds = parser.value(exitAfter).toUInt(&ok);
        if (!ok)
            return fail(QStringLiteral("--exit-after takes seconds"));
        options.exitAfter = std::chrono::seconds(seconds);
    }
    return options;
}

// Pads to four digits, so 0x54C prints as 054C, the form the options take.
QString hex4(std::uint16_t value)
{
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')).toUpper();
}

// A pipe on standard input is a harness's lifeline: when it closes, whoever
// started the device is gone. A terminal or /dev/null is no such thing.
bool stdinIsLifeline()
{
    // A socket counts as well as a pipe, since some launchers connect their children through one.
    // When fstat() fails, as with a closed standard input, there is nothing to watch.
    struct stat status = {};
    return ::fstat(STDIN_FILENO, &status) == 0 &&
           (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
}

// Joins the kernel's device to the simulated controller in one thread. An output report goes from
// handleEvents() through receive() to the core, whose replies wait in m_pending until
// sendDueReplies() hands them to the device. The loop in run() drives these steps and sleeps in
// poll() between them, so no locking is needed.
class VirtualController
{
public:
    explicit VirtualController(const Options& options)
        : m_options(options), m_controller(options.identity)
    {
        Misbehaviour misbehaviour;
        // Zero silences the core from the first report on. The reports still arrive, are checked
        // and count in the totals.
        if (!options.answer)
            misbehaviour.stopAnsweringAfter = 0;
        misbehaviour.unplugAfter = options.unplugAfter;
        m_controller.setMisbehaviour(misbehaviour);
        // The core gives the delay back with its replies, and receive() turns it into due times.
        // The interval is also enforced at sending, in nextSendTime().
        m_controller.setReplyTiming(
            {std::chrono::duration_cast<std::chrono::microseconds>(options.replyDelay),
             std::chrono::duration_cast<std::chrono::microseconds>(options.replyInterval)});
    }

    int run()
    {
        // Signals arrive as readable data, so no handler runs in the middle of
        // a uhid write and the device is always destroyed from this loop.
        sigset_t stopSignals;
        sigemptyset(&stopSignals);
        sigaddset(&stopSignals, SIGTERM);
        sigaddset(&stopSignals, SIGINT);
        sigaddset(&stopSignals, SIGHUP);
        // Blocking has to come before the loop starts: a signal that is not blocked would take its
        // default action and end the process instead of showing up on the descriptor.
        sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
        ::signal(SIGPIPE, SIG_IGN);
        const int signalFd = ::signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);
        if (signalFd < 0) {
            say(stderr, QStringLiteral("qxt-bt-isp-virtual-controller: signalfd failed"));
            return kExitSetupFailed;
        }

        UhidDeviceParameters parameters;
        parameters.name = m_options.name.toStdString();
        parameters.vendorId = kUsbVendorId;
        parameters.productId = m_options.productId;
        // Belongs to the USB device and stays fixed; --firmware-version changes the identity block
        // alone.
        parameters.version = 0x0100;
        parameters.reportDescriptor.assign(kReportDescriptor.begin(), kReportDescriptor.end());
        QString error;
        if (!m_device.create(parameters, &error)) {
            say(stderr, QStringLiteral("qxt-bt-isp-virtual-controller: %1").arg(error));
            ::close(signalFd);
            return kExitSetupFailed;
        }
        // Printed once creation has succeeded, and flushed by say(), so a harness can wait for
        // this line before it looks for the device.
        say(stdout, QStringLiteral("created %1:%2, identity block %3 %4 version %5")
                        .arg(hex4(kUsbVendorId), hex4(m_options.productId),
                             hex4(m_options.identity.vendorId), hex4(m_options.identity.productId),
                             hex4(m_options.identity.version)));

        const bool watchStdin = stdinIsLifeline();
        // Counted from here, after the device was made, and on the steady clock, so setting the
        // system time does not move it.
        const std::optional<Clock::time_point> deadline =
            m_options.exitAfter ? std::optional(Clock::now() + *m_options.exitAfter) : std::nullopt;
        QString why;
        // An empty text means carry on. Whatever ends the loop writes its reason here, and the
        // closing line prints it.
        while (why.isEmpty()) {
            // poll() skips a negative descriptor, so the third entry can stay in place when
            // standard input is not watched and the indexes below hold in both cases.
            std::array<pollfd, 3> fds{{{m_device.fd(), POLLIN, 0},
                                       {signalFd, POLLIN, 0},
                                       {watchStdin ? STDIN_FILENO : -1, POLLIN, 0}}};
            // An interrupted wait is no failure: the revents are still zero from the
            // initialisation, so the pass finds nothing ready, looks at the due replies and the
            // deadline, and waits again.
            if (::poll(fds.data(), fds.size(), timeoutMs(deadline)) < 0 && errno != EINTR) {
                why = QStringLiteral("poll failed");
                break;
            }
            if (fds[1].revents != 0) {
                signalfd_siginfo info{};
                // The descriptor does not block, so a read that finds nothing returns at once and
                // the loop goes on. SIGTERM gives "signal 15".
                if (::read(signalFd, &info, sizeof(info)) > 0)
                    why = QStringLiteral("signal %1").arg(info.ssi_signo);
            }
            // poll() reports a hang-up even though only POLLIN was asked for, so any flag leads to
            // a read, which tells data from the end.
            if (fds[2].revents != 0 && stdinClosed())
                why = QStringLiteral("standard input closed");
            // A device that has failed cannot take replies, so the pass is left before they are
            // sent.
            if (fds[0].revents != 0 && !handleEvents(&why))
                break;
            // Runs even when a reason to stop was found in this pass: replies already due still go
            // out, while later ones are dropped with the device.
            sendDueReplies(&why);
            if (deadline && Clock::now() >= *deadline)
                why = QStringLiteral("time is up");
        }

        // Reached however the loop ended, a failed poll() included.
        m_device.destroy();
        ::close(signalFd);
        // The result is held back until the summary is out, so the counts are printed even if the
        // file could not be written.
        const bool memoryKept = keepMemory();
        // Kept apart from m_rejected: a report refused in receive() never reaches the core, so it
        // is not counted twice.
        const std::size_t violations = m_controller.violations().size();
        say(stdout, QStringLiteral("destroyed (%1); %2 reports received, %3 rejected, %4 "
                                   "protocol violations")
                        .arg(why)
                        .arg(m_received)
                        .arg(m_rejected)
                        .arg(violations));
        // A missing memory file outranks rejected reports: with both, the status is 1.
        if (!memoryKept)
            return kExitSetupFailed;
        return m_rejected + violations > 0 ? kExitReportsRejected : kExitClean;
    }

private:
    // True also when no file was asked for, so that run() sees false just for a failed write.
    bool keepMemory() const
    {
        if (m_options.memoryFile.isEmpty())
            return true;
        // QSaveFile writes to a temporary file and puts it in place at commit(), so a failure
        // leaves an earlier file as it was and no half-written one appears under the name.
        QSaveFile file(m_options.memoryFile);
        const auto memory = m_controller.memory();
        if (file.open(QIODevice::WriteOnly) &&
            file.write(reinterpret_cast<const char*>(memory.data()),
                       static_cast<qint64>(memory.size())) == static_cast<qint64>(memory.size()) &&
            file.commit())
            return true;
        say(stderr, QStringLiteral("qxt-bt-isp-virtual-controller: cannot write %1: %2")
                        .arg(m_options.memoryFile, file.errorString()));
        return false;
    }

    // A reply with the earliest moment it may go. The gap after the previous report is not part of
    // it and is added when sending.
    struct PendingReply
    {
        Clock::time_point due;
        SimulatedController::Report report;
    };

    // How long poll() may sleep: until the deadline or the next reply, whichever is first, or
    // without limit (-1) when there is neither.
    int timeoutMs(const std::optional<Clock::time_point>& deadline) const
    {
        std::optional<Clock::time_point> next = deadline;
        if (!m_pending.empty()) {
            const Clock::time_point send = nextSendTime();
            next = next ? std::min(*next, send) : send;
        }
        if (!next)
            return -1;
        // Rounded up, since poll() counts whole milliseconds: with 0.4 ms left, rounding down
        // would give 0 and the loop would spin until the time came.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
        // A moment already past gives 0. The upper bound of one minute keeps a long --exit-after
        // within an int; waking early costs one idle pass.
        return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
    }

    // Reads and throws away what was sent, since only the end matters. Called after poll() found
    // the descriptor ready; data beyond 256 bytes makes the next poll() return again.
    static bool stdinClosed()
    {
        std::array<char, 256> discard{};
        const ssize_t got = ::read(STDIN_FILENO, discard.data(), discard.size());
        return got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN);
    }

    // False when the device cannot go on; *why says so.
    bool handleEvents(QString* why)
    {
        // Takes events until none is left, so several reports that arrived during one wait are
        // handled in order before any reply is sent.
        for (;;) {
            QString error;
            std::optional<UhidEvent> event = m_device.readEvent(&error);
            if (!event) {
                if (!error.isEmpty())
                    *why = error;
                // No event and no error text means that the queue is empty, which is the normal
                // way out.
                return error.isEmpty();
            }
            switch (event->kind) {
            case UhidEvent::Kind::Output:
                receive(event->bytes, why);
                // The reason ends the loop in run(), so this is not a device failure and the
                // result stays true. Events queued behind the report are left unread.
                if (!why->isEmpty())
                    return true;
                break;
            case UhidEvent::Kind::GetReport:
                ++m_rejected;
                say(stderr, QStringLiteral("REJECTED get-report request for report %1: this "
                                           "device has input and output reports only")
                                .arg(event->reportNumber));
                // The kernel keeps the requesting program waiting until an answer comes or a
                // timeout passes, so a refusal is sent rather than nothing.
                m_device.refuseGetReport(event->requestId, nullptr);
                break;
            case UhidEvent::Kind::SetReport:
                ++m_rejected;
                say(stderr, QStringLiteral("REJECTED feature report %1 (%2 bytes): this device "
                                           "has input and output reports only")
                                .arg(event->reportNumber)
                                .arg(event->bytes.size()));
                // Refused for the same reason as a get-report request, and likewise counted
                // towards exit status 2.
                m_device.refuseSetReport(event->requestId, nullptr);
                break;
            case UhidEvent::Kind::Other:
                if (m_options.log)
                    say(stderr, QStringLiteral("# uhid %1").arg(event->name));
                break;
            }
        }
    }

    void receive(const std::vector<std::uint8_t>& bytes, QString* why)
    {
        // Counts before the checks, so rejected reports are included and the unplug message names
        // the report that caused it.
        ++m_received;
        const Clock::time_point now = Clock::now();
        // Logged ahead of the checks, so that a rejected report shows in the wire log too.
        logReport(now, WireDirection::ToDevice, bytes);
        // Checked here as well as in the core so that the mistake is named in
        // words a user of the tool recognises, not only as a violation.
        if (bytes.size() != SimulatedController::kReportSize ||
            bytes.front() != SimulatedController::kReportId) {
            ++m_rejected;
            say(stderr,
                QStringLiteral("REJECTED output report of %1 bytes starting with %2: "
                               "expected %3 bytes with report ID %4 first (a write "
                               "without the report ID shifts every byte by one)")
                    .arg(bytes.size())
                    .arg(bytes.empty() ? QStringLiteral("nothing") : WireLog::hexBytes(bytes, 9))
                    .arg(SimulatedController::kReportSize)
                    .arg(SimulatedController::kReportId));
            return;
        }
        SimulatedController::Outcome outcome = m_controller.receive(bytes);
        // Replies that came with this outcome are not queued.
        if (outcome.unplug) {
            *why = QStringLiteral("unplugged after %1 reports as asked").arg(m_received);
            return;
        }
        // The device answers one command after another: a reply never
        // overtakes one that is still waiting.
        Clock::time_point due = now;
        // Delays add up within one command, and the queue's last due time is the floor. With
        // delays of 10 and 1 ms the replies are due at 10 and 11 ms from now; if one already waits
        // for 20 ms, they move to 20 and 21.
        for (const SimulatedController::Reply& reply : outcome.replies) {
            due += reply.delay;
            if (!m_pending.empty())
                due = std::max(due, m_pending.back().due);
            m_pending.push_back({due, reply.report});
        }
    }

    // When the first pending reply may go: at its time, and one poll after
    // the report before it at the earliest. A device that fell behind (this
    // program held up by the machine) does not catch up in a burst, which
    // no USB device could send.
    Clock::time_point nextSendTime() const
    {
        // The queue must not be empty here; both callers check that first.
        const Clock::time_point due = m_pending.front().due;
        // With an interval of 1 ms, a reply due at 5 ms goes at 8 ms if the one before it left at
        // 7 ms. Before the first report there is no gap to keep.
        return m_lastSent ? std::max(due, *m_lastSent + m_options.replyInterval) : due;
    }

    void sendDueReplies(QString* why)
    {
        // The time is worked out afresh for each reply, because the one just sent moves the
        // earliest moment for the next. The rest usually waits for another pass through poll().
        while (!m_pending.empty() && nextSendTime() <= Clock::now()) {
            // Copied, because pop_front() destroys the element while the report is still needed
            // for sending and logging.
            const PendingReply reply = m_pending.front();
            m_pending.pop_front();
            QString error;
            if (!m_device.sendInput(reply.report, &error)) {
                *why = error;
                return;
            }
            // Taken after the send, so that the gap runs from when the report really went and not
            // from when it was due.
            m_lastSent = Clock::now();
            logReport(*m_lastSent, WireDirection::FromDevice, reply.report);
        }
    }

    void logReport(Clock::time_point time, WireDirection direction,
                   std::span<const std::uint8_t> bytes)
    {
        if (!m_options.log)
            return;
        // Times are written relative to m_start, so a log begins near zero and does not depend on
        // the machine's clock.
        const WireRecord record{
            std::chrono::duration_cast<std::chrono::microseconds>(time - m_start), direction,
            std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
        std::fputs(qPrintable(WireLog::toText({record})), stderr);
        std::fflush(stderr);
    }

    const Options m_options;
    SimulatedController m_controller;
    UhidDevice m_device;
    // In order of due time, which receive() ensures, so looking at the front is enough to find the
    // next reply.
    std::deque<PendingReply> m_pending;
    std::optional<Clock::time_point> m_lastSent;
    const Clock::time_point m_start = Clock::now();
    std::size_t m_received = 0;
    std::size_t m_rejected = 0;
};

} // namespace

int main(int argc, char** argv)
{
    // Needed for the command line parser. Its event loop is never started; run() waits in its own.
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qxt-bt-isp-virtual-controller"));
    const std::optional<Options> options = parseOptions(application);
    if (!options)
        return kExitSetupFailed;
    return VirtualController(*options).run();
}
