#include "app/VirtualController.h"

#include "simulator/WireLog.h"

#include <QSaveFile>

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <utility>

namespace qxt::app {

namespace {

using sim::SimulatedController;

void say(FILE* stream, const QString& text)
{
    std::fprintf(stream, "%s\n", qPrintable(text));
    std::fflush(stream);
}

QString hex4(std::uint16_t value)
{
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')).toUpper();
}

// A pipe on standard input is a harness's lifeline: when it closes, whoever
// started the device is gone. A terminal or /dev/null is no such thing.
bool stdinIsLifeline()
{
    struct stat status = {};
    return ::fstat(STDIN_FILENO, &status) == 0 &&
           (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
}

bool stdinClosed()
{
    std::array<char, 256> discard{};
    const ssize_t got = ::read(STDIN_FILENO, discard.data(), discard.size());
    return got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN);
}

// Signals arrive as readable data, so no handler runs in the middle of a
// write to the link and the device is always removed from the loop.
int stopSignalFd()
{
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    return ::signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);
}

std::optional<VirtualController::Clock::time_point>
earliest(std::optional<VirtualController::Clock::time_point> a,
         std::optional<VirtualController::Clock::time_point> b)
{
    if (!a)
        return b;
    return b ? std::min(*a, *b) : a;
}

} // namespace

VirtualController::VirtualController(const VirtualControllerOptions& options,
                                     std::unique_ptr<HostLink> link)
    : m_options(options), m_link(std::move(link)), m_controller(options.identity)
{
    configure(m_controller, true);
}

void VirtualController::configure(SimulatedController& controller, bool unplugArmed) const
{
    sim::Misbehaviour misbehaviour;
    if (!m_options.answer)
        misbehaviour.stopAnsweringAfter = 0;
    if (unplugArmed)
        misbehaviour.unplugAfter = m_options.unplugAfter;
    controller.setMisbehaviour(misbehaviour);
    controller.setReplyTiming(
        {std::chrono::duration_cast<std::chrono::microseconds>(m_options.replyDelay),
         std::chrono::duration_cast<std::chrono::microseconds>(m_options.replyInterval)});
}

int VirtualController::run()
{
    const int signalFd = stopSignalFd();
    if (signalFd < 0) {
        say(stderr, QStringLiteral("qxt-bt-isp-virtual-controller: signalfd failed"));
        return kExitSetupFailed;
    }
    QString error;
    if (!m_link->plug(&error)) {
        say(stderr, QStringLiteral("qxt-bt-isp-virtual-controller: %1").arg(error));
        ::close(signalFd);
        return kExitSetupFailed;
    }
    say(stdout,
        QStringLiteral("created 054C:%1 %2, identity block %3 %4 version %5")
            .arg(hex4(m_options.productId), m_link->attachment(), hex4(m_options.identity.vendorId),
                 hex4(m_options.identity.productId), hex4(m_options.identity.version)));
    const QString why = serve(signalFd);
    m_link->unplug();
    ::close(signalFd);
    return finish(why);
}

QString VirtualController::serve(int signalFd)
{
    const bool watchStdin = stdinIsLifeline();
    if (m_options.exitAfter)
        m_deadline = Clock::now() + *m_options.exitAfter;
    QString why;
    while (why.isEmpty()) {
        pollOnce(signalFd, watchStdin, &why);
        if (!why.isEmpty())
            break;
        sendDueReplies(&why);
        replugWhenDue(&why);
        if (m_deadline && Clock::now() >= *m_deadline)
            why = QStringLiteral("time is up");
    }
    return why;
}

void VirtualController::pollOnce(int signalFd, bool watchStdin, QString* why)
{
    short linkEvents = readingPaused() ? 0 : POLLIN;
    if (m_sendBusy)
        linkEvents |= POLLOUT;
    std::array<pollfd, 3> fds{{{m_link->fd(), linkEvents, 0},
                               {signalFd, POLLIN, 0},
                               {watchStdin ? STDIN_FILENO : -1, POLLIN, 0}}};
    if (::poll(fds.data(), fds.size(), timeoutMs()) < 0 && errno != EINTR) {
        *why = QStringLiteral("poll failed");
        return;
    }
    if (fds[1].revents != 0) {
        signalfd_siginfo info{};
        if (::read(signalFd, &info, sizeof(info)) > 0)
            *why = QStringLiteral("signal %1").arg(info.ssi_signo);
    }
    if (fds[2].revents != 0 && stdinClosed())
        *why = QStringLiteral("standard input closed");
    if ((fds[0].revents & (POLLERR | POLLNVAL)) != 0)
        *why = QStringLiteral("the link to the host failed");
    if ((fds[0].revents & POLLOUT) != 0)
        m_sendBusy = false;
    if (why->isEmpty() && (fds[0].revents & POLLIN) != 0)
        takeReports(why);
}

int VirtualController::timeoutMs() const
{
    std::optional<Clock::time_point> next = m_deadline;
    if (!m_pending.empty() && !m_sendBusy)
        next = earliest(next, nextSendTime());
    if (readingPaused())
        next = earliest(next, m_readFrom);
    next = earliest(next, m_replugAt);
    if (!next)
        return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now());
    return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
}

bool VirtualController::readingPaused() const
{
    return m_readFrom && Clock::now() < *m_readFrom;
}

