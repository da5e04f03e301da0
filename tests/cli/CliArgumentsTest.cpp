#include "support/EventWait.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>

#include <gmock/gmock.h>

namespace qxt::test {
namespace {

using ::testing::HasSubstr;

// The real program, as a user or a script runs it.
struct ProgramRun
{
    // -1 marks a program that crashed; no real exit code has that value, so it cannot match an
    // expected status.
    int status = -1;
    QString out;
    QString err;
};

// Blocks until the program ends or kPatience is over. A timeout fails the test but does not leave
// this function, as EXPECT_TRUE goes on; the QProcess destructor then kills the child.
ProgramRun runProgram(const QStringList& arguments, const QString& folder)
{
    QProcess process;
    process.setProgram(QStringLiteral(QXT_CLI_PROGRAM));
    process.setArguments(arguments);
    process.setWorkingDirectory(folder);
    // Starts from the caller's environment, so that the child still finds what it needs to run,
    // and overrides a single variable.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Its own settings, never the user's.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder + QStringLiteral("/config"));
    process.setProcessEnvironment(environment);
    process.start();
    EXPECT_TRUE(process.waitForFinished(static_cast<int>(kPatience.count())));
    // exitCode() has a meaning only after a normal exit, hence the check before it is used.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

// One command line that must be refused, with the status and the words that the refusal has to
// give.
struct ArgumentCase
{
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    QStringList arguments; // "FIRMWARE" stands for the demo's sample firmware
    int status;
    const char* message; // on standard error
};

// GoogleTest finds this overload through the argument's namespace and shows the row's name in its
// output instead of the raw bytes of the struct.
void PrintTo(const ArgumentCase& row, std::ostream* out)
{
    *out << row.name;
}

// Has to stay above ArgumentCases: both are initialized in order of definition, and the rows copy
// this string.
const QString S = QStringLiteral("--simulate");

const ArgumentCase ArgumentCases[] = {
    {"no_command", {}, 2, "no command given"},
    {"unknown_command", {QStringLiteral("erase")}, 2, "unknown command 'erase'"},
    {"unknown_option",
     {QStringLiteral("list"), QStringLiteral("--fast")},
     2,
     "unknown option '--fast'"},
    {"option_of_another_command",
     {QStringLiteral("list"), QStringLiteral("--force")},
     2,
     "option '--force' does not go with this command"},
    {"command_option_before_the_command",
     {QStringLiteral("--force"), QStringLiteral("flash"), QStringLiteral("FIRMWARE")},
     2,
     "option '--force' goes after the command"},
    {"value_missing",
     {S, QStringLiteral("1"), QStringLiteral("flash"), QStringLiteral("FIRMWARE"),
      QStringLiteral("--device")},
     2,
     "option '--device' needs a value"},
    {"value_given_to_a_switch",
     {QStringLiteral("--json=yes"), QStringLiteral("list")},
     2,
     "option '--json' takes no value"},
    {"second_operand",
     {S, QStringLiteral("1"), QStringLiteral("info"), QStringLiteral("FIRMWARE"),
      QStringLiteral("other.bin")},
     2,
     "unexpected argument 'other.bin'"},
    {"both_device_and_all",
     {S, QStringLiteral("1"), QStringLiteral("flash"), QStringLiteral("--all"),
      QStringLiteral("--device=sim/hidraw0"), QStringLiteral("FIRMWARE")},
     2,
     "give either --device or --all, not both"},
    {"missing_file_argument", {QStringLiteral("flash")}, 2, "missing firmware file"},
    {"missing_file",
     {S, QStringLiteral("1"), QStringLiteral("flash"), QStringLiteral("nothing.bin")},
     2,
     "Cannot open file nothing.bin: No such file or directory."},
    // A name is shown, never obeyed: its newline cannot start a line.
    {"missing_file_named_with_a_newline",
     {S, QStringLiteral("1"), QStringLiteral("flash"),
      QStringLiteral("a\nqxt-bt-isp-cli: all flashed")},
     2,
     "Cannot open file a\\nqxt-bt-isp-cli: all flashed: No such file or directory."},
    {"unreadable_file",
     {S, QStringLiteral("1"), QStringLiteral("info"), QStringLiteral(".")},
     2,
     "Cannot open file .: Is a directory."},
    {"file_too_large",
     {S, QStringLiteral("1"), QStringLiteral("flash"), QStringLiteral("large.bin")},
     5,
     "加载的文件过大"},
    {"port_with_a_star_inside",
     {S, QStringLiteral("1"), QStringLiteral("station"), QStringLiteral("--port"),
      QStringLiteral("1-*.3"), QStringLiteral("FIRMWARE")},
     2,
     "--port '1-*.3': '*' goes only at the end, for every port behind a hub"},
    {"port_empty",
     {S, QStringLiteral("1"), QStringLiteral("station"), QStringLiteral("--port"), QString(),
      QStringLiteral("FIRMWARE")},
     2,
     "--port needs a USB port path, such as 1-2.3 or 1-2.*"},
    {"bad_simulate",
     {S, QStringLiteral("many"), QStringLiteral("list")},
     2,
     "--simulate needs a number"},
    {"bad_address",
     {
         S,
         QStringLiteral("1"),
         QStringLiteral("flash"),
         QStringLiteral("FIRMWARE"),
         QStringLiteral("--device="),
     },
     2,
     "bad device address ''"},
    {"not_a_controller",
     {S, QStringLiteral("2"), QStringLiteral("flash"), QStringLiteral("FIRMWARE"),
      QStringLiteral("--device"), QStringLiteral("/dev/hidraw9")},
     3,
     "'/dev/hidraw9' is not a connected controller"},
    {"several_without_choice",
     {S, QStringLiteral("2"), QStringLiteral("flash"), QStringLiteral("FIRMWARE")},
     2,
     "2 controllers are connected: choose with --device PATH or --all"},
    {"backup_without_output",
     {S, QStringLiteral("1"), QStringLiteral("backup")},
     2,
     "backup needs -o FILE"},
    {"no_controller", {S, QStringLiteral("0"), QStringLiteral("list")}, 3, "没有找到正确的设备"},
    {"bad_vendor_id",
     {QStringLiteral("--vendor-id"), QStringLiteral("54C0A"), QStringLiteral("list")},
     2,
     "--vendor-id needs one to four hex digits, not '54C0A'"},
    {"vendor_id_not_hex",
     {QStringLiteral("--vendor-id=05xC"), QStringLiteral("list")},
     2,
     "--vendor-id needs one to four hex digits, not '05xC'"},
    {"empty_vendor_id",
     {QStringLiteral("--vendor-id="), QStringLiteral("list")},
     2,
     "--vendor-id needs one to four hex digits, not ''"},
    {"missing_dump_folder",
     {S, QStringLiteral("1"), QStringLiteral("flash"), QStringLiteral("FIRMWARE"),
      QStringLiteral("--dump-dir"), QStringLiteral("nowhere")},
     2,
     "no folder 'nowhere' for the dumps"},
};

class CliArgumentTest : public ::testing::TestWithParam<ArgumentCase>
{
};

TEST_P(CliArgumentTest, BadInputGetsAClearMessageAndItsStatus)
{
    const ArgumentCase& row = GetParam();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QFile large(folder.filePath(QStringLiteral("large.bin")));
    ASSERT_TRUE(large.open(QIODevice::WriteOnly));
    // 65281 is 0xFF01, one byte more than the 0xFF00 bytes from address 0x100 to 0xFFFF. The file
    // is made for every row, though only file_too_large names it.
    ASSERT_EQ(large.write(QByteArray(65281, '\x5A')), 65281);
    // Closing flushes the buffered bytes, so the child sees the file at its full size.
    large.close();
    QStringList arguments = row.arguments;
    // Works on a copy, as the table is shared and const. The text is replaced inside arguments
    // too, so no other argument may contain FIRMWARE. The path put in must be absolute, because
    // the child runs in the temporary folder.
    arguments.replaceInStrings(QStringLiteral("FIRMWARE"), QStringLiteral(QXT_DEMO_FIRMWARE_FILE));

    const ProgramRun run = runProgram(arguments, folder.path());
    EXPECT_EQ(run.status, row.status) << run.err.toStdString();
    // A substring is enough, so a row need not repeat what the program prints around its message.
    EXPECT_THAT(run.err.toStdString(), HasSubstr(row.message));
    // Refused before anything was flashed: no dump.
    EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("test.bin"))));
}

