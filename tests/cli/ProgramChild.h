#pragma once

#include "common/FileName.h"
#include "support/EventWait.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QThread>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <optional>
#include <poll.h>
#include <sched.h>
#include <string>
#include <string_view>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace qxt::test {

// The real command line as a child process of the test, with its standard
// output and error on pipes that the test reads or closes, so that a test can
// do to it what a shell, a terminal or a service manager does: close its
// output, send it signals, limit its files. Every wait ends within kPatience;
// a child still running when the object goes is killed.
class ProgramChild
{
public:
    struct Options
    {
        // The working folder; the settings are looked for in its config/.
        QString folder{};
        // RLIMIT_FSIZE of the child: a write past it fails with EFBIG, as one
        // on a full disk fails with ENOSPC, without needing a small file system.
        std::optional<rlim_t> fileSizeLimit{};
        // As root: run as nobody, so that a folder's permissions apply. The
        // program is copied into `folder`, which nobody can reach.
        bool unprivileged = false;
        // Standard output on a pseudo-terminal instead of a pipe, as in a
        // shell where nothing is redirected; the test reads its other end.
        bool terminalOutput = false;
        // A file system of this many KiB on `folder`/small (which the test
        // makes), seen by the child alone: a full disk without root, through
        // a mount namespace of its own (and a user namespace where the test
        // is not root). A child that cannot have one exits with
        // NoSmallFileSystem before it starts the program.
        std::optional<int> smallFileSystemKiB{};
        // A library the child loads first (LD_PRELOAD), to stand in for
        // some of the system's calls.
        QString preload{};
    };
    static constexpr int NoSmallFileSystem = 125;

    ProgramChild(const QString& program, const QStringList& arguments, const Options& options)
    {
        QString executable = program;
        const bool dropRoot = options.unprivileged && ::geteuid() == 0;
        if (dropRoot) {
            executable = options.folder + QStringLiteral("/program");
            QFile::remove(executable);
            if (!QFile::copy(program, executable) ||
                !QFile::setPermissions(executable, QFile::ReadOwner | QFile::ExeOwner |
                                                       QFile::ReadOther | QFile::ExeOther)) {
                ADD_FAILURE() << "cannot copy the program for nobody";
                return;
            }
        }
        // Everything the child needs is made here: between fork and exec only
        // async-signal-safe calls are allowed.
        std::vector<std::string> argumentStrings{QFile::encodeName(executable).toStdString()};
        // As bytes: a name that is no UTF-8 reaches the program as it is.
        for (const QString& argument : arguments)
            argumentStrings.push_back(fileNameBytes(argument).toStdString());
        std::vector<char*> argv;
        for (std::string& argument : argumentStrings)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<std::string> environmentStrings;
        for (char** entry = environ; *entry; ++entry) {
            const std::string variable(*entry);
            const bool replaced =
                !options.preload.isEmpty() &&
                (variable.rfind("LD_PRELOAD=", 0) == 0 || variable.rfind("ASAN_OPTIONS=", 0) == 0);
            if (variable.rfind("XDG_CONFIG_HOME=", 0) != 0 && !replaced)
                environmentStrings.push_back(variable);
        }
        environmentStrings.push_back(
            "XDG_CONFIG_HOME=" + QFile::encodeName(options.folder).toStdString() + "/config");
        if (!options.preload.isEmpty()) {
            environmentStrings.push_back("LD_PRELOAD=" +
                                         QFile::encodeName(options.preload).toStdString());
            // A sanitized program wants its runtime first; the library
            // only forwards to what follows it.
            const char* asan = std::getenv("ASAN_OPTIONS");
            environmentStrings.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") +
                                         (asan && *asan ? ":" : "") + "verify_asan_link_order=0");
        }
        std::vector<char*> envp;
        for (std::string& variable : environmentStrings)
            envp.push_back(variable.data());
        envp.push_back(nullptr);
        const QByteArray folder = QFile::encodeName(options.folder);
        const SmallFileSystem small = SmallFileSystem::prepare(options);

