// The progress lines on a terminal, as the terminal shows them, and in the
// plain form of a pipe or a log.

#include "CliRig.h"
#include "TerminalScreen.h"

#include "app/cli/ProgressPrinter.h"
#include "app/cli/TerminalText.h"

#include <QRegularExpression>
#include <QTimer>

#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qxt::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::StartsWith;

bool anyRowMatches(const QStringList& rows, const QString& pattern)
{
    const QRegularExpression expression(QStringLiteral("^%1$").arg(pattern));
    return std::any_of(rows.begin(), rows.end(),
                       [&](const QString& row) { return expression.match(row).hasMatch(); });
}

TEST(CliTerminalTest, EachControllerKeepsOneLineRedrawnInPlaceThatEndsWithItsOutcome)
{
    CliRig rig;
    rig.terminal = true;
    auto leaving = rig.plug();
    rig.plug();
    leaving->setMisbehaviour({.unplugAfter = 60});
    const QString file = rig.firmware(QStringLiteral("fits.bin"), 8192);

    EXPECT_EQ(rig.run({QStringLiteral("flash"), QStringLiteral("--all"), file,
                       QStringLiteral("--dump-dir"), rig.folder()}),
              8);

    // Until the report, the screen never holds more than the two lines.
    TerminalScreen screen;
    bool sawWrite = false;
    bool sawVerify = false;
    for (const QString& write : rig.writes) {
        screen.feed(write);
        const QStringList rows = screen.rows();
        if (rows.size() > 2)
            break;
        sawWrite = sawWrite ||
                   anyRowMatches(rows, QStringLiteral("sim-2 sim/hidraw1  写入 +\\d+%  \\d+ s"));
        sawVerify =
            sawVerify || anyRowMatches(rows, QStringLiteral("sim-2 sim/hidraw1  校验 +\\d+%.*"));
    }
    EXPECT_TRUE(sawWrite);
    EXPECT_TRUE(sawVerify);

    screen = TerminalScreen();
    screen.feed(rig.writes.join(QString()));
    EXPECT_THAT(screen.lines(), ElementsAre("sim-1 sim/hidraw0  设备已断开，刷机未完成",
                                            "sim-2 sim/hidraw1  写入完成",
                                            StartsWith("sim-1 sim/hidraw0: 设备已断开，刷机未完成"),
                                            StartsWith("sim-2 sim/hidraw1: 写入完成"),
                                            StartsWith("exit status 8 ")))
        << rig.writes.join(QString()).toStdString();
}

TEST(CliTerminalTest, OnlyATerminalThatCanMoveTheCursorGetsLinesRedrawnInPlace)
{
    EXPECT_TRUE(cli::drawsInPlace(true, "xterm-256color"));
    EXPECT_TRUE(cli::drawsInPlace(true, "linux"));
    EXPECT_FALSE(cli::drawsInPlace(true, "dumb"));
    EXPECT_FALSE(cli::drawsInPlace(true, ""));
    EXPECT_FALSE(cli::drawsInPlace(false, "xterm-256color"));
}

TEST(CliTerminalTest, ANoteGoesAboveTheProgressLinesWhichAreDrawnWholeBelowIt)
{
    QString shown;
    cli::Console console;
    console.out = [&](const QString& text) { shown += text; };
    console.err = console.out;
    cli::ProgressPrinter printer(console, cli::ProgressPrinter::Form::Terminal,
                                 {QStringLiteral("a"), QStringLiteral("b")});
    printer.progress(0, {FlashPhase::Write, 0, 3200});
    printer.progress(1, {FlashPhase::Write, 1600, 3200});
    printer.note(QStringLiteral("first line\nsecond line"));
    printer.progress(0, {FlashPhase::ReadBack, 0, 3200});

    TerminalScreen screen;
    screen.feed(shown);
    EXPECT_THAT(screen.lines(),
                ElementsAre("first line", "second line", "a  校验   0%", "b  写入  50%  1 s"));
}

