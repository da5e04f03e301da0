#pragma once

#include <QByteArray>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exception>

namespace qxt::test {

// What a child process sent back: its exit status and the bytes it wrote.
struct ChildResult
{
    bool exitedNormally = false;
    int exitCode = -1;
    QByteArray output;
};

// Runs `body` in a forked child whose regular files may not grow beyond
// `fileSizeLimit` bytes, with SIGXFSZ ignored: a write past the limit then fails
// with EFBIG, as one on a full disk fails with ENOSPC, without needing root or a
// small file system. `body` returns what the child reports; the child never
// returns into the test.
template <typename Body> ChildResult runWithFileSizeLimit(rlim_t fileSizeLimit, Body body)
{
    int channel[2];
    if (::pipe(channel) != 0) {
        ADD_FAILURE() << "pipe failed";
        return {};
    }
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(channel[0]);
        ::close(channel[1]);
        ADD_FAILURE() << "fork failed";
        return {};
    }
    if (child == 0) {
        ::close(channel[0]);
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{fileSizeLimit, fileSizeLimit};
        int code = ::setrlimit(RLIMIT_FSIZE, &limit) == 0 ? 0 : 2;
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
    ChildResult result;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(channel[0], buffer, sizeof buffer);
        if (got > 0)
            result.output.append(buffer, got);
        else if (got == 0 || errno != EINTR)
            break;
    }
    ::close(channel[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitedNormally = WIFEXITED(status);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

} // namespace qxt::test
