// The manual pages: the sections a reader of a command line's page looks
// for, the pages naming each other, and pages that format without a warning
// (which lintian would report).

#include "support/EventWait.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <gmock/gmock.h>

namespace qxt::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;
using ::testing::Not;

// A page made from its program's --help by help2man, or a hand-written one.
QString pagePath(const QString& name)
{
    // A page that starts or stops being generated has to be added to or taken from this pair of
    // names, since madeFromHelp() goes by the path built from it. For any other name the page is
    // looked for in the source directory.
    const bool fromHelp = name == QLatin1String("qxt-bt-isp-cli") ||
                          name == QLatin1String("qxt-bt-isp-virtual-controller");
    return QStringLiteral("%1/%2.1").arg(
        fromHelp ? QStringLiteral(QXT_MAN_BUILD_DIR) : QStringLiteral(QXT_MAN_SOURCE_DIR), name);
}

// Asks the path instead of keeping a second list of names. This needs the build directory not to
// be a leading part of the source directory's path, or hand-written pages would count as generated
// too.
bool madeFromHelp(const QString& name)
{
    return pagePath(name).startsWith(QStringLiteral(QXT_MAN_BUILD_DIR));
}

// A page that cannot be opened is recorded as a failure but does not stop the test: the caller
// gets an empty page, so its checks on the sections fail as well.
QString readPage(const QString& name)
{
    QFile file(pagePath(name));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    return QString::fromUtf8(file.readAll());
}

// The page's sections in order, each with its text.
std::vector<std::pair<std::string, QString>> sections(const QString& page)
{
    std::vector<std::pair<std::string, QString>> found;
    // The quotes are optional and stay outside the capture, so .SH NAME and .SH "EXIT STATUS" both
    // yield the bare heading.
    const QRegularExpression heading(QStringLiteral("^\\.SH \"?([^\"\\n]+)\"?$"));
    for (const QString& line : page.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = heading.match(line);
        // Lines before the first heading belong to no section and are dropped. Every later line
        // gets its newline back, which lets the tests look for text that spans lines, such as a
        // .TP, its tag and the words below it.
        if (match.hasMatch())
            found.emplace_back(match.captured(1).toStdString(), QString());
        else if (!found.empty())
            found.back().second += line + QLatin1Char('\n');
    }
    return found;
}

// The first section of that name wins. A missing one fails the test without ending it, and the
// empty text returned lets the caller carry on with its other checks.
QString section(const QString& page, const std::string& name)
{
    for (const auto& [heading, text] : sections(page)) {
        if (heading == name)
            return text;
    }
    ADD_FAILURE() << "no section " << name;
    return {};
}

void skipWithoutHelp2man()
{
#ifndef QXT_PAGES_FROM_HELP
    GTEST_SKIP() << "help2man is not installed: the build made no pages from --help";
#endif
}

TEST(ManualPagesTest, TheCommandLinesPageHasTheSectionsOfACommandsPageInTheirOrder)
{
    skipWithoutHelp2man();
    const QString page = readPage(QStringLiteral("qxt-bt-isp-cli"));
    std::vector<std::string> headings;
    for (const auto& [heading, text] : sections(page))
        headings.push_back(heading);
    // ElementsAre takes no extra, missing or swapped heading, so a section added to the page has
    // to be added here at its place.
    EXPECT_THAT(headings, ElementsAre("NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS",
                                      "ENVIRONMENT", "FILES", "EXAMPLES", "SEE ALSO"));

    // Each holds what belongs there, and the description keeps the rest.
    EXPECT_THAT(section(page, "DESCRIPTION").toStdString(), HasSubstr(".SS \"Signals:\""));
    const std::string exitStatus = section(page, "EXIT STATUS").toStdString();
    EXPECT_THAT(exitStatus, HasSubstr(".TP\n0\nevery controller succeeded"));
    EXPECT_THAT(exitStatus, HasSubstr(".TP\n130\nstopped by Ctrl+C"));
    // A subsection heading here would mean that the part of the help following the exit codes had
    // been swept into this section.
    EXPECT_THAT(exitStatus, Not(HasSubstr(".SS")));
    const std::string environment = section(page, "ENVIRONMENT").toStdString();
    // The .TP before and the newline after make each name a whole tag: a mention in running text
    // or a longer name beginning with TERM does not count.
    for (const char* variable : {".TP\nQT_LOGGING_RULES\n", ".TP\nTERM\n", ".TP\nCOLUMNS\n"})
        EXPECT_THAT(environment, HasSubstr(variable));
    // This compares the roff source, not formatted text: hyphens in the path are written there as
    // \-, and C++ doubles the backslash.
    EXPECT_THAT(section(page, "FILES").toStdString(),
                HasSubstr("/usr/lib/udev/rules.d/70\\-qxt\\-bt\\-isp.rules"));
    EXPECT_THAT(section(page, "EXAMPLES").toStdString(),
                HasSubstr("\\f(CW$ qxt-bt-isp-cli flash --all --dump-dir dumps firmware.bin\\fR"));
}