// Pauses of a few milliseconds in a local event loop, as the real pacing takes
// them: what reaches a session meanwhile, a stop and its result, runs inside
// a pause, and the flash goes on from there as it unwinds.
class LoopPacer : public Pacer
{
public:
    void pause(std::chrono::milliseconds, Input) override
    {
        wait([] { return false; }, std::chrono::milliseconds(5));
    }
};

// A terminal echoes Ctrl+C as "^C" where the cursor rests, under the lines,
// before the signal reaches the program; the rig's writes get it at the same
// place. A first Ctrl+C that moved the cursor up from there wrote its warning
// into the first line, from its third column on. A stopped flash that
// counted another report as it unwound drew it over its outcome.
TEST(CliTerminalTest, TheFirstCtrlCsWarningStartsAtColumnZeroAndTheLastFrameShowsEachStop)
{
    CliRig rig;
    rig.terminal = true;
    rig.watchSignals = true;
    rig.pacers = [] { return std::make_unique<LoopPacer>(); };
    auto first = rig.plug();
    rig.plug();
    // 192 data reports: about every second one is worth another percent, and
    // so an event, and the flashes are still writing at the second Ctrl+C.
    const QString file = rig.firmware(QStringLiteral("fits.bin"), 0x1800);
    int pressed = 0;
    QTimer keys;
    keys.setInterval(1);
    QObject::connect(&keys, &QTimer::timeout, [&] {
        const bool due = pressed == 0 ? first->reportsReceived() >= 20
                                      : rig.err.contains(QStringLiteral("再按一次 Ctrl+C"));
        if (!due)
            return;
        rig.writes.append(QStringLiteral("^C"));
        ::kill(::getpid(), SIGINT);
        if (++pressed == 2)
            keys.stop();
    });
    keys.start();

    EXPECT_EQ(rig.run({QStringLiteral("flash"), QStringLiteral("--all"), file,
                       QStringLiteral("--dump-dir"), rig.folder()}),
              130);

    TerminalScreen screen;
    screen.feed(rig.writes.join(QString()));
    EXPECT_THAT(
        screen.lines(),
        ElementsAre(
            "正在刷机，退出可能导致手柄无法使用。再按一次 Ctrl+C 停止刷机。",
            "Flashing: stopping now may leave the controller unusable. Press Ctrl+C again to stop.",
            "sim-1 sim/hidraw0  已停止 (stopped by Ctrl+C)",
            "sim-2 sim/hidraw1  已停止 (stopped by Ctrl+C)",
            "sim-1 sim/hidraw0: 已停止 (stopped by Ctrl+C)  [status 130: stopped]",
            "sim-2 sim/hidraw1: 已停止 (stopped by Ctrl+C)  [status 130: stopped]",
            "exit status 130 (stopped)"))
        << rig.writes.join(QString()).toStdString();
}

// A stopped flash may count another report as it unwinds. Shown, it would
// take the place of the outcome on a terminal, or follow it in a log.
TEST(CliTerminalTest, AnOutcomeIsTheLastWordOfItsControllerInEveryForm)
{
    using Form = cli::ProgressPrinter::Form;
    for (const Form form : {Form::Terminal, Form::Plain, Form::Json}) {
        QString shown;
        cli::Console console;
        console.out = [&](const QString& text) { shown += text; };
        console.err = console.out;
        cli::ProgressPrinter printer(console, form, {QStringLiteral("a")});
        printer.progress(0, {FlashPhase::Write, 1600, 3200});
        printer.outcome(0,
                        {cli::ExitStatus::Stopped, QStringLiteral("已停止 (stopped by Ctrl+C)")});
        const QString untilTheOutcome = shown;

        printer.progress(0, {FlashPhase::Write, 3200, 3200});
        printer.progress(0, {FlashPhase::ReadBack, 0, 3200});
        EXPECT_EQ(shown, untilTheOutcome) << int(form);
    }
}

