/*
 * Carries SIGINT, SIGTERM and SIGHUP from the signal handler to a receiver on the watch's thread,
 * and ignores a set of other signals for as long as the watch lives. The handler writes the
 * signal's number into a pipe, and readPipe() turns the bytes into Signal values. Signals that
 * come before setReceiver() wait in the pipe or in m_unheard and are delivered when it is called.
 */
#include "app/cli/SignalWatch.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace qxt::cli {

namespace {

// File-wide because a handler is given only the signal number. The saved actions below are shared
// in the same way, so two watches at once would overwrite each other's.
volatile std::sig_atomic_t writeEnd = -1;

extern "C" void onSignal(int number)
{
    const int saved = errno;
    const char byte = static_cast<char>(number);
    if (writeEnd >= 0) [[maybe_unused]]
        const auto written = ::write(writeEnd, &byte, 1);
    errno = saved;
}

constexpr std::array Watched{SIGINT, SIGTERM, SIGHUP};
// Each of these would end the process by default. With SIGPIPE and SIGXFSZ ignored, the write that
// raised them fails with an error that the caller can handle.
constexpr std::array Ignored{SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
                             SIGPROF, SIGIO,   SIGXCPU, SIGXFSZ};

struct sigaction previousWatched[Watched.size()];
struct sigaction previousIgnored[Ignored.size()];

} // namespace

SignalWatch::SignalWatch()
{
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (std::size_t index = 0; index < Ignored.size(); ++index)
        ::sigaction(Ignored[index], &ignore, &previousIgnored[index]);

    // Non-blocking, so that neither the handler nor readPipe() can hang. Without a pipe the
    // watched signals keep their former handling, while the ignored ones stay ignored.
    if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        m_pipe[0] = m_pipe[1] = -1;
        return;
    }
    writeEnd = m_pipe[1];
    m_notifier = std::make_unique<QSocketNotifier>(m_pipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { readPipe(); });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Restarted, so that a signal in the middle of a write to the controller
    // or to a file does not fail it.
    action.sa_flags = SA_RESTART;
    // Installed last, when the pipe and its notifier are ready for the first signal.
    for (std::size_t index = 0; index < Watched.size(); ++index)
        ::sigaction(Watched[index], &action, &previousWatched[index]);
}

SignalWatch::~SignalWatch()
{
    // Handlers go first, then the pipe they write to; the ignored signals were set even without a
    // pipe and so are restored in either case.
    if (m_pipe[0] >= 0) {
        for (std::size_t index = 0; index < Watched.size(); ++index)
            ::sigaction(Watched[index], &previousWatched[index], nullptr);
        writeEnd = -1;
        m_notifier.reset();
        ::close(m_pipe[0]);
        ::close(m_pipe[1]);
    }
    for (std::size_t index = 0; index < Ignored.size(); ++index)
        ::sigaction(Ignored[index], &previousIgnored[index], nullptr);
}

// Delivers what is waiting before it returns, so the receiver must be ready to run at once.
void SignalWatch::setReceiver(std::function<void(Signal)> receiver)
{
    m_receiver = std::move(receiver);
    readPipe();
}

QString SignalWatch::name(Signal signal)
{
    switch (signal) {
    case Signal::Interrupt:
        return QStringLiteral("SIGINT");
    case Signal::Terminate:
        return QStringLiteral("SIGTERM");
    case Signal::HangUp:
        return QStringLiteral("SIGHUP");
    }
    return {};
}

void SignalWatch::readPipe()
{
    if (m_pipe[0] >= 0) {
        // One byte per signal, its number.
        char bytes[16];
        ssize_t count = 0;
        while ((count = ::read(m_pipe[0], bytes, sizeof bytes)) > 0) {
            for (ssize_t index = 0; index < count; ++index) {
                switch (bytes[index]) {
                case SIGINT:
                    m_unheard.push_back(Signal::Interrupt);
                    break;
                case SIGTERM:
                    m_unheard.push_back(Signal::Terminate);
                    break;
                // Only the three watched signals are ever written, so what remains is SIGHUP.
                default:
                    m_unheard.push_back(Signal::HangUp);
                    break;
                }
            }
        }
    }
    if (!m_receiver)
        return;
    // The receiver may run an event loop that comes back here.
    std::vector<Signal> heard;
    // Emptied before the first call, so that a nested readPipe() finds only newer signals and none
    // is delivered twice.
    heard.swap(m_unheard);
    for (const Signal signal : heard)
        m_receiver(signal);
}

} // namespace qxt::cli
