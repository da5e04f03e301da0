#include "app/cli/CliRunner.h"

#include "app/cli/CliCommand.h"
#include "app/cli/CliJson.h"
#include "app/cli/CommandLine.h"
#include "app/cli/CommandRun.h"
#include "app/cli/MallocArenas.h"
#include "app/cli/SignalWatch.h"

#include <QLoggingCategory>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace qxt::cli {

namespace {

using Command = CommandLine::Command;

const QString& ProgramName = CommandRun::ProgramName;

// A closed pipe (`| head -1`) or a terminal that went away fails every write
// from then on. That ends the printing to the stream and nothing else: a
// flash under way must finish whether or not anyone still reads about it.
std::function<void(const QString&)> printerTo(std::FILE* stream)
{
    // The flag is shared because std::function copies its target: when one printer is assigned to
    // both console streams, each copy must learn that the stream is closed.
    auto closed = std::make_shared<bool>(false);
    return [stream, closed](const QString& text) {
        if (*closed)
            return;
        const QByteArray bytes = text.toUtf8();
        const auto size = static_cast<std::size_t>(bytes.size());
        // Flushing after every text brings a failure to light at once and keeps the output in step
        // with the events.
        if (std::fwrite(bytes.constData(), 1, size, stream) != size || std::fflush(stream) != 0)
            *closed = true;
    };
}

// All of `bytes` to standard output. On a regular file they are synced too:
// a disk that fails them says so before the backup is told as written.
bool writeStandardOutput(QByteArrayView bytes, QString* reason)
{
    const char* data = bytes.data();
    qsizetype left = bytes.size();
    // write() may take fewer bytes than offered. Of 65,280 bytes a pipe might take 4,096 at first;
    // the loop then goes on with the remaining 61,184 from where it stopped.
    while (left > 0) {
        const ssize_t written = ::write(STDOUT_FILENO, data, static_cast<std::size_t>(left));
        // A signal that arrives before anything was written is no failure, so the same bytes are
        // tried again.
        if (written < 0 && errno == EINTR)
            continue;
        // A return of zero sets no errno, so EIO stands in for it; without this case the loop
        // could spin forever.
        if (written <= 0) {
            *reason = QString::fromLocal8Bit(std::strerror(written < 0 ? errno : EIO));
            return false;
        }
        data += written;
        left -= written;
    }
    struct stat status = {};
    // Only regular files are synced, since fsync() fails on pipes and terminals and would turn a
    // good write into an error.
    if (::fstat(STDOUT_FILENO, &status) == 0 && S_ISREG(status.st_mode) &&
        ::fsync(STDOUT_FILENO) != 0) {
        *reason = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
}

} // namespace

int runCommandLine(const QStringList& arguments, CliEnvironment environment)
{
    // From the very start: even a usage error must not die of a closed pipe.
    std::unique_ptr<SignalWatch> signalWatch;
    if (environment.watchInterrupts)
        signalWatch = std::make_unique<SignalWatch>();
    if (!environment.console.out)
        environment.console.out = printerTo(stdout);
    if (!environment.console.err)
        environment.console.err = printerTo(stderr);
    if (!environment.bytesOut)
        environment.bytesOut = writeStandardOutput;
    limitMallocArenas();
    const ParsedCommandLine parsed = parseCommandLine(arguments);
    if (!parsed.error.isEmpty()) {
        environment.console.err(QStringLiteral("%1: %2\nTry '%1 --help' for more information.\n")
                                    .arg(ProgramName, parsed.error));
        if (asksForJson(arguments))
            environment.console.out(jsonLine(errorObject(ExitStatus::UsageError, parsed.error)));
        return code(ExitStatus::UsageError);
    }
    const CommandLine& line = parsed.commandLine;
    // Standard output carries the backup's bytes and nothing else.
    if (line.backupToStandardOutput())
        environment.console.out = environment.console.err;
    if (line.command == Command::Help) {
        environment.console.out(helpText());
        return code(ExitStatus::Succeeded);
    }
    if (line.command == Command::Version) {
        environment.console.out(versionText());
        return code(ExitStatus::Succeeded);
    }
    if (line.verbose)
        QLoggingCategory::setFilterRules(QStringLiteral("qxt.wire.debug=true"));
    CommandRun run(line, environment, signalWatch.get());
    return CliCommand::of(line.command)->run(run);
}

} // namespace qxt::cli
