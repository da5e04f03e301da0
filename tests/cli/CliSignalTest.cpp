// What a shell, a closed terminal, `timeout` or a service manager does to the
// command line in the middle of a write: none of it may leave a half-written
// controller behind.

#include "CliRig.h"
#include "ProgramChild.h"
#include "app/cli/SignalWatch.h"

#include <QTimer>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <sys/mman.h>
#include <sys/wait.h>

#include <gmock/gmock.h>

namespace qxt::test {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

QByteArray demoFirmware()
{
    QFile file(QStringLiteral(QXT_DEMO_FIRMWARE_FILE));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

// One row per thing that can happen to the program while it writes.
struct SignalCase
{
    std::string name;
    int controllers;
    std::vector<int> sent;
    // What the other end has done by then: read its first line and gone
    // (`| head -1`), or gone with the terminal.
    bool closeOutput = false;
    bool closeError = false;
    const char* note = nullptr; // on standard error, when it is still read
};

const char* const FirstInterrupt =
    "Flashing: stopping now may leave the controller unusable. Press Ctrl+C again to stop.";
const char* const HangUp =
    "SIGHUP: the flashes under way finish, then the program exits; no new flash starts.";
const char* const Terminate =
    "SIGTERM: the flashes under way finish, then the program exits; no new flash starts.";

// Whether the signal `number` ends a process that leaves it as it is.
bool endsByDefault(int number)
{
    switch (number) {
    case SIGCHLD:
    case SIGCONT:
    case SIGURG:
    case SIGWINCH:
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
    case SIGSTOP:
        return false;
    default:
        return true;
    }
}

// The rows of particular things, then one for every signal that a process
// can catch and that would end it by default: a single one of each, sent by
// another process, lets the write finish. The numbers between the classic
// signals and SIGRTMIN belong to the C library, which lets no program handle
// them.
std::vector<SignalCase> signalCases()
{
    std::vector<SignalCase> cases = {
        {"output_closed_after_its_first_line", 1, {}, true},
        {"terminal_closed", 1, {SIGHUP}, true, true},
        {"terminate_with_two_controllers", 2, {SIGTERM}, false, false, Terminate},
        {"terminate_twice", 1, {SIGTERM, SIGTERM}, false, false, Terminate},
    };
    std::vector<int> numbers;
    for (int number = 1; number < 32; ++number)
        numbers.push_back(number);
    for (int number = SIGRTMIN; number <= SIGRTMAX; ++number)
        numbers.push_back(number);
    for (const int number : numbers) {
        if (number == SIGKILL || !endsByDefault(number))
            continue;
        const char* note = number == SIGINT || number == SIGQUIT ? FirstInterrupt
                           : number == SIGHUP                    ? HangUp
                           : number == SIGTERM                   ? Terminate
                                                                 : nullptr;
        const char* abbreviation = sigabbrev_np(number);
        const std::string name = abbreviation ? std::string("SIG") + abbreviation
                                              : "SIGRTMIN_" + std::to_string(number - SIGRTMIN);
        cases.push_back({name, 1, {number}, false, false, note});
    }
    return cases;
}

// Every row's flash runs at once, each a real child process on simulated
// controllers with the real pacing, so the whole table takes one flash's time.
TEST(CliSignalTest, NothingThatHappensToTheProgramMidWriteStopsTheFlashes)
{
    struct Run
    {
        const SignalCase& row;
        QTemporaryDir folder;
        std::unique_ptr<ProgramChild> child;
    };
    std::vector<std::unique_ptr<Run>> runs;
    const std::vector<SignalCase> cases = signalCases();
    for (const SignalCase& row : cases) {
        auto run = std::make_unique<Run>(Run{row, {}, {}});
        ASSERT_TRUE(run->folder.isValid());
        QStringList arguments{QStringLiteral("--simulate"), QString::number(row.controllers),
                              QStringLiteral("flash"), QStringLiteral(QXT_DEMO_FIRMWARE_FILE)};
        if (row.controllers > 1)
            arguments.append(QStringLiteral("--all"));
        run->child =
            std::make_unique<ProgramChild>(QStringLiteral(QXT_CLI_PROGRAM), arguments,
                                           ProgramChild::Options{.folder = run->folder.path()});
        runs.push_back(std::move(run));
    }

    for (const auto& run : runs) {
        const SignalCase& row = run->row;
        ProgramChild& child = *run->child;
        if (row.closeOutput && row.sent.empty()) {
            ASSERT_TRUE(child.waitForOutput(QStringLiteral("\n"))) << row.name;
        } else {
            // Well inside the write, which takes seconds.
            ASSERT_TRUE(child.waitForOutput(QStringLiteral("写入  10%"))) << row.name;
        }
        if (row.closeOutput)
            child.closeOutput();
        if (row.closeError)
            child.closeError();
        for (std::size_t index = 0; index < row.sent.size(); ++index) {
            // One at a time: two signals of a kind that are both pending are one.
            if (index > 0) {
                ASSERT_TRUE(child.waitForError(QString::fromUtf8(row.note))) << row.name;
            }
            child.signal(row.sent[index]);
        }
    }

    const QByteArray firmware = demoFirmware();
    for (const auto& run : runs) {
        const SignalCase& row = run->row;
        ProgramChild& child = *run->child;
        ASSERT_TRUE(child.finish()) << row.name << " did not end";
        EXPECT_TRUE(child.exitedNormally()) << row.name << ": " << child.story();
        EXPECT_EQ(child.exitCode(), 0) << row.name << ": " << child.story();
        // Every controller was written whole: what came back is the file.
        for (int index = 0; index < row.controllers; ++index) {
            const QString name = row.controllers == 1
                                     ? QStringLiteral("test.bin")
                                     : QStringLiteral("test-sim-%1.bin").arg(index + 1);
            QFile dump(run->folder.filePath(name));
            EXPECT_TRUE(dump.open(QIODevice::ReadOnly)) << row.name << ": " << child.story();
            EXPECT_EQ(dump.readAll().mid(256), firmware) << row.name;
        }
        if (!row.closeOutput) {
            EXPECT_THAT(child.output().toStdString(), HasSubstr("sim/hidraw0: 写入完成"))
                << row.name;
        }
        if (row.note) {
            EXPECT_THAT(child.error().toStdString(), HasSubstr(row.note)) << row.name;
        } else if (!row.closeError) {
            // Ignored: not a word about it.
            EXPECT_EQ(child.error(), QString()) << row.name;
        }
    }
}

// What the watch ignores when another process sends it must still end the
// program when it is real: a fault that came back to the faulting
// instruction for ever, or an abort() that returned, would hang or run on.
TEST(CliSignalTest, ARealFaultAndAnAbortStillEndTheProgram)
{
    struct Case
    {
        const char* name;
        void (*fail)();
    };
    const Case cases[] = {
        {"write_to_a_page_without_access",
         [] {
             void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
             *static_cast<volatile int*>(page) = 1;
         }},
        {"abort", [] { std::abort(); }},
    };
    for (const Case& row : cases) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            {
                cli::SignalWatch watch;
                row.fail();
            }
            ::_exit(0);
        }
        int status = 0;
        const QDeadlineTimer deadline(kPatience);
        pid_t ended = 0;
        while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 && !deadline.hasExpired())
            QThread::msleep(5);
        if (ended == 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            ADD_FAILURE() << row.name << ": waited in vain for the failing child to end";
            continue;
        }
        // By the signal, or by a sanitizer's report of it: never as if nothing happened.
        EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << row.name;
    }
}

