#pragma once

#include "support/EventWait.h"

#include <QByteArray>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exception>

namespace qxt::test {

// What a child process sent back: how it ended and the bytes it wrote.
struct ChildResult
{
    bool exitedNormally = false;
    int exitCode = -1;
    int signal = 0;      // the signal that ended it, or 0
    bool paused = false; // it reached the limit and paused there (AtTheLimit::WriterPauses)
    QByteArray output;
};

// What the child does when one of its writes reaches the file size limit.
enum class AtTheLimit
{
    // The write fails with EFBIG, as one on a full disk fails with ENOSPC.
    WriteFails,
    // The child stops inside that write until the parent has looked at what it
    // left on the disk so far; the write then fails with EFBIG.
    WriterPauses,
    // The child dies there of SIGKILL, as a writer killed part-way would.
    WriterIsKilled,
};

namespace detail {

// The child's ends of the pause: where it says that it stopped, and where it
// waits (for a byte or the end) to go on. Set in the child before it writes.
inline int pauseNotice = -1;
inline int pauseRelease = -1;

inline void pauseInsideTheWrite(int)
{
    const char paused = 'p';
    if (::write(pauseNotice, &paused, 1) != 1)
        ::_exit(5);
    char any = 0;
    while (::read(pauseRelease, &any, 1) < 0 && errno == EINTR) {
    }
}

inline void dieInsideTheWrite(int)
{
    ::raise(SIGKILL);
}

// Reads what comes from `fd` into *into until its end, or until one byte has
// come when `oneByte`; false when the deadline passed first.
inline bool readFrom(int fd, QByteArray* into, const QDeadlineTimer& deadline, bool oneByte)
{
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        const int waited = ::poll(&ready, 1, int(deadline.remainingTime()));
        if (waited < 0 && errno == EINTR)
            continue;
        if (waited <= 0)
            return false;
        char buffer[4096];
        const ssize_t got = ::read(fd, buffer, oneByte ? 1 : sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return true;
        into->append(buffer, got);
        if (oneByte)
            return true;
    }
}

} // namespace detail

// Runs `body` in a forked child whose regular files may not grow beyond
// `fileSizeLimit` bytes: a write past the limit then meets `atTheLimit`,
// without needing root, a small file system or luck in timing a kill. With
// AtTheLimit::WriterPauses, `whilePaused` runs in the parent while the child
// is stopped inside that write. `body` returns what the child reports; the
// child never returns into the test. Every wait ends within kPatience; a child
// that takes longer is killed and the test fails saying what it waited for.
template <typename Body, typename WhilePaused>
ChildResult runAtFileSizeLimit(rlim_t fileSizeLimit, AtTheLimit atTheLimit, Body body,
                               WhilePaused whilePaused)
{
    int channel[2];
    int notice[2];
    int release[2];
    if (::pipe(channel) != 0 || ::pipe(notice) != 0 || ::pipe(release) != 0) {
        ADD_FAILURE() << "pipe failed";
        return {};
    }
    const pid_t child = ::fork();
    if (child < 0) {
        for (const int fd : {channel[0], channel[1], notice[0], notice[1], release[0], release[1]})
            ::close(fd);
        ADD_FAILURE() << "fork failed";
        return {};
    }
    if (child == 0) {
        ::close(channel[0]);
        ::close(notice[0]);
        ::close(release[1]);
        detail::pauseNotice = notice[1];
        detail::pauseRelease = release[0];
        struct sigaction action = {};
        action.sa_handler = atTheLimit == AtTheLimit::WriteFails     ? SIG_IGN
                            : atTheLimit == AtTheLimit::WriterPauses ? detail::pauseInsideTheWrite
                                                                     : detail::dieInsideTheWrite;
        sigemptyset(&action.sa_mask);
        const rlimit limit{fileSizeLimit, fileSizeLimit};
        int code =
            ::sigaction(SIGXFSZ, &action, nullptr) == 0 && ::setrlimit(RLIMIT_FSIZE, &limit) == 0
                ? 0
                : 2;
        if (code == 0) {
            try {
                const QByteArray report = body();
                if (::write(channel[1], report.constData(), std::size_t(report.size())) !=
                    report.size())
                    code = 3;
            } catch (const std::exception&) {
                code = 4;
            }
        }
        ::_exit(code);
    }
    ::close(channel[1]);
    ::close(notice[1]);
    ::close(release[0]);
    ChildResult result;
    const QDeadlineTimer deadline(kPatience);
    if (atTheLimit == AtTheLimit::WriterPauses) {
        QByteArray paused;
        if (!detail::readFrom(notice[0], &paused, deadline, true))
            ADD_FAILURE() << "waited in vain for the child to reach the file size limit";
        result.paused = paused == "p";
        if (result.paused)
            whilePaused();
    }
    ::close(release[1]);
    if (!detail::readFrom(channel[0], &result.output, deadline, false)) {
        ADD_FAILURE() << "waited in vain for the child to end";
        ::kill(child, SIGKILL);
    }
    ::close(channel[0]);
    ::close(notice[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitedNormally = WIFEXITED(status);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return result;
}

// The write past the limit fails with EFBIG (AtTheLimit::WriteFails).
template <typename Body> ChildResult runWithFileSizeLimit(rlim_t fileSizeLimit, Body body)
{
    return runAtFileSizeLimit(fileSizeLimit, AtTheLimit::WriteFails, body, [] {});
}

} // namespace qxt::test