// Whichever page a reader opens, the others are a SEE ALSO away.
TEST(ManualPagesTest, EachPageNamesTheOthers)
{
    const QStringList pages{QStringLiteral("qxt-bt-isp"), QStringLiteral("qxt-bt-isp-cli"),
                            QStringLiteral("qxt-bt-isp-demo"),
                            QStringLiteral("qxt-bt-isp-virtual-controller")};
    for (const QString& page : pages) {
        // Only the reading of a generated page is skipped. Its name stays in the list, so the
        // hand-written pages must refer to it even in a build that made no such page.
        if (madeFromHelp(page)) {
#ifndef QXT_PAGES_FROM_HELP
            continue;
#endif
        }
        std::vector<std::string> named;
        // Without the multiline option ^ would match only at the start of the section, and at most
        // the first reference would be found. Text after (1), such as a comma, is allowed.
        const QRegularExpression reference(QStringLiteral("^\\.BR (\\S+) \\(1\\)"),
                                           QRegularExpression::MultilineOption);
        auto matches = reference.globalMatch(section(readPage(page), "SEE ALSO"));
        while (matches.hasNext())
            named.push_back(
                matches.next().captured(1).replace(QStringLiteral("\\-"), "-").toStdString());
        std::vector<std::string> others;
        for (const QString& other : pages) {
            if (other != page)
                others.push_back(other.toStdString());
        }
        // The order is free and further references are welcome. For qxt-bt-isp, say, the three
        // other names must be among those found.
        EXPECT_THAT(named, IsSupersetOf(others)) << page.toStdString();
    }
}

// A line of a page's source as it reads: without the font macro it may start
// with, and without the quotes that hold a macro's words together.
QString asRead(QString line)
{
    static const QRegularExpression macro(QStringLiteral("^\\.[A-Z]+ "));
    return line.remove(macro).remove(QLatin1Char('"')).trimmed();
}

// Each entry of a FILES section names a file on its tag line, the one line
// after .TP, and then tells what it is in a sentence: a name cut over two
// lines would run into the text, which would then begin in lower case.
TEST(ManualPagesTest, EachFileIsNamedOnItsTagLineThenToldInASentence)
{
    for (const QString& name : {QStringLiteral("qxt-bt-isp"), QStringLiteral("qxt-bt-isp-cli"),
                                QStringLiteral("qxt-bt-isp-demo")}) {
        if (madeFromHelp(name)) {
#ifndef QXT_PAGES_FROM_HELP
            continue;
#endif
        }
        SCOPED_TRACE(name.toStdString());
        QStringList entries = section(readPage(name), "FILES").split(QStringLiteral(".TP\n"));
        ASSERT_GT(entries.size(), 1) << "no entries";
        entries.removeFirst(); // what comes before the first .TP
        for (const QString& entry : entries) {
            const QStringList lines = entry.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            ASSERT_GE(lines.size(), 2) << entry.toStdString();
            const QString first = asRead(lines[1]);
            const QString last = asRead(lines.back());
            EXPECT_TRUE(!first.isEmpty() && first.front().isUpper())
                << asRead(lines[0]).toStdString() << ": " << first.toStdString();
            EXPECT_TRUE(last.endsWith(QLatin1Char('.')))
                << asRead(lines[0]).toStdString() << ": " << last.toStdString();
        }
    }
}

TEST(ManualPagesTest, EveryPageFormatsWithoutAWarning)
{
    for (const QString& name :
         {QStringLiteral("qxt-bt-isp"), QStringLiteral("qxt-bt-isp-cli"),
          QStringLiteral("qxt-bt-isp-demo"), QStringLiteral("qxt-bt-isp-virtual-controller")}) {
        if (madeFromHelp(name)) {
#ifndef QXT_PAGES_FROM_HELP
            continue;
#endif
        }
        // As lintian formats them, on a terminal of 80 columns.
        QProcess man;
        // Starts out empty instead of copying the caller's environment, so personal settings for
        // man cannot change the result. PATH is handed over because man and the formatters it runs
        // must still be found.
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        environment.insert(QStringLiteral("MANROFFSEQ"), QString());
        environment.insert(QStringLiteral("MANWIDTH"), QStringLiteral("80"));
        man.setProcessEnvironment(environment);
        // With -l man takes the path of a file instead of searching the installed pages, and -Z
        // ends the work at the formatter's intermediate output.
        man.start(QStringLiteral("man"),
                  {QStringLiteral("--warnings"), QStringLiteral("-E"), QStringLiteral("UTF-8"),
                   QStringLiteral("-l"), QStringLiteral("-Tutf8"), QStringLiteral("-Z"),
                   pagePath(name)});
        // Ends the whole test, leaving the remaining pages unchecked, because a process that is
        // still running has no exit code to judge.
        ASSERT_TRUE(man.waitForFinished(static_cast<int>(kPatience.count())))
            << "man did not finish " << name.toStdString();
        EXPECT_EQ(man.exitCode(), 0) << name.toStdString();
        // A warning can leave the exit code at 0, so standard error has to be empty as well.
        EXPECT_EQ(man.readAllStandardError().toStdString(), "") << name.toStdString();
    }
}

