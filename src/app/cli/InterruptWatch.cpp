/*
 * Turns SIGINT and SIGTERM into calls of one callback, without telling it which of the two came.
 * The constructor opens the pipe, then the notifier, then installs the handlers; the destructor
 * undoes this in reverse.
 */
#include "app/cli/InterruptWatch.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace qxt::cli {

namespace {

// File-wide because a signal handler is given no context of its own; -1 means there is no pipe to
// write to.
volatile std::sig_atomic_t writeEnd = -1;

extern "C" void onSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    if (writeEnd >= 0) [[maybe_unused]]
        const auto written = ::write(writeEnd, &byte, 1);
    // The interrupted code may be about to look at errno, which write() can change.
    errno = saved;
}

struct sigaction previousInt;
struct sigaction previousTerm;

} // namespace

InterruptWatch::InterruptWatch(std::function<void()> onInterrupt)
    : m_onInterrupt(std::move(onInterrupt))
{
    // Non-blocking at both ends: a handler that meets a full pipe drops its byte instead of
    // hanging, and the read loop below ends once the pipe is empty. Without a pipe the signals
    // keep their former handling.
    if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    writeEnd = m_pipe[1];
    m_notifier = std::make_unique<QSocketNotifier>(m_pipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] {
        // One byte per signal.
        char bytes[16];
        ssize_t count = 0;
        while ((count = ::read(m_pipe[0], bytes, sizeof bytes)) > 0) {
            for (ssize_t signal = 0; signal < count; ++signal) {
                if (m_onInterrupt)
                    m_onInterrupt();
            }
        }
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &previousInt);
    ::sigaction(SIGTERM, &action, &previousTerm);
}

InterruptWatch::~InterruptWatch()
{
    if (m_pipe[0] < 0)
        return;
    ::sigaction(SIGINT, &previousInt, nullptr);
    ::sigaction(SIGTERM, &previousTerm, nullptr);
    // Only after the old handlers are back, so that onSignal() cannot write to a closed
    // descriptor; the notifier also goes before the descriptor it watches.
    writeEnd = -1;
    m_notifier.reset();
    ::close(m_pipe[0]);
    ::close(m_pipe[1]);
}

} // namespace qxt::cli