// Each line is cut to one column less than the terminal's width. A Chinese
// character takes two columns and never straddles the edge.
TEST(CliTerminalTest, LinesWiderThanTheTerminalAreCutToItsWidth)
{
    struct Case
    {
        int width;
        const char* row;
    };
    const QString message = QStringLiteral("设备已断开，刷机未完成"); // 35 columns with the name
    const Case cases[] = {
        {80, "sim/hidraw0  设备已断开，刷机未完成"},
        {36, "sim/hidraw0  设备已断开，刷机未完成"},
        {35, "sim/hidraw0  设备已断开，刷机未完…"},
        {34, "sim/hidraw0  设备已断开，刷机未…"},
        {17, "sim/hidraw0  设…"},
        {16, "sim/hidraw0  …"},
        {3, "s…"},
    };
    for (const Case& row : cases) {
        QString shown;
        cli::Console console;
        console.out = [&](const QString& text) { shown += text; };
        console.err = console.out;
        cli::ProgressPrinter printer(console, cli::ProgressPrinter::Form::Terminal,
                                     {QStringLiteral("sim/hidraw0"), QStringLiteral("sim/hidraw1")},
                                     [&] { return row.width; });
        // Two redraws: a line that wrapped would leave rows behind.
        printer.outcome(0, {cli::ExitStatus::Disconnected, message});
        printer.outcome(1, {cli::ExitStatus::Disconnected, message});

        TerminalScreen screen(row.width);
        screen.feed(shown);
        const std::string second =
            QString::fromUtf8(row.row)
                .replace(QStringLiteral("hidraw0"), QStringLiteral("hidraw1"))
                .toStdString();
        EXPECT_THAT(screen.lines(), ElementsAre(row.row, second)) << row.width;
    }
}

// Through a whole flash with a controller lost on the way: a line that
// wrapped would push the lines down and leave copies above them.
TEST(CliTerminalTest, OnANarrowTerminalTheLinesStayOnTheirRowsThroughAWholeFlash)
{
    CliRig rig;
    rig.terminal = true;
    rig.columns = 26; // the port and the path take 19
    auto leaving = rig.plug();
    rig.plug();
    leaving->setMisbehaviour({.unplugAfter = 60});
    const QString file = rig.firmware(QStringLiteral("fits.bin"), 8192);

    EXPECT_EQ(rig.run({QStringLiteral("flash"), QStringLiteral("--all"), file,
                       QStringLiteral("--dump-dir"), rig.folder()}),
              8);

    // The progress lines are drawn with escape sequences, the report without.
    TerminalScreen screen(26);
    int redraws = 0;
    for (const QString& write : rig.writes) {
        if (!write.contains(QLatin1Char('\x1b')))
            break;
        screen.feed(write);
        ++redraws;
        ASSERT_LE(screen.rows().size(), 2) << "after redraw " << redraws << ":\n"
                                           << screen.rows().join(QLatin1Char('\n')).toStdString();
    }
    // At least the two lines' first frame, each phase's and each outcome's.
    EXPECT_GE(redraws, 5);
    EXPECT_THAT(screen.lines(),
                ElementsAre("sim-1 sim/hidraw0  设备…", "sim-2 sim/hidraw1  写入…"));
}

// Without a terminal: a line per phase and every 10 %, and one for the
// version read, which has no percent to tell.
TEST(CliTerminalTest, ThePlainFormGivesEachPhaseEveryTenPercentAndTheVersionReadOnce)
{
    CliRig rig;
    rig.plug();
    rig.plug();
    const QString file = rig.firmware(QStringLiteral("fits.bin"), 8192);
    ASSERT_EQ(rig.run({QStringLiteral("flash"), QStringLiteral("--all"), file,
                       QStringLiteral("--dump-dir"), rig.folder()}),
              0)
        << rig.out.toStdString();

    const std::vector<std::string> expected = {
        "写入   0%", "写入  10%", "写入  20%", "写入  30%", "写入  40%", "写入  50%",
        "写入  60%", "写入  70%", "写入  80%", "写入  90%", "写入 100%", "校验   0%",
        "校验  10%", "校验  20%", "校验  30%", "校验  40%", "校验  50%", "校验  60%",
        "校验  70%", "校验  80%", "校验  90%", "校验 100%", "读取版本",  "写入完成"};
    const QRegularExpression secondsLeft(QStringLiteral("  \\d+ s$"));
    for (const QString& device :
         {QStringLiteral("sim-1 sim/hidraw0"), QStringLiteral("sim-2 sim/hidraw1")}) {
        std::vector<std::string> progress;
        for (QString line : rig.out.split(QLatin1Char('\n'))) {
            const QString prefix = device + QStringLiteral(": ");
            // The report's line, with the identity and the dump, comes after.
            if (!line.startsWith(prefix) || line.contains(QStringLiteral("[status")))
                continue;
            progress.push_back(line.mid(prefix.size()).remove(secondsLeft).toStdString());
        }
        EXPECT_THAT(progress, ElementsAreArray(expected)) << device.toStdString();
    }
}