// runVirtualController() fills the fields by position, so their order matters to it.
struct ProgramRun
{
    int status = -1;
    std::string out;
    std::string err;
};

// Blocks until the program has ended or the patience has run out. The check cannot be an ASSERT,
// which returns without a value and so does not compile in a function that returns one.
ProgramRun runVirtualController(const QStringList& arguments)
{
    QProcess program;
    program.start(QStringLiteral(QXT_VIRTUAL_CONTROLLER_PROGRAM), arguments);
    EXPECT_TRUE(program.waitForFinished(static_cast<int>(kPatience.count())))
        << "the virtual controller did not finish";
    return {program.exitCode(), program.readAllStandardOutput().toStdString(),
            program.readAllStandardError().toStdString()};
}

// --version is the program's own, as everywhere; the identity block's
// version has an option of its own name. None of these needs /dev/uhid.
TEST(ManualPagesTest, TheVirtualControllersVersionIsItsOwnAndTheFirmwaresHasItsOwnOption)
{
    for (const char* option : {"--version", "-V"}) {
        const ProgramRun version = runVirtualController({QString::fromLatin1(option)});
        EXPECT_EQ(version.status, 0) << option;
        // MatchesRegex has to match the entire output, so a single line with the version is all
        // the program may print.
        EXPECT_THAT(version.out, ::testing::MatchesRegex(
                                     "qxt-bt-isp-virtual-controller \\(QXT_BT_ISP\\) [0-9.]+\n"))
            << option;
    }
    const ProgramRun help = runVirtualController({QStringLiteral("--help")});
    EXPECT_EQ(help.status, 0);
    EXPECT_THAT(help.out, HasSubstr("--firmware-version <hex>"));
    EXPECT_THAT(help.out, HasSubstr("-V, --version"));

    // All five digits are valid hexadecimal, but 0x12345 is 74565 and the limit FFFF is 65535: it
    // is the range that is refused here, not the spelling.
    const ProgramRun bad =
        runVirtualController({QStringLiteral("--firmware-version"), QStringLiteral("12345")});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "qxt-bt-isp-virtual-controller: IDs and versions are hexadecimal numbers "
                       "up to FFFF\n");
    // A bare number is not taken as a firmware version; that value needs its option in front.
    const ProgramRun stray = runVirtualController({QStringLiteral("0100")});
    EXPECT_EQ(stray.status, 1);
    EXPECT_EQ(stray.err, "qxt-bt-isp-virtual-controller: unexpected argument '0100'\n");
}

// The gadget's options are refused when they cannot take effect, before any
// device is made, each with its own reason; none of these needs root.
TEST(ManualPagesTest, TheVirtualControllerRefusesGadgetOptionsThatCannotTakeEffect)
{
    const ProgramRun help = runVirtualController({QStringLiteral("--help")});
    EXPECT_THAT(help.out, HasSubstr("--udc <name>"));
    const struct
    {
        QStringList arguments;
        std::string error;
    } cases[] = {
        {{QStringLiteral("--data-report-delay"), QStringLiteral("60")},
         "qxt-bt-isp-virtual-controller: --data-report-delay takes milliseconds and needs "
         "--udc\n"},
        {{QStringLiteral("--udc"), QStringLiteral("dummy_udc.0"),
          QStringLiteral("--data-report-delay"), QStringLiteral("soon")},
         "qxt-bt-isp-virtual-controller: --data-report-delay takes milliseconds and needs "
         "--udc\n"},
        {{QStringLiteral("--replug-after"), QStringLiteral("3000")},
         "qxt-bt-isp-virtual-controller: --replug-after takes milliseconds and needs "
         "--unplug-after\n"},
        {{QStringLiteral("--unplug-after"), QStringLiteral("5"), QStringLiteral("--replug-after"),
          QStringLiteral("-1")},
         "qxt-bt-isp-virtual-controller: --replug-after takes milliseconds and needs "
         "--unplug-after\n"},
        {{QStringLiteral("--unplug-after"), QStringLiteral("0")},
         "qxt-bt-isp-virtual-controller: --unplug-after takes a count from 1\n"},
    };
    for (const auto& [arguments, error] : cases) {
        const ProgramRun run = runVirtualController(arguments);
        EXPECT_EQ(run.status, 1) << arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(run.err, error) << arguments.join(QLatin1Char(' ')).toStdString();
    }
}

} // namespace
} // namespace qxt::test
