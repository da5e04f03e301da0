// The protocol's order and bytes, pinned by one recorded exchange: a small
// flash (64 bytes, 强制升级) as the wire trace of the real HID layer wrote it.
// Both the simulated controller's own record of the same flash and the trace
// of a fresh run must read the same, timestamps aside.

#include "FlashFixture.h"
#include "support/WireTraceCapture.h"

#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QStringList>

namespace qxt::test {
namespace {

// A wire line with its time taken out: direction and bytes, which is what the
// transcript pins. Anything before the direction (the trace's device path) goes.
QString withoutTime(const QString& line)
{
    static const QRegularExpression wireLine(QStringLiteral("([<>]) \\d+\\.\\d{6}(.*)$"));
    const QRegularExpressionMatch match = wireLine.match(line);
    return match.hasMatch() ? match.captured(1) + match.captured(2) : QString();
}

QStringList withoutTimes(const QStringList& lines)
{
    QStringList result;
    for (const QString& line : lines) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty() && !trimmed.startsWith(QLatin1Char('#')))
            result.push_back(withoutTime(trimmed));
    }
    return result;
}

QStringList goldenTranscript()
{
    QFile file(QStringLiteral(QXT_GOLDEN_TRANSCRIPT));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << QXT_GOLDEN_TRANSCRIPT;
    return withoutTimes(QString::fromUtf8(file.readAll()).split(QLatin1Char('\n')));
}

class WireTranscript : public FlashFixture
{
protected:
    // The small flash the transcript holds, on a controller that fits nothing:
    // 强制升级 lets a 64-byte file through.
    void flashSmallFile()
    {
        openWithController();
        load(writeFile(QStringLiteral("small.bin"), firmwareFile(64)));
        child<QCheckBox>("CheckBox2")->setChecked(true);
        trace.clear();
        pressFlash();
        ASSERT_TRUE(waitForFlashEnd());
        ASSERT_EQ(messages(), std::vector<QString>{QStringLiteral("写入完成")});
        // The identity reply reaches the data handler after the procedure ends.
        settle(50);
    }

    WireTraceCapture trace;
};

TEST_F(WireTranscript, SimulatorRecordsTheGoldenExchange)
{
    flashSmallFile();
    const QStringList golden = goldenTranscript();
    ASSERT_FALSE(golden.isEmpty());
    EXPECT_EQ(withoutTimes(controller->wireLogText().split(QLatin1Char('\n'))), golden);
}

TEST_F(WireTranscript, WireTraceRecordsEveryReportOfTheExchange)
{
    flashSmallFile();
    const QStringList traced = trace.lines();
    ASSERT_FALSE(traced.isEmpty());
    for (const QString& line : traced)
        EXPECT_TRUE(line.startsWith(QString::fromStdString(controller->info().path)))
            << line.toStdString();
    EXPECT_EQ(withoutTimes(traced), goldenTranscript());
}

// A report the controller sends on its own is traced where it came, marked as
// left out, and the flash goes on as if it had not come.
TEST_F(WireTranscript, AnUnaskedReportIsTracedAsLeftOut)
{
    openWithController();
    load(writeFile(QStringLiteral("small.bin"), firmwareFile(64)));
    child<QCheckBox>("CheckBox2")->setChecked(true);
    trace.clear();
    controller->setUnaskedReports(std::chrono::milliseconds(4), {0x02, 0x11, 0x22});
    pressFlash();
    ASSERT_TRUE(waitForFlashEnd()) << "waiting for the flash to end";
    controller->setUnaskedReports(std::chrono::milliseconds(0), {});
    ASSERT_EQ(messages(), std::vector<QString>{QStringLiteral("写入完成")});

    const QString path = QString::fromStdString(controller->info().path);
    const QStringList marked = trace.lines().filter(QStringLiteral("(not a reply, left out)"));
    ASSERT_FALSE(marked.isEmpty());
    for (const QString& line : marked)
        EXPECT_TRUE(line.startsWith(path + QStringLiteral(" < ")) &&
                    line.endsWith(QStringLiteral(" 02 11 22 (not a reply, left out)")))
            << line.toStdString();
    // Replies are never marked.
    for (const QString& line : trace.lines()) {
        if (line.contains(QStringLiteral(" < 01 "))) {
            EXPECT_FALSE(line.contains(QStringLiteral("left out"))) << line.toStdString();
        }
    }
}

TEST_F(WireTranscript, WireTraceIsOffByDefault)
{
    QLoggingCategory::setFilterRules(QString());
    openWithController();
    EXPECT_TRUE(trace.lines().isEmpty());
}

} // namespace
} // namespace qxt::test
