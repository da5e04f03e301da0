#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <functional>
#include <memory>
#include <vector>

namespace qxt::cli {

// Keeps every signal that would end the command line by default from ending
// it half-way through a write, which leaves a controller that no longer
// starts. While the watch lives:
// - Ctrl+C (SIGINT) and Ctrl+\ (SIGQUIT), SIGTERM and SIGHUP become events on
//   the main thread: the handler only writes a byte into a pipe, and a socket
//   notifier reads it in the event loop, where the work is done; SIGQUIT
//   counts as Ctrl+C;
// - SIGPIPE is ignored, so a closed output makes a write fail instead of
//   killing the process;
// - the signals that nobody sends this program on purpose, but that kill it
//   by default (SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO,
//   SIGXCPU, SIGXFSZ, SIGPWR, SIGSTKFLT and the real-time signals), are
//   ignored. A file size limit then fails the write that passes it, as a
//   full disk would;
// - the signals of a fault (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS,
//   SIGABRT) are ignored when another process sends them; a real fault, and
//   the program's own abort(), keep the handling they had.
// The previous dispositions come back when the watch ends. One watch at a time.
class SignalWatch : public QObject
{
    Q_OBJECT

public:
    enum class Signal
    {
        Interrupt, // SIGINT
        Terminate, // SIGTERM
        HangUp     // SIGHUP
    };

    SignalWatch();
    ~SignalWatch() override;

    // `receiver` runs on the main thread, once per signal in the order they
    // came, from the event loop. Signals that came before it was set are
    // handed to it now, inside this call.
    void setReceiver(std::function<void(Signal)> receiver);

    static QString name(Signal signal);

private:
    void readPipe();

    std::function<void(Signal)> m_receiver;
    std::vector<Signal> m_unheard;
    std::unique_ptr<QSocketNotifier> m_notifier;
    int m_pipe[2] = {-1, -1};
};

} // namespace qxt::cli
