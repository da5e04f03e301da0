// The progress lines on a terminal, as the terminal shows them.

#include "CliRig.h"
#include "TerminalScreen.h"

#include "app/cli/ProgressPrinter.h"

#include <QRegularExpression>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qxt::test {
namespace {

using ::testing::ElementsAre;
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
        sawWrite =
            sawWrite || anyRowMatches(rows, QStringLiteral("sim/hidraw1  写入 +\\d+%  \\d+ s"));
        sawVerify = sawVerify || anyRowMatches(rows, QStringLiteral("sim/hidraw1  校验 +\\d+%.*"));
    }
    EXPECT_TRUE(sawWrite);
    EXPECT_TRUE(sawVerify);

    screen = TerminalScreen();
    screen.feed(rig.writes.join(QString()));
    EXPECT_THAT(screen.lines(),
                ElementsAre("sim/hidraw0  设备已断开，刷机未完成", "sim/hidraw1  写入完成",
                            StartsWith("sim/hidraw0: 设备已断开，刷机未完成"),
                            StartsWith("sim/hidraw1: 写入完成"), StartsWith("exit status 8 ")))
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
    using cli::SessionPhase;
    printer.progress(0, {SessionPhase::Writing, 0, 3200});
    printer.progress(1, {SessionPhase::Writing, 1600, 3200});
    printer.note(QStringLiteral("first line\nsecond line"));
    printer.progress(0, {SessionPhase::Verifying, 0, 3200});

    TerminalScreen screen;
    screen.feed(shown);
    EXPECT_THAT(screen.lines(),
                ElementsAre("first line", "second line", "a  校验   0%", "b  写入  50%  1 s"));
}

} // namespace
} // namespace qxt::test
