// The window programs as a user starts them from a terminal: --help and
// --version answer without a window, and where no display can be reached the
// program says so in one line instead of Qt's abort.

#include "support/EventWait.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gmock/gmock.h>

namespace qxt::test {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

struct Program
{
    const char* name;
    const char* path;
    const char* tryInstead;
};

const Program Programs[] = {
    {"qxt-bt-isp", QXT_TOOL_PROGRAM, "qxt-bt-isp-cli list"},
    {"qxt-bt-isp-demo", QXT_DEMO_PROGRAM, "qxt-bt-isp-cli --simulate 1 list"},
};

struct ProgramRun
{
    bool exitedNormally = false;
    int status = -1;
    std::string out;
    std::string err;
};

// The session of a terminal without a graphical one, with `display` as
// DISPLAY when it is given.
ProgramRun run(const Program& program, const QStringList& arguments, const char* display = nullptr)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    if (display)
        environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QString::fromLatin1(program.path), arguments);
    EXPECT_TRUE(process.waitForFinished(static_cast<int>(kPatience.count())))
        << program.name << " did not end";
    return {process.exitStatus() == QProcess::NormalExit, process.exitCode(),
            process.readAllStandardOutput().toStdString(),
            process.readAllStandardError().toStdString()};
}

TEST(WindowProgram, HelpAndVersionAnswerWithoutADisplay)
{
    for (const Program& program : Programs) {
        SCOPED_TRACE(program.name);
        for (const char* option : {"--help", "-h"}) {
            const ProgramRun help = run(program, {QString::fromLatin1(option)});
            ASSERT_TRUE(help.exitedNormally) << option;
            EXPECT_EQ(help.status, 0) << option;
            EXPECT_THAT(help.out,
                        StartsWith(std::string("Usage: ") + program.name + " [OPTION]...\n"));
            EXPECT_THAT(help.out,
                        HasSubstr("  -V, --version  Show the program's version and exit."));
            EXPECT_THAT(help.out, HasSubstr(std::string("  ") + program.tryInstead + "\n"));
            EXPECT_EQ(help.err, "") << option;
        }
        for (const char* option : {"--version", "-V"}) {
            const ProgramRun version = run(program, {QString::fromLatin1(option)});
            ASSERT_TRUE(version.exitedNormally) << option;
            EXPECT_EQ(version.status, 0) << option;
            EXPECT_THAT(version.out,
                        MatchesRegex(std::string(program.name) + " \\(QXT_BT_ISP\\) [0-9.]+\n"))
                << option;
            EXPECT_EQ(version.err, "") << option;
        }
    }
}

struct Start
{
    const char* display; // none when null
    QStringList arguments;
};

// No display named, or one named that is not there: both end the same way,
// with status 1, never with Qt's abort and its lines about plugins. Qt's own
// options go to Qt, even one that holds the letter h.
TEST(WindowProgram, WithoutADisplayTheProgramSaysSoInOneLine)
{
    const Start starts[] = {
        {nullptr, {}},
        {":4711", {}},
        {nullptr, {QStringLiteral("-stylesheet"), QStringLiteral("none.qss")}},
    };
    for (const Program& program : Programs) {
        for (const Start& start : starts) {
            SCOPED_TRACE(program.name);
            SCOPED_TRACE(start.display ? start.display : "no DISPLAY");
            SCOPED_TRACE(start.arguments.join(QLatin1Char(' ')).toStdString());
            const ProgramRun started = run(program, start.arguments, start.display);
            ASSERT_TRUE(started.exitedNormally) << "ended by a signal";
            EXPECT_EQ(started.status, 1);
            EXPECT_EQ(started.err,
                      std::string(program.name) +
                          ": the window needs a graphical session, and no display could be "
                          "opened (DISPLAY, WAYLAND_DISPLAY); try the command line instead: " +
                          program.tryInstead + "\n");
            EXPECT_EQ(started.out, "");
        }
    }
}

} // namespace
} // namespace qxt::test