TEST(CliTerminalTest, ChineseCharactersTakeTwoColumnsAndACutNeverSplitsOne)
{
    struct Width
    {
        const char* name;
        QString text;
        int columns;
    };
    const Width widths[] = {
        {"ascii", QStringLiteral("sim/hidraw0"), 11},
        {"chinese", QStringLiteral("写入完成"), 8},
        {"fullwidth_punctuation", QStringLiteral("，：。"), 6},
        {"hangul", QStringLiteral("한국"), 4},
        {"combining_accent", QStringLiteral("e\u0301"), 1},
        {"emoji_beyond_16_bits", QStringLiteral("😀"), 2},
        {"ellipsis", QStringLiteral("…"), 1},
        {"control_character", QStringLiteral("\t"), 0},
    };
    for (const Width& row : widths)
        EXPECT_EQ(cli::textColumns(row.text), row.columns) << row.name;

    struct Cut
    {
        const char* name;
        QString text;
        int columns;
        QString cut;
    };
    const Cut cuts[] = {
        {"fits_exactly", QStringLiteral("写入完成"), 8, QStringLiteral("写入完成")},
        {"even_width", QStringLiteral("写入完成"), 6, QStringLiteral("写入…")},
        {"odd_width", QStringLiteral("写入完成"), 7, QStringLiteral("写入完…")},
        {"emoji_goes_whole", QStringLiteral("a😀b"), 3, QStringLiteral("a…")},
        {"only_the_mark", QStringLiteral("abc"), 1, QStringLiteral("…")},
        {"no_room", QStringLiteral("abc"), 0, QString()},
    };
    for (const Cut& row : cuts)
        EXPECT_EQ(cli::cutToColumns(row.text, row.columns), row.cut) << row.name;
}

// The kernel's window size first, as it follows the terminal when it is
// resized; $COLUMNS where there is none; else 80.
TEST(CliTerminalTest, TheWidthIsTheTerminalsThenColumnsThenEighty)
{
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0) << "no pseudo-terminal";
    const QByteArray columnsBefore = qgetenv("COLUMNS");
    const bool hadColumns = qEnvironmentVariableIsSet("COLUMNS");
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);

    qputenv("COLUMNS", "57");
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 132;
    ASSERT_EQ(::ioctl(terminal, TIOCSWINSZ, &size), 0);
    EXPECT_EQ(cli::terminalColumns(terminal), 132);
    size.ws_col = 0; // a serial line that knows no size
    ASSERT_EQ(::ioctl(terminal, TIOCSWINSZ, &size), 0);
    EXPECT_EQ(cli::terminalColumns(terminal), 57);
    EXPECT_EQ(cli::terminalColumns(pipeEnds[1]), 57);
    qputenv("COLUMNS", "wide");
    EXPECT_EQ(cli::terminalColumns(pipeEnds[1]), 80);
    qunsetenv("COLUMNS");
    EXPECT_EQ(cli::terminalColumns(pipeEnds[1]), 80);

    if (hadColumns)
        qputenv("COLUMNS", columnsBefore);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    ::close(terminal);
}

} // namespace
} // namespace qxt::test