void VirtualController::takeReports(QString* why)
{
    while (why->isEmpty() && m_link->fd() >= 0 && !readingPaused()) {
        std::optional<std::vector<std::uint8_t>> report = m_link->takeReport(why);
        if (!report)
            return;
        const bool dataReport = m_controller.pendingDataReports() > 0;
        receive(*report, why);
        // A device that is slow to take data leaves the next ones with the
        // host, whose writes then wait for it.
        if (dataReport && m_options.dataReportDelay.count() > 0)
            m_readFrom = Clock::now() + m_options.dataReportDelay;
    }
}

void VirtualController::receive(const std::vector<std::uint8_t>& bytes, QString* why)
{
    ++m_received;
    const Clock::time_point now = Clock::now();
    logReport(now, true, bytes);
    if (rejectMalformed(bytes))
        return;
    SimulatedController::Outcome outcome = m_controller.receive(bytes);
    if (outcome.unplug) {
        unplugAsAsked(why);
        return;
    }
    // The device answers one command after another: a reply never
    // overtakes one that is still waiting.
    Clock::time_point due = now;
    for (const SimulatedController::Reply& reply : outcome.replies) {
        due += reply.delay;
        if (!m_pending.empty())
            due = std::max(due, m_pending.back().due);
        m_pending.push_back({due, reply.report});
    }
}

// Checked here as well as in the core so that the mistake is named in words
// a user of the tool recognises, not only as a violation.
bool VirtualController::rejectMalformed(const std::vector<std::uint8_t>& bytes)
{
    if (bytes.size() == SimulatedController::kReportSize &&
        bytes.front() == SimulatedController::kReportId)
        return false;
    ++m_rejected;
    say(stderr,
        QStringLiteral("REJECTED output report of %1 bytes starting with %2: "
                       "expected %3 bytes with report ID %4 first (a write "
                       "without the report ID shifts every byte by one)")
            .arg(bytes.size())
            .arg(bytes.empty() ? QStringLiteral("nothing") : sim::WireLog::hexBytes(bytes, 9))
            .arg(SimulatedController::kReportSize)
            .arg(SimulatedController::kReportId));
    return true;
}

void VirtualController::unplugAsAsked(QString* why)
{
    const QString what = QStringLiteral("unplugged after %1 reports as asked").arg(m_received);
    if (!m_options.replugAfter) {
        *why = what;
        return;
    }
    m_link->unplug();
    m_pending.clear();
    m_sendBusy = false;
    m_readFrom.reset();
    m_replugAt = Clock::now() + *m_options.replugAfter;
    say(stdout, QStringLiteral("%1; back in %2 ms").arg(what).arg(m_options.replugAfter->count()));
}

// A device plugged in again starts afresh, as after a power cycle, but its
// memory is what it was: a write cut short stays cut short.
void VirtualController::replugWhenDue(QString* why)
{
    if (!m_replugAt || Clock::now() < *m_replugAt)
        return;
    m_replugAt.reset();
    SimulatedController fresh(m_options.identity);
    fresh.setMemory(0, m_controller.memory());
    configure(fresh, false);
    m_earlierViolations += m_controller.violations().size();
    m_controller = std::move(fresh);
    QString error;
    if (!m_link->plug(&error)) {
        *why = error;
        return;
    }
    say(stdout, QStringLiteral("plugged in again with its memory"));
}

// When the first pending reply may go: at its time, and one poll after the
// report before it at the earliest. A device that fell behind (this program
// held up by the machine) does not catch up in a burst, which no USB device
// could send.
VirtualController::Clock::time_point VirtualController::nextSendTime() const
{
    const Clock::time_point due = m_pending.front().due;
    return m_lastSent ? std::max(due, *m_lastSent + m_options.replyInterval) : due;
}

void VirtualController::sendDueReplies(QString* why)
{
    while (!m_pending.empty() && !m_sendBusy && m_link->fd() >= 0 &&
           nextSendTime() <= Clock::now()) {
        const PendingReply reply = m_pending.front();
        QString error;
        const HostLink::SendResult result = m_link->send(reply.report, &error);
        if (result == HostLink::SendResult::Busy) {
            m_sendBusy = true;
            return;
        }
        if (result == HostLink::SendResult::Failed) {
            *why = error;
            return;
        }
        m_pending.pop_front();
        m_lastSent = Clock::now();
        logReport(*m_lastSent, false, reply.report);
    }
}

void VirtualController::logReport(Clock::time_point time, bool toDevice,
                                  std::span<const std::uint8_t> bytes)
{
    if (!m_options.log)
        return;
    const sim::WireRecord record{
        std::chrono::duration_cast<std::chrono::microseconds>(time - m_start),
        toDevice ? sim::WireDirection::ToDevice : sim::WireDirection::FromDevice,
        std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
    std::fputs(qPrintable(sim::WireLog::toText({record})), stderr);
    std::fflush(stderr);
}

bool VirtualController::keepMemory() const
{
    if (m_options.memoryFile.isEmpty())
        return true;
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

int VirtualController::finish(const QString& why)
{
    const bool memoryKept = keepMemory();
    const std::size_t violations = m_earlierViolations + m_controller.violations().size();
    const std::size_t rejected = m_rejected + m_link->rejected();
    say(stdout, QStringLiteral("destroyed (%1); %2 reports received, %3 rejected, %4 "
                               "protocol violations")
                    .arg(why)
                    .arg(m_received)
                    .arg(rejected)
                    .arg(violations));
    if (!memoryKept)
        return kExitSetupFailed;
    return rejected + violations > 0 ? kExitReportsRejected : kExitClean;
}

} // namespace qxt::app
