// The shift report read from station records made here: the tables'
// numbers, the lines that are not records, and the page for a browser.

#include "CliRig.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <gmock/gmock.h>

namespace qxt::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Two stations' records of one morning, as the station writes them, with a
// line torn by a crash, a line of something else, a port that the page must
// escape and a record that says it repaired a controller.
QString writeLogs(CliRig& rig, QString* second)
{
    const QByteArray first =
        R"({"time":"2027-01-04T07:05:00.000Z","port":"1-2.1","device":"/dev/hidraw3","before":null,"after":null,"file":"/srv/fw.bin","file_sha256":"ab","outcome":"succeeded","status":0,"message":"写入完成","duration_s":41.5})"
        "\n"
        R"({"time":"2027-01-04T07:20:00.000Z","port":"1-2.2","device":"/dev/hidraw4","outcome":"disconnected","status":8,"message":"设备已断开，刷机未完成","reason":"data report for 0x0920: No such device","duration_s":12})"
        "\n"
        R"({"time":"2027-01-04T07:40:00.000Z","port":"1-2.1","device":"/dev/hidraw5","outcome":"up-to-date","status":0,"message":"升级文件版本与当前固件版本相同","refusal":"same-version","duration_s":0.5})"
        "\n"
        "station started\n"
        R"({"time":"2027-01-04T08:01:00.000Z","port":null,"device":"/dev/hidraw9","outcome":"file-refused","status":5,"message":"升级文件和手柄不匹配","refusal":"other-product","duration_s":0.4})"
        "\n"
        R"({"time":"2027-01-04T08:50:00.000Z","port":"1-2.1","outco)";
    *second = rig.write(
        QStringLiteral("b.jsonl"),
        R"({"time":"2027-01-04T08:30:00.000Z","port":"<b>&1","device":"/dev/hidraw6","outcome":"repaired","status":0,"message":"写入完成","duration_s":44})"
        "\n"
        R"({"time":"2027-01-04T08:45:00.000Z","port":"<b>&1","device":"/dev/hidraw7","outcome":"no-response","status":7,"message":"手柄无响应","duration_s":5})"
        "\n"
        R"({"time":"2027-01-04T08:46:00.000Z","port":"<b>&1","device":"/dev/hidraw7","outcome":"disconnected","status":8,"message":"设备已断开，刷机未完成","duration_s":30})"
        "\n"
        R"({"time":"2027-01-04T08:47:00.000Z","port":"1-2.2","outcome":"succeeded","status":0,"message":"写入完成"})"
        "\n");
    // The second log adds three countable records and a fourth without duration_s. Both files lie
    // in the rig's temporary folder, so the returned path and `second` are good for as long as the
    // rig lives.
    return rig.write(QStringLiteral("a.jsonl"), first);
}

// Pins the whole text of the report, column widths included, so a change to a record in writeLogs
// has to be carried through the hour, port, total and failure figures here.
TEST(CliReportTest, TheTablesCountEachHourAndPortAndNameTheLinesThatAreNoRecords)
{
    CliRig rig;
    QString second;
    const QString first = writeLogs(rig, &second);
    // Lines that cannot be read do not fail the run: the status stays 0 and standard error stays
    // empty, as the report itself names them.
    ASSERT_EQ(rig.run({QStringLiteral("report"), first, second}), 0) << rig.err.toStdString();
    EXPECT_EQ(rig.err, QString());
    // An even count takes the mean of the middle two: 08:00 has 0.4, 5, 30 and 44 s, so (5 + 30) /
    // 2 = 17.5. The record without a port is listed under its device path. The one without
    // duration_s counts nowhere: 1-2.2 stays at one controller and the span ends at 08:46, not
    // 08:47.
    const QString expected =
        QStringLiteral(
            "Shift report: 7 controllers, 2027-01-04 07:05:00 to 2027-01-04 08:46:00 UTC\n"
            "\n"
            "hour (UTC)        controllers  flashed  failed  refused  up to date  repaired  "
            "median s\n"
            "2027-01-04 07:00            3        1       1        0           1         0      "
            "12.0\n"
            "2027-01-04 08:00            4        0       2        1           0         1      "
            "17.5\n"
            "total                       7        1       3        1           1         1      "
            "12.0\n"
            "\n"
            "port          controllers  flashed  failed  refused  up to date  repaired  median s\n"
            "/dev/hidraw9            1        0       0        1           0         0       0.4\n"
            "1-2.1                   2        1       0        0           1         0      21.0\n"
            "1-2.2                   1        0       1        0           0         0      12.0\n"
            "<b>&1                   3        0       2        0           0         1      30.0\n"
            "total                   7        1       3        1           1         1      12.0\n"
            "\n"
            "failures by reason\n"
            "    2  disconnected  设备已断开，刷机未完成\n"
            "    1  no-response   手柄无响应\n"
            "\n"
            "3 unreadable lines, left out of the tables:\n"
            "  %1:4: not a JSON object\n"
            "  %1:6: not a JSON object\n"
            "  %2:4: no duration_s\n")
            .arg(first, second);
    EXPECT_EQ(rig.out, expected);
}

