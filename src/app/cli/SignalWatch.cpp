#include "app/cli/SignalWatch.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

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

// SIGQUIT (Ctrl+\) is a user's stop at the keyboard too.
constexpr std::array Watched{SIGINT, SIGQUIT, SIGTERM, SIGHUP};
// Every other signal that ends a process by default and that nothing in the
// program needs. The real-time signals are added at run time: the C library
// keeps the first few for itself.
constexpr std::array Ignored{SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
                             SIGIO,   SIGXCPU, SIGXFSZ, SIGPWR,  SIGSTKFLT};
// The signals of a fault, which the system sends to the thread that made it.
// The same numbers sent by another process (kill) are ignored; a real fault
// gets the handling it had before (a sanitizer's, or the core dump), as
// ignoring it would only make the faulting instruction run again.
constexpr std::array Faults{SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS};

struct Saved
{
    int number;
    struct sigaction previous;
};
// Written before the handlers are installed and read by them: a plain array
// of fixed size, never reallocated while a handler may run.
constexpr std::size_t MostSaved = 128;
Saved saved[MostSaved];
std::size_t savedCount = 0;

void install(int number, const struct sigaction& action)
{
    if (savedCount == MostSaved)
        return;
    Saved& entry = saved[savedCount];
    entry.number = number;
    if (::sigaction(number, &action, &entry.previous) == 0)
        ++savedCount;
}

const struct sigaction* previousOf(int number)
{
    for (std::size_t index = 0; index < savedCount; ++index) {
        if (saved[index].number == number)
            return &saved[index].previous;
    }
    return nullptr;
}

extern "C" void onFault(int number, siginfo_t* info, void*)
{
    // kill(), tgkill() and sigqueue() give a code of 0 or below.
    const bool sent = info && info->si_code <= 0;
    // Another process's: nothing went wrong here.
    if (sent && info->si_pid != ::getpid())
        return;
    const struct sigaction* previous = previousOf(number);
    struct sigaction standard = {};
    standard.sa_handler = SIG_DFL;
    ::sigaction(number, previous ? previous : &standard, nullptr);
    // The process's own (abort()) goes on to what was there before once this
    // returns, and so do a breakpoint and a refused system call, which would
    // not come again; a real fault comes again by itself, as its instruction
    // runs again.
    if (sent || number == SIGTRAP || number == SIGSYS)
        ::raise(number);
}

} // namespace

SignalWatch::SignalWatch()
{
    savedCount = 0;
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (const int number : Ignored)
        install(number, ignore);
    for (int number = SIGRTMIN; number <= SIGRTMAX; ++number)
        install(number, ignore);

    struct sigaction fault = {};
    fault.sa_sigaction = onFault;
    sigemptyset(&fault.sa_mask);
    fault.sa_flags = SA_SIGINFO | SA_RESTART;
    for (const int number : Faults)
        install(number, fault);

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
    for (const int number : Watched)
        install(number, action);
}

SignalWatch::~SignalWatch()
{
    // The other way round, so that the pipe's handlers go before the pipe.
    while (savedCount > 0) {
        --savedCount;
        ::sigaction(saved[savedCount].number, &saved[savedCount].previous, nullptr);
    }
    if (m_pipe[0] >= 0) {
        writeEnd = -1;
        m_notifier.reset();
        ::close(m_pipe[0]);
        ::close(m_pipe[1]);
    }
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
                case SIGQUIT:
                    m_unheard.push_back(Signal::Interrupt);
                    break;
                case SIGTERM:
                    m_unheard.push_back(Signal::Terminate);
                    break;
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
    heard.swap(m_unheard);
    for (const Signal signal : heard)
        m_receiver(signal);
}

} // namespace qxt::cli