// SIGTERM and SIGHUP stop what writes nothing yet. Here the signal comes
// while the controller is still answering its identity read.
TEST(CliSignalTest, AFlashThatHasNotBegunWhenSigtermComesNeverBegins)
{
    CliRig rig;
    rig.watchSignals = true;
    auto device = rig.plug();
    // Late, but within the identity read's limit.
    device->setMisbehaviour({.extraDelay = 1000ms});
    const QString file = rig.firmware(QStringLiteral("fits.bin"), 0x1800);
    const std::vector<std::uint8_t> before = device->memory(0x100, 0x1800);

    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (device->reportsReceived() >= 1) {
            poll.stop();
            ::kill(::getpid(), SIGTERM);
        }
    });
    poll.start();
    EXPECT_EQ(rig.run({QStringLiteral("flash"), file, QStringLiteral("--dump-dir"), rig.folder()}),
              130)
        << rig.out.toStdString() << rig.err.toStdString();

    EXPECT_THAT(rig.out.toStdString(),
                HasSubstr("sim/hidraw0: 未刷机 (SIGTERM came before the flash began; the "
                          "controller was not written)"));
    EXPECT_THAT(rig.err.toStdString(), HasSubstr("SIGTERM: the flashes under way finish"));
    // The identity read, and nothing after it.
    EXPECT_EQ(device->reportsReceived(), 1u);
    EXPECT_EQ(device->memory(0x100, 0x1800), before);
    EXPECT_FALSE(QFile::exists(rig.path(QStringLiteral("test.bin"))));
}

// A backup writes nothing into the controller: SIGHUP stops it at once, and
// no file is left.
TEST(CliSignalTest, SighupStopsABackupAtOnceAndLeavesNoFile)
{
    CliRig rig;
    rig.watchSignals = true;
    auto device = rig.plug();
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // The identity read and the first read command: the replies are coming.
        if (device->reportsReceived() >= 2) {
            poll.stop();
            ::kill(::getpid(), SIGHUP);
        }
    });
    poll.start();
    EXPECT_EQ(rig.run({QStringLiteral("backup"), QStringLiteral("-o"),
                       rig.path(QStringLiteral("backup.bin"))}),
              130)
        << rig.out.toStdString() << rig.err.toStdString();
    EXPECT_THAT(rig.out.toStdString(), HasSubstr("sim/hidraw0: 已停止 (stopped by SIGHUP)"));
    EXPECT_EQ(device->reportsReceived(), 2u);
    EXPECT_EQ(QDir(rig.folder()).entryList(QDir::Files | QDir::Hidden), QStringList{});
}

} // namespace
} // namespace qxt::test