        int outPipe[2];
        int errPipe[2];
        if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe failed";
            return;
        }
        if (options.terminalOutput && !openTerminal(outPipe)) {
            ::close(errPipe[0]);
            ::close(errPipe[1]);
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(outPipe[1], STDOUT_FILENO);
            ::dup2(errPipe[1], STDERR_FILENO);
            // What the test process does with its signals is no part of the test.
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            struct sigaction standard = {};
            standard.sa_handler = SIG_DFL;
            for (int number = 1; number < NSIG; ++number)
                ::sigaction(number, &standard, nullptr);
            if (options.fileSizeLimit) {
                const rlimit limit{*options.fileSizeLimit, *options.fileSizeLimit};
                if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                    ::_exit(126);
            }
            if (options.smallFileSystemKiB && !small.mount())
                ::_exit(NoSmallFileSystem);
            if (dropRoot &&
                (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
                ::_exit(126);
            if (::chdir(folder.constData()) != 0)
                ::_exit(126);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(outPipe[1]);
        ::close(errPipe[1]);
        m_out = outPipe[0];
        m_err = errPipe[0];
        if (m_pid < 0) {
            ADD_FAILURE() << "fork failed";
            closeOutput();
            closeError();
        }
    }

    ~ProgramChild()
    {
        if (m_pid > 0 && !m_ended) {
            ::kill(m_pid, SIGKILL);
            reap(true);
        }
        closeOutput();
        closeError();
    }

    ProgramChild(const ProgramChild&) = delete;
    ProgramChild& operator=(const ProgramChild&) = delete;

    // Reads until `text` has come on standard output (or error). False when
    // the child closed the stream or the patience ran out first.
    bool waitForOutput(const QString& text) { return waitFor(m_output, text); }
    bool waitForError(const QString& text) { return waitFor(m_error, text); }

    // Closes the test's end of a pipe, as `| head -1` does once it has its line.
    void closeOutput() { closeEnd(m_out); }
    void closeError() { closeEnd(m_err); }

    void signal(int number)
    {
        if (m_pid > 0 && !m_ended)
            ::kill(m_pid, number);
    }

    // Reads the rest and waits for the end. False (and the child killed) when
    // it has not ended within the patience.
    bool finish()
    {
        const QDeadlineTimer deadline(kPatience);
        while ((m_out >= 0 || m_err >= 0) && !deadline.hasExpired())
            readSome(deadline);
        closeOutput();
        closeError();
        while (m_pid > 0 && !m_ended && !deadline.hasExpired()) {
            reap(false);
            if (!m_ended)
                QThread::msleep(5);
        }
        if (m_pid > 0 && !m_ended) {
            ::kill(m_pid, SIGKILL);
            reap(true);
            return false;
        }
        return m_pid > 0;
    }

    // After finish().
    bool exitedNormally() const { return WIFEXITED(m_status); }
    int exitCode() const { return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1; }
    int killedBy() const { return WIFSIGNALED(m_status) ? WTERMSIG(m_status) : 0; }

    QString output() const { return QString::fromUtf8(m_output); }
    const QByteArray& outputBytes() const { return m_output; }
    QString error() const { return QString::fromUtf8(m_error); }
    // How it ended and what it said, for a failure message.
    std::string story() const
    {
        return "exit " + std::to_string(exitCode()) + ", signal " + std::to_string(killedBy()) +
               "\nout:\n" + m_output.toStdString() + "\nerr:\n" + m_error.toStdString();
    }

private:
    // What the child needs to mount its small file system, made before the
    // fork; mount() itself makes only async-signal-safe calls.
    struct SmallFileSystem
    {
        std::string where;
        std::string options;
        std::string uidMap;
        std::string gidMap;
        bool asRoot = false;

        static SmallFileSystem prepare(const Options& options)
        {
            SmallFileSystem small;
            if (!options.smallFileSystemKiB)
                return small;
            small.where = QFile::encodeName(options.folder).toStdString() + "/small";
            small.options = "size=" + std::to_string(*options.smallFileSystemKiB) + "k,mode=0777";
            small.uidMap = std::to_string(::geteuid()) + " " + std::to_string(::geteuid()) + " 1";
            small.gidMap = std::to_string(::getegid()) + " " + std::to_string(::getegid()) + " 1";
            small.asRoot = ::geteuid() == 0;
            return small;
        }

        static bool put(const char* file, std::string_view text)
        {
            const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
            if (fd < 0)
                return false;
            const bool written =
                ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
            ::close(fd);
            return written;
        }

        bool mount() const
        {
            if (asRoot
                    ? ::unshare(CLONE_NEWNS) != 0
                    : ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 ||
                          !put("/proc/self/setgroups", "deny") ||
                          !put("/proc/self/uid_map", uidMap) || !put("/proc/self/gid_map", gidMap))
                return false;
            // Private first, so that the mount never reaches the test's own view.
            return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                   ::mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) == 0;
        }
    };

    // A pseudo-terminal in place of the output pipe: the test reads its
    // master end, and the child gets the other end as the pipe's write end.
    // Opened here, so that the master never sees a terminal that nobody has
    // opened yet.
    static bool openTerminal(int (&ends)[2])
    {
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        const char* name = master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0
                               ? ::ptsname(master)
                               : nullptr;
        const int slave = name ? ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
        if (slave < 0) {
            ADD_FAILURE() << "no pseudo-terminal";
            if (master >= 0)
                ::close(master);
            return false;
        }
        ::close(ends[0]);
        ::close(ends[1]);
        ends[0] = master;
        ends[1] = slave;
        return true;
    }

    bool waitFor(const QByteArray& stream, const QString& text)
    {
        const QByteArray wanted = text.toUtf8();
        const QDeadlineTimer deadline(kPatience);
        while (!stream.contains(wanted)) {
            const int& end = &stream == &m_output ? m_out : m_err;
            if (end < 0 || deadline.hasExpired())
                return false;
            readSome(deadline);
        }
        return true;
    }

    // One wait for either pipe, then whatever both have.
    void readSome(const QDeadlineTimer& deadline)
    {
        pollfd ends[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
        const int wait = static_cast<int>(std::min<qint64>(deadline.remainingTime(), 100));
        if (::poll(ends, 2, std::max(wait, 0)) <= 0)
            return;
        drain(ends[0], m_out, m_output);
        drain(ends[1], m_err, m_error);
    }

    static void drain(const pollfd& end, int& fd, QByteArray& into)
    {
        if (fd < 0 || end.revents == 0)
            return;
        char buffer[4096];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            into.append(buffer, got);
        } else if (got == 0 || errno != EINTR) {
            ::close(fd);
            fd = -1;
        }
    }

    static void closeEnd(int& fd)
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    void reap(bool block)
    {
        for (;;) {
            const pid_t done = ::waitpid(m_pid, &m_status, block ? 0 : WNOHANG);
            if (done == m_pid) {
                m_ended = true;
                return;
            }
            if (done == 0 || errno != EINTR)
                return;
        }
    }

    pid_t m_pid = -1;
    int m_out = -1;
    int m_err = -1;
    bool m_ended = false;
    int m_status = 0;
    QByteArray m_output;
    QByteArray m_error;
};

} // namespace qxt::test