TEST(CliReportTest, WithJsonEachRowIsOneObject)
{
    CliRig rig;
    QString second;
    const QString first = writeLogs(rig, &second);
    ASSERT_EQ(rig.run({QStringLiteral("--json"), QStringLiteral("report"), first, second}), 0);
    const std::vector<QJsonObject> rows = rig.jsonEvents();
    // Two hours, four ports, one total, two failure reasons and three unreadable lines, in that
    // order: 12 rows. It is an ASSERT because the indexes below, up to 11, would otherwise read
    // past the end.
    ASSERT_EQ(rows.size(), 2u + 4u + 1u + 2u + 3u) << rig.out.toStdString();
    // Whole objects are compared, so an added or missing key fails too. The hour is a full UTC
    // timestamp here and the median a number, unlike in the text table.
    EXPECT_EQ(rows[1], (QJsonObject{{"hour", "2027-01-04T08:00:00Z"},
                                    {"controllers", 4},
                                    {"flashed", 0},
                                    {"failed", 2},
                                    {"refused", 1},
                                    {"up_to_date", 0},
                                    {"repaired", 1},
                                    {"median_s", 17.5}}));
    // Rows 0 and 1 are the hours and 2 to 5 the ports, so the total is row 6. It comes once,
    // though the text report repeats it under both tables.
    EXPECT_EQ(rows[6][QStringLiteral("total")], QJsonValue(true));
    EXPECT_EQ(rows[6][QStringLiteral("controllers")].toInt(), 7);
    EXPECT_EQ(rows[7], (QJsonObject{{"failure", "disconnected"},
                                    {"message", "设备已断开，刷机未完成"},
                                    {"count", 2}}));
    EXPECT_EQ(rows[11],
              (QJsonObject{{"unreadable", second}, {"line", 4}, {"why", "no duration_s"}}));
}