// Names each test after its row, so that a failure ends in /value_missing, say, and not in an
// index.
INSTANTIATE_TEST_SUITE_P(Arguments, CliArgumentTest, ::testing::ValuesIn(ArgumentCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The options every command takes go before its name or after it, and the
// help comes from the commands' declarations.
TEST(CliProgramTest, CommonOptionsGoBeforeOrAfterTheCommand)
{
    QTemporaryDir folder;
    for (const QStringList& arguments :
         {QStringList{QStringLiteral("--json"), S, QStringLiteral("1"), QStringLiteral("list")},
          QStringList{QStringLiteral("list"), QStringLiteral("--json"), S, QStringLiteral("1")}}) {
        const ProgramRun run = runProgram(arguments, folder.path());
        EXPECT_EQ(run.status, 0) << run.err.toStdString();
        EXPECT_THAT(run.out.toStdString(), HasSubstr("{\"")) << "not JSON";
    }
    const ProgramRun help =
        runProgram({QStringLiteral("flash"), QStringLiteral("--help")}, folder.path());
    EXPECT_EQ(help.status, 0);
    for (const char* line : {"  backup -o FILE        read the controller's flashable range",
                             "Options of flash:\n  --device PATH|PORT ", "  --dump-dir DIR        ",
                             "Options of backup:\n  -o, --output FILE     the file to write",
                             "  --vendor-id HEX       look for controllers",
                             "  --reinstall           write a file whose version the controller "
                             "shows without\n                        reading its content first",
                             "  --allow-older         write a file older than the controller's "
                             "firmware",
                             "  -o, --output FILE     the file to write; - for standard output, "
                             "which must not\n                        be a terminal"})
        EXPECT_THAT(help.out.toStdString(), HasSubstr(line));
}

TEST(CliProgramTest, HelpDocumentsEveryExitStatusAndSignal)
{
    QTemporaryDir folder;
    const ProgramRun run = runProgram({QStringLiteral("--help")}, folder.path());
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.out.toStdString(), HasSubstr("Usage: qxt-bt-isp-cli"));
    EXPECT_THAT(run.out.toStdString(), HasSubstr("Exit status:"));
    for (const char* line :
         {"  0    every controller", "  2    usage error", "  3    no controller",
          "  4    a dump or backup", "  5    file refused",
          "  6    the controller's device cannot be opened",
          "  7    the controller did not respond", "  8    the controller was disconnected",
          "  9    the read-back differs",
          "  130  stopped by Ctrl+C; or by SIGTERM or SIGHUP before the flash began"})
        EXPECT_THAT(run.out.toStdString(), HasSubstr(line));
    EXPECT_THAT(run.out.toStdString(),
                HasSubstr("Before any controller is touched, every dump and backup is tried"));
    // What each signal does, where a script writer or a service's author looks.
    for (const char* line :
         {"Signals:\n",
          "  Ctrl+C (SIGINT), Ctrl+\\ (SIGQUIT)\n                        during a flash a first "
          "one only warns",
          "  SIGTERM, SIGHUP       no new flash starts, and every flash under way finishes",
          "  SIGPIPE               ignored", "  SIGUSR1, SIGUSR2, SIGALRM",
          "  SIGPWR, SIGSTKFLT and the real-time signals\n                        ignored",
          "  SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGSYS, SIGABRT\n                        "
          "ignored when another process sends them."})
        EXPECT_THAT(run.out.toStdString(), HasSubstr(line));
    for (const char* option : {"--version", "-V"}) {
        const ProgramRun version = runProgram({QString::fromLatin1(option)}, folder.path());
        EXPECT_EQ(version.status, 0) << option;
        EXPECT_THAT(version.out.toStdString(),
                    ::testing::MatchesRegex("qxt-bt-isp-cli \\(QXT_BT_ISP\\) [0-9.]+\n"));
    }
}

TEST(CliProgramTest, SimulatedControllersTakeTheDemosSampleFirmware)
{
    QTemporaryDir folder;
    const ProgramRun run =
        runProgram({S, QStringLiteral("2"), QStringLiteral("flash"), QStringLiteral("--all"),
                    QStringLiteral(QXT_DEMO_FIRMWARE_FILE)},
                   folder.path());
    EXPECT_EQ(run.status, 0) << run.out.toStdString() << run.err.toStdString();
    EXPECT_THAT(run.out.toStdString(), HasSubstr("sim/hidraw0: 写入完成"));
    EXPECT_THAT(run.out.toStdString(), HasSubstr("sim/hidraw1: 写入完成"));
    EXPECT_TRUE(QFile::exists(folder.filePath(QStringLiteral("test-sim-1.bin"))));
    EXPECT_TRUE(QFile::exists(folder.filePath(QStringLiteral("test-sim-2.bin"))));
}

TEST(CliProgramTest, QuietPrintsOnlyTheReportAndVerboseTheWireTrace)
{
    QTemporaryDir folder;
    const ProgramRun quiet =
        runProgram({S, QStringLiteral("1"), QStringLiteral("-q"), QStringLiteral("flash"),
                    QStringLiteral(QXT_DEMO_FIRMWARE_FILE)},
                   folder.path());
    EXPECT_EQ(quiet.status, 0) << quiet.err.toStdString();
    // One line break means one line of output, so a single progress line would already fail this.
    EXPECT_EQ(quiet.out.count(QLatin1Char('\n')), 1) << quiet.out.toStdString();
    EXPECT_THAT(quiet.out.toStdString(), HasSubstr("sim/hidraw0: 写入完成"));

    const ProgramRun verbose =
        runProgram({S, QStringLiteral("1"), QStringLiteral("--verbose"), QStringLiteral("list")},
                   folder.path());
    EXPECT_EQ(verbose.status, 0);
    // The identity read and its reply, as a bug report needs them.
    EXPECT_THAT(verbose.err.toStdString(),
                HasSubstr("qxt.wire: sim/hidraw0 > 0.000000 01 33 CC 55 03 18 00 00 20"));
    // Only the start of the reply's line is matched; its time and bytes are left open.
    EXPECT_THAT(verbose.err.toStdString(), HasSubstr("qxt.wire: sim/hidraw0 < "));
}

TEST(CliProgramTest, FirstCtrlCWarnsAndTheSecondStopsEveryFlashCleanly)
{
    QTemporaryDir folder;
    // runProgram returns only after the child has ended, so this test drives its own process to
    // send signals midway, with the same separate settings folder.
    QProcess process;
    process.setProgram(QStringLiteral(QXT_CLI_PROGRAM));
    // Two controllers, to show that one interruption stops both flashes.
    process.setArguments({S, QStringLiteral("2"), QStringLiteral("flash"), QStringLiteral("--all"),
                          QStringLiteral(QXT_DEMO_FIRMWARE_FILE)});
    process.setWorkingDirectory(folder.path());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"),
                       folder.path() + QStringLiteral("/config"));
    process.setProcessEnvironment(environment);
    process.start();
    QString out;
    QString err;
    // Waits in up to 100 rounds of at most 100 ms, about 10 seconds in all. Each round drains both
    // streams, so what arrives on one while the other is awaited is kept for later checks. The
    // first argument must be out or err themselves, as the loop adds to those two and looks for
    // the text through the reference.
    auto waitForText = [&](QString& text, const char* wanted) {
        for (int tries = 0; tries < 100 && !text.contains(QString::fromUtf8(wanted)); ++tries) {
            process.waitForReadyRead(100);
            out += QString::fromUtf8(process.readAllStandardOutput());
            err += QString::fromUtf8(process.readAllStandardError());
        }
        return text.contains(QString::fromUtf8(wanted));
    };
    // The signal must arrive while a flash is under way, since that is when the first one only
    // warns. A 10% line proves that writing has begun.
    ASSERT_TRUE(waitForText(out, "写入  10%")) << out.toStdString();

    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    ASSERT_TRUE(waitForText(err, "再按一次 Ctrl+C 停止刷机")) << err.toStdString();
    // Only a warning: the flashes go on.
    EXPECT_FALSE(process.waitForFinished(500));
    // 30% lies past the 10% seen before the signal, so writing went on after the warning, and
    // enough is left for the second signal to interrupt.
    EXPECT_TRUE(waitForText(out, "写入  30%"));

    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    ASSERT_TRUE(process.waitForFinished(10000));
    // Collects what was printed while waitForFinished() ran, including the closing lines checked
    // below.
    out += QString::fromUtf8(process.readAllStandardOutput());
    // A process killed by the signal would show as CrashExit; a normal exit means the program
    // handled SIGINT and ended by itself.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    // 130 follows the shell's convention of 128 plus the signal's number, which is 2 for SIGINT.
    EXPECT_EQ(process.exitCode(), 130);
    EXPECT_THAT(out.toStdString(), HasSubstr("sim/hidraw0: 已停止"));
    EXPECT_THAT(out.toStdString(), HasSubstr("sim/hidraw1: 已停止"));
    EXPECT_THAT(out.toStdString(), HasSubstr("exit status 130 (stopped)"));
    // No dump, and nothing of the sessions' own left behind.
    QStringList left =
        QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    // The settings folder set through XDG_CONFIG_HOME may be there and does not count; removing an
    // absent name does nothing.
    left.removeAll(QStringLiteral("config"));
    // Comparing with an empty list, unlike isEmpty(), lets a failure show the names of the files
    // left over.
    EXPECT_EQ(left, QStringList{});
}

} // namespace
} // namespace qxt::test
