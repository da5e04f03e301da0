/*
 * Runs the verify command against simulated controllers whose memory is filled beforehand with a
 * chosen part of a firmware file. The rig supplies the devices, the file and the captured output;
 * the checks then cover exit status, text, JSON events and the flash itself. One test goes through
 * degrees of agreement on a single controller, the other through the choice between two.
 */
#include "CliRig.h"

#include <gmock/gmock.h>

namespace qxt::test {
namespace {

using ::testing::HasSubstr;

constexpr qsizetype FileSize = 0x1800; // 192 data reports, identity block included
constexpr int Reports = FileSize / 32;

// verify reads what the file covers and compares it: equal is 0, anything
// else 9 with the first differing address. It never writes, so a controller
// that differs is left as it was.
TEST(CliVerifyTest, AControllerIsComparedWithTheFileAndNeverWritten)
{
    struct Case
    {
        const char* name;
        int reportsIn; // of the file's in the controller's memory
        int status;
        const char* outcome;
        // Compared whole with the JSON field, so a row with no difference expects an empty or
        // absent value.
        const char* firstDifference; // "": none in the answer
        const char* line;
    };
    // File offset 0 lies at address 0x0100, so the first difference is 0x0100 plus 32 bytes for
    // each report present: 185 reports are 0x1720 bytes, which gives 0x1820, and none gives
    // 0x0100.
    const Case cases[] = {
        {"identical", Reports, 0, "succeeded", "",
         "sim/hidraw0: 校验一致 (the controller holds this file; nothing was written)"},
        {"pulled_out_after_the_identity_block", 185, 9, "verify-failed", "0x1820",
         "sim/hidraw0: 校验不一致 (the controller's content differs from the file from address "
         "1820 on; nothing was written)"},
        {"nothing_in_it", 0, 9, "verify-failed", "0x0100", "from address 0100 on"},
    };
    for (const Case& row : cases) {
        CliRig rig;
        auto device = rig.plug();
        const QString file = rig.firmware(QStringLiteral("firmware.bin"), FileSize, RigVersion);
        const QByteArray bytes = rig.read(QStringLiteral("firmware.bin"));
        writeFirstReports(*device, bytes, row.reportsIn);
        // Taken after the memory is filled and before either run, so the comparison at the end
        // covers the text run and the JSON run together.
        const QByteArray before = flashedRange(*device, FileSize);

        EXPECT_EQ(rig.run({QStringLiteral("verify"), file}), row.status)
            << row.name << ": " << rig.out.toStdString() << rig.err.toStdString();
        EXPECT_THAT(rig.out.toStdString(), HasSubstr(row.line)) << row.name;
        EXPECT_EQ(rig.run({QStringLiteral("--json"), QStringLiteral("verify"), file}), row.status)
            << row.name;
        const std::vector<QJsonObject> events = rig.jsonEvents();
        // Stops the test here on too few events, since the unsigned size minus 2 below would wrap
        // round. The result is expected as the last event but one.
        ASSERT_GE(events.size(), 2u) << row.name;
        const QJsonObject& result = events[events.size() - 2];
        EXPECT_EQ(result.value(QStringLiteral("outcome")).toString(), QLatin1String(row.outcome))
            << row.name;
        EXPECT_EQ(result.value(QStringLiteral("verified")).toBool(), row.status == 0) << row.name;
        EXPECT_EQ(result.value(QStringLiteral("first_difference")).toString(),
                  QLatin1String(row.firstDifference))
            << row.name;

        EXPECT_TRUE(commandsSent(*device, 2).empty()) << row.name << ": no write command";
        EXPECT_EQ(flashedRange(*device, FileSize), before) << row.name;
    }
}

// --all takes every controller; the worst of them is the exit status.
TEST(CliVerifyTest, EveryControllerIsToldApartAndTheWorstIsTheStatus)
{
    CliRig rig;
    auto holding = rig.plug();
    auto empty = rig.plug();
    const QString file = rig.firmware(QStringLiteral("firmware.bin"), FileSize, RigVersion);
    // Only the first controller gets the file, so the two must give different answers.
    writeFirstReports(*holding, rig.read(QStringLiteral("firmware.bin")), Reports);

    EXPECT_EQ(rig.run({QStringLiteral("verify"), file}), 2) << "two connected: which?";
    EXPECT_EQ(rig.run({QStringLiteral("verify"), file, QStringLiteral("--all")}), 9);
    EXPECT_THAT(rig.out.toStdString(), HasSubstr("sim/hidraw0: 校验一致"));
    EXPECT_THAT(rig.out.toStdString(), HasSubstr("sim/hidraw1: 校验不一致"));
    // Naming the matching controller settles the choice, and the other one's difference no longer
    // counts.
    EXPECT_EQ(rig.run({QStringLiteral("verify"), file, QStringLiteral("--device"),
                       QStringLiteral("sim/hidraw0")}),
              0);
}

} // namespace
} // namespace qxt::test