TEST(CliReportTest, ThePageHoldsTheTablesAndItsChartAndNeedsNoScriptNorNetwork)
{
    CliRig rig;
    QString second;
    const QString first = writeLogs(rig, &second);
    const QString page = rig.path(QStringLiteral("shift.html"));
    ASSERT_EQ(rig.run({QStringLiteral("report"), QStringLiteral("--html"), page, first, second}), 0)
        << rig.err.toStdString();
    // The page's path is the last line printed, after the tables.
    EXPECT_TRUE(rig.out.endsWith(QStringLiteral("\npage: %1\n").arg(page)));
    // CliRig::read returns nothing for a file it cannot open, so a page that was not written fails
    // at the doctype check.
    const QString html = QString::fromUtf8(rig.read(QStringLiteral("shift.html")));
    EXPECT_TRUE(html.startsWith(QStringLiteral("<!DOCTYPE html>")));
    EXPECT_THAT(html.toStdString(), Not(HasSubstr("<script")));
    // This bars even a namespace address on the chart; an svg element inside an HTML page needs
    // none.
    EXPECT_FALSE(html.contains(
        QRegularExpression(QStringLiteral("https?:"), QRegularExpression::CaseInsensitiveOption)));
    EXPECT_THAT(html.toStdString(), Not(HasSubstr("<link")));
    EXPECT_THAT(html.toStdString(), Not(HasSubstr("src=")));
    // One chart: a bar for each hour, a part of it for each way they ended.
    EXPECT_EQ(html.count(QStringLiteral("<svg")), 1);
    EXPECT_EQ(html.count(QStringLiteral("</svg>")), 1);
    // A count of zero draws no bar part. 07:00 has flashed, failed and up to date; 08:00 has
    // failed, refused and repaired: three each.
    EXPECT_EQ(html.count(QStringLiteral("<rect")), 3 + 3);
    EXPECT_THAT(html.toStdString(), HasSubstr("<title>2027-01-04 08:00 UTC: 2 failed</title>"));
    // The tables, and the port as text, never as markup.
    EXPECT_THAT(html.toStdString(),
                HasSubstr("<tr><td>2027-01-04 08:00</td><td class=\"n\">4</td><td "
                          "class=\"n\">0</td><td class=\"n\">2</td><td class=\"n\">1</td><td "
                          "class=\"n\">0</td><td class=\"n\">1</td><td "
                          "class=\"n\">17.5</td></tr>"));
    EXPECT_THAT(html.toStdString(), HasSubstr("<td>&lt;b&gt;&amp;1</td>"));
    // Searches the whole page, so an unescaped port in the chart or a heading would fail as well.
    EXPECT_THAT(html.toStdString(), Not(HasSubstr("<b>&1")));
    EXPECT_THAT(html.toStdString(), HasSubstr("<td>设备已断开，刷机未完成</td>"));
    EXPECT_THAT(html.toStdString(), HasSubstr("3 unreadable lines"));
}

// Nothing is made of records that cannot be read, and a page that cannot
// be written says so, whatever the report printed before it.
TEST(CliReportTest, ARecordThatCannotBeReadOrAPageThatCannotBeWrittenFails)
{
    CliRig rig;
    QString second;
    const QString first = writeLogs(rig, &second);
    const QString missing = rig.path(QStringLiteral("missing.jsonl"));
    EXPECT_EQ(rig.run({QStringLiteral("report"), first, missing}), 2);
    // The first log is readable, yet no table of it is printed: one missing log stops the report
    // before any output.
    EXPECT_EQ(rig.out, QString());
    EXPECT_EQ(rig.err, QStringLiteral("qxt-bt-isp-cli: Cannot open file %1: No such file or "
                                      "directory.\n")
                           .arg(missing));

    // The same status as for a missing file, so the message tells the two apart.
    EXPECT_EQ(rig.run({QStringLiteral("report")}), 2);
    EXPECT_THAT(rig.err.toStdString(), HasSubstr("missing station record (LOG)"));

    // A folder where the page would go, and a folder that is not there.
    ASSERT_TRUE(QDir(rig.folder()).mkdir(QStringLiteral("page.html")));
    for (const QString& page :
         {rig.path(QStringLiteral("page.html")), rig.path(QStringLiteral("none/page.html"))}) {
        // Status 4 sets an unwritable page apart from the 2 of unreadable input.
        EXPECT_EQ(rig.run({QStringLiteral("report"), QStringLiteral("--html"), page, first}), 4)
            << page.toStdString();
        // The match stops before the system's reason, which differs between the two paths.
        EXPECT_THAT(rig.err.toStdString(),
                    HasSubstr(QStringLiteral("Cannot create file %1: ").arg(page).toStdString()));
        // The colon matters: it marks the closing line that announces a written page.
        EXPECT_THAT(rig.out.toStdString(), Not(HasSubstr("page:")));
    }
    // The failed runs leave things as they were: the folder is not replaced by a file, and the
    // absent parent folder is not created.
    EXPECT_TRUE(QFileInfo(rig.path(QStringLiteral("page.html"))).isDir());
    EXPECT_FALSE(QFileInfo::exists(rig.path(QStringLiteral("none"))));
}

} // namespace
} // namespace qxt::test
