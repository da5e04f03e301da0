#include "CliRig.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QTimer>

#include <gmock/gmock.h>

namespace qxt::test {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

// That is 6144 bytes at 32 to a report. The identity block, at 0x1700 to 0x171F, lies inside it.
constexpr qsizetype FileSize = 0x1800; // 192 data reports, identity block included

// One row per outcome a controller can meet, each made on the simulator.
struct OutcomeCase
{
    // Becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits and underscores.
    const char* name;
    // Runs after the controller is plugged in and before the file is made, so it may change the
    // device or the rig's folder.
    std::function<void(CliRig&, sim::SimulatedDevice&)> arrange;
    // Makes the firmware file in the rig's folder and returns its path; a function, since the rig
    // does not exist yet when the table is built.
    std::function<QString(CliRig&)> file;
    QStringList extraArguments;
    // In the rows below: 0 done, 4 dump not created, 5 file refused, 6 cannot open, 7 no answer, 8
    // unplugged, 9 verification failed.
    int status;
    const char* message; // the words the report gives, as the tool says them
};

// GoogleTest finds this by argument lookup and prints the row's name on a failure instead of the
// bytes of the struct.
void PrintTo(const OutcomeCase& row, std::ostream* out)
{
    *out << row.name;
}

// With the rig's defaults the file has vendor 054C, product 5210 and version 2107: the same
// hardware as a plugged-in controller and newer than its 2105, so no check refuses it.
QString fittingFile(CliRig& rig)
{
    return rig.firmware(QStringLiteral("fits.bin"), FileSize);
}

// The three refusals share status 5 and are told apart by their message. The version's first digit
// marks the hardware: 2107 is revision 20, as on the controller, while 3107 is not. 65281 bytes is
// 0xFF01, one more than the 0xFF00 that can be flashed.
const OutcomeCase OutcomeCases[] = {
    {"succeeded", [](CliRig&, sim::SimulatedDevice&) {}, fittingFile, {}, 0, "写入完成"},
    {"cannot_open",
     [](CliRig&, sim::SimulatedDevice& device) {
         // Makes opening the device fail, so the flash ends before any report is sent.
         device.setOpenFailure(QStringLiteral("Permission denied"));
     },
     fittingFile,
     {},
     6,
     "无法打开设备，请检查权限"},
    {"other_product",
     [](CliRig&, sim::SimulatedDevice&) {},
     [](CliRig& rig) {
         // The version stays at a fitting 2107, so only the differing 1234 can be the cause of the
         // refusal.
         return rig.firmware(QStringLiteral("other.bin"), FileSize, 0x2107, 0x1234);
     },
     {},
     5,
     "升级文件和手柄不匹配"},
    {"other_hardware",
     [](CliRig&, sim::SimulatedDevice&) {},
     [](CliRig& rig) { return rig.firmware(QStringLiteral("other.bin"), FileSize, 0x3107); },
     {},
     5,
     "升级文件和手柄硬件不匹配"},
    {"too_large",
     [](CliRig&, sim::SimulatedDevice&) {},
     [](CliRig& rig) { return rig.firmware(QStringLiteral("large.bin"), 65281); },
     {},
     5,
     "加载的文件过大"},
    {"identity_unanswered",
     [](CliRig&, sim::SimulatedDevice& device) {
         // Zero means that even the first report, the identity read, gets no answer.
         device.setMisbehaviour({.stopAnsweringAfter = 0});
     },
     fittingFile,
     {},
     7,
     "设备没有响应"},
    // Identity read, write command, 192 data reports: the read command goes unanswered.
    {"read_back_unanswered",
     [](CliRig&, sim::SimulatedDevice& device) {
         // 2 + 6144 / 32 = 194 reports are still answered. The 195th is the read command, which is
         // why the message says 0 of 6144 bytes.
         device.setMisbehaviour({.stopAnsweringAfter = 2 + FileSize / 32});
     },
     fittingFile,
     {},
     7,
     "设备没有响应 (read-back of 0x0100: no reply within 3000 ms, after 0 of 6144 bytes)"},
    {"unplugged_mid_write",
     [](CliRig&, sim::SimulatedDevice& device) { device.setMisbehaviour({.unplugAfter = 50}); },
     fittingFile,
     {},
     8,
     "设备已断开，刷机未完成"},
    {"verify_failed",
     [](CliRig&, sim::SimulatedDevice& device) {
         // Reply 0 answers the identity read; reply 10 is in the read-back.
         device.setMisbehaviour({.corruptReadReply = sim::ReplyCorruption{10, 5, 0x01}});
     },
     fittingFile,
     {},
     9,
     // Its fifth byte, data byte 4 of the read-back's tenth reply.
     "校验失败，请重新刷机 (the read-back differs from the image first at 0x0224)"},
    {"verify_failed_json",
     [](CliRig&, sim::SimulatedDevice& device) {
         // Nine replies of 32 bytes come before the corrupted one, and its data starts at byte 1,
         // so byte 5 is data byte 4: 0x0100 + 9 * 32 + 4 = 0x0224.
         device.setMisbehaviour({.corruptReadReply = sim::ReplyCorruption{10, 5, 0x01}});
     },
     fittingFile,
     {QStringLiteral("--json")},
     9,
     R"("reason":"the read-back differs from the image first at 0x0224")"},
    {"dump_not_written",
     [](CliRig& rig, sim::SimulatedDevice&) {
         // A folder that already has the dump's name makes creating the file fail, whatever rights
         // the user has.
         ASSERT_TRUE(QDir(rig.folder()).mkdir(QStringLiteral("test.bin")));
     },
     fittingFile,
     {},
     4,
     "Cannot create file"},
};

class CliOutcomeTest : public ::testing::TestWithParam<OutcomeCase>
{
};

// Runs one row from start to end. The last loop lists hidden entries too, because the names it
// looks for begin with a dot and would otherwise not be seen.
TEST_P(CliOutcomeTest, ExitStatusAndReportNameTheOutcome)
{
    const OutcomeCase& row = GetParam();
    CliRig rig;
    auto device = rig.plug();
    row.arrange(rig, *device);
    const QString file = row.file(rig);

    QStringList arguments{QStringLiteral("flash"), file, QStringLiteral("--dump-dir"),
                          rig.folder()};
    arguments += row.extraArguments;
    EXPECT_EQ(rig.run(arguments), row.status) << rig.out.toStdString() << rig.err.toStdString();
    // Both streams are searched together, so a row need not say which one its message goes to.
    EXPECT_THAT((rig.out + rig.err).toStdString(), HasSubstr(row.message));
    // Nothing of the sessions' own is left behind in the dump folder.
    for (const QString& entry :
         QDir(rig.folder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        EXPECT_FALSE(entry.startsWith(QLatin1String(".qxt"))) << entry.toStdString();
}

// Names each test after its row, as in ".../verify_failed", where GoogleTest would otherwise use a
// bare index.
INSTANTIATE_TEST_SUITE_P(Outcomes, CliOutcomeTest, ::testing::ValuesIn(OutcomeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CliFlashTest, FlashWritesTheFileDumpsAndReadsTheNewVersion)
{
    CliRig rig;
    auto device = rig.plug();
    const QString file = fittingFile(rig);
    ASSERT_EQ(rig.run({QStringLiteral("flash"), file, QStringLiteral("--dump-dir"), rig.folder()}),
              0)
        << rig.err.toStdString();
    const QByteArray image = rig.read(QStringLiteral("fits.bin"));
    // Compares the device's memory itself, so the check does not rest on the tool's own
    // verification.
    EXPECT_EQ(flashedRange(*device, image.size()), image);
    // The dump: 256 zero bytes, then what came back, in firmware-file layout.
    const QByteArray dump = rig.read(QStringLiteral("test.bin"));
    // 256 + 6144 = 6400 bytes here.
    ASSERT_EQ(dump.size(), 256 + image.size());
    EXPECT_EQ(dump.left(256), QByteArray(256, '\0'));
    EXPECT_EQ(dump.mid(256), image);
    // The controller started at 2105, so 2107 can only come from the identity as it is after the
    // flash.
    EXPECT_THAT(rig.out.toStdString(), HasSubstr("version 2107"));
    // Read as the status's value, never as a count of controllers.
    EXPECT_THAT(rig.out.toStdString(), HasSubstr("[status 0: succeeded]"));
    // The right bytes at the end are not enough: the simulator must have recorded no violation on
    // the way there either.
    EXPECT_TRUE(device->violations().empty());
}

TEST(CliFlashTest, JsonGivesEveryPhaseInOrderAndTheOutcome)
{
    CliRig rig;
    rig.plug();
    const QString file = fittingFile(rig);
    ASSERT_EQ(rig.run({QStringLiteral("--json"), QStringLiteral("flash"), file,
                       QStringLiteral("--dump-dir"), rig.folder()}),
              0);
    const std::vector<QJsonObject> events = rig.jsonEvents();
    ASSERT_GE(events.size(), 4u);

    QStringList phases;
    qint64 lastDone = -1;
    for (std::size_t index = 0; index + 2 < events.size(); ++index) {
        const QJsonObject& event = events[index];
        EXPECT_EQ(event.value(QStringLiteral("device")).toString(), QStringLiteral("sim/hidraw0"));
        const QString phase = event.value(QStringLiteral("phase")).toString();
        const qint64 done = event.value(QStringLiteral("bytes_done")).toInteger();
        const qint64 total = event.value(QStringLiteral("bytes_total")).toInteger();
        if (phases.isEmpty() || phases.back() != phase) {
            phases.append(phase);
            EXPECT_EQ(done, 0) << phase.toStdString();
            lastDone = -1;
        }
        EXPECT_GT(done, lastDone);
        EXPECT_LE(done, total);
        if (phase != QLatin1String("read-version")) {
            EXPECT_EQ(total, FileSize);
        }
        lastDone = done;
    }
    EXPECT_EQ(phases, (QStringList{QStringLiteral("write"), QStringLiteral("verify"),
                                   QStringLiteral("read-version")}));
    const QJsonObject outcome = events[events.size() - 2];
    EXPECT_EQ(outcome.value(QStringLiteral("outcome")).toString(), QStringLiteral("succeeded"));
    EXPECT_EQ(outcome.value(QStringLiteral("status")).toInt(), 0);
    EXPECT_EQ(outcome.value(QStringLiteral("message")).toString(), QStringLiteral("写入完成"));
    EXPECT_EQ(outcome.value(QStringLiteral("dump")).toString(),
              rig.path(QStringLiteral("test.bin")));
    EXPECT_FALSE(outcome.contains(QStringLiteral("file")));
    // The identity read after the flash: the file's.
    EXPECT_EQ(outcome.value(QStringLiteral("vendor")).toString(), QStringLiteral("054C"));
    EXPECT_EQ(outcome.value(QStringLiteral("product")).toString(), QStringLiteral("5210"));
    EXPECT_EQ(outcome.value(QStringLiteral("version")).toString(), QStringLiteral("2107"));
    EXPECT_EQ(outcome.value(QStringLiteral("hardware_revision")).toString(), QStringLiteral("20"));
    EXPECT_EQ(events.back(), (QJsonObject{{QStringLiteral("outcome"), QStringLiteral("succeeded")},
                                          {QStringLiteral("status"), 0}}));
}

TEST(CliFlashTest, BackupThenFlashBackRestoresTheFirstImageByteForByte)
{
    CliRig rig;
    auto device = rig.plug();
    // What the controller holds at first: the whole flashable range, identity included.
    QByteArray original(0xFF00, '\0');
    // Random content, different on each run, so that a lost, repeated or shifted block shows up.
    for (char& byte : original)
        byte = static_cast<char>(QRandomGenerator::global()->bounded(256));
    device->setMemory(0x100, std::span(reinterpret_cast<const std::uint8_t*>(original.constData()),
                                       static_cast<std::size_t>(original.size())));
    // Set after the random bytes, which cover the place of the identity block. The image is then
    // read back from the device so that it holds both.
    device->setIdentity({RigVendor, RigProduct, RigVersion});
    original = flashedRange(*device, original.size());

    ASSERT_EQ(rig.run({QStringLiteral("backup"), QStringLiteral("-o"),
                       rig.path(QStringLiteral("backup.bin"))}),
              0)
        << rig.err.toStdString();
    // Unlike the dump of a flash, a backup has no 256 zero bytes in front, so it can be flashed
    // back as it is.
    EXPECT_EQ(rig.read(QStringLiteral("backup.bin")), original);

    // As long as the whole flashable range, so every byte of the first image has to be brought
    // back.
    const QString other = rig.firmware(QStringLiteral("other.bin"), 0xFF00);
    ASSERT_EQ(rig.run({QStringLiteral("flash"), other, QStringLiteral("--dump-dir"), rig.folder()}),
              0);
    // Without this, a flash that wrote nothing would make the restore below look like a success.
    ASSERT_NE(flashedRange(*device, original.size()), original);

    // The backup holds the older version, which is written back only when asked for.
    const QStringList flashBack{QStringLiteral("flash"), rig.path(QStringLiteral("backup.bin")),
                                QStringLiteral("--dump-dir"), rig.folder()};
    // Kept to show that the refused attempt leaves the controller's memory as it was.
    const QByteArray newer = flashedRange(*device, original.size());
    ASSERT_EQ(rig.run(flashBack), 5);
    EXPECT_THAT(rig.out.toStdString(), HasSubstr("升级文件版本低于当前固件版本"));
    EXPECT_EQ(flashedRange(*device, original.size()), newer);
    // The same file and arguments as the refused run; only the added option differs.
    ASSERT_EQ(rig.run(flashBack + QStringList{QStringLiteral("--allow-older")}), 0)
        << rig.err.toStdString();
    EXPECT_EQ(flashedRange(*device, original.size()), original);
}

// The versions as Linux users know them from fwupdmgr: an older one is not
// written unless asked for, --force does not ask for it, and a refusal sends
// nothing after the identity read. The controller's own version is no
// refusal: these controllers show it but hold no firmware, so they are
// written (their content decides; see the test after this one).
TEST(CliFlashTest, TheVersionGuardsRefuseTheSameAndAnOlderVersionUnlessAskedTo)
{
    const QString reinstall = QStringLiteral("--reinstall");
    const QString allowOlder = QStringLiteral("--allow-older");
    const QString force = QStringLiteral("--force");
    struct Case
    {
        const char* name;
        std::uint16_t version; // the controller has 2105
        QStringList options;
        int status;
        const char* line; // of the report
    };
    const Case cases[] = {
        {"same",
         0x2105,
         {},
         0,
         "sim/hidraw0: 写入完成 (the controller showed the file's version, but its content "
         "differed from the file from address 0100 on; it was written again and verified)"},
        {"same_reinstalled", 0x2105, {reinstall}, 0, "sim/hidraw0: 写入完成"},
        {"same_allowing_older", 0x2105, {allowOlder}, 0, "sim/hidraw0: 写入完成 (the controller"},
        {"older",
         0x2104,
         {},
         5,
         "sim/hidraw0: 升级文件版本低于当前固件版本 (the file's version 2104 is older than the "
         "controller's 2105; --allow-older writes it)"},
        {"older_in_the_first_byte", 0x20FF, {}, 5, "sim/hidraw0: 升级文件版本低于当前固件版本"},
        {"older_allowed", 0x2104, {allowOlder}, 0, "sim/hidraw0: 写入完成"},
        {"older_reinstalled", 0x2104, {reinstall}, 5, "sim/hidraw0: 升级文件版本低于当前固件版本"},
        {"older_forced", 0x2104, {force}, 5, "sim/hidraw0: 升级文件版本低于当前固件版本"},
        {"same_with_both", 0x2105, {reinstall, allowOlder}, 0, "sim/hidraw0: 写入完成"},
        {"newer", 0x2106, {}, 0, "sim/hidraw0: 写入完成"},
        // Versions of other hardware say nothing about older or newer.
        {"other_hardware_forced", 0x1107, {force}, 0, "sim/hidraw0: 写入完成"},
    };
    for (const Case& row : cases) {
        CliRig rig;
        auto device = rig.plug();
        const QString file = rig.firmware(QStringLiteral("firmware.bin"), FileSize, row.version);
        const std::vector<std::uint8_t> before = device->memory(0x100, FileSize);

        EXPECT_EQ(rig.run(QStringList{QStringLiteral("flash"), file, QStringLiteral("--dump-dir"),
                                      rig.folder()} +
                          row.options),
                  row.status)
            << row.name << ": " << rig.out.toStdString() << rig.err.toStdString();
        EXPECT_THAT(rig.out.toStdString(), HasSubstr(row.line)) << row.name;
        if (row.status == 0) {
            EXPECT_EQ(flashedRange(*device, FileSize), rig.read(QStringLiteral("firmware.bin")))
                << row.name;
            continue;
        }
        EXPECT_EQ(device->reportsReceived(), 1u) << row.name << ": only the identity read";
        EXPECT_EQ(device->memory(0x100, FileSize), before) << row.name;
        EXPECT_FALSE(QFileInfo::exists(rig.path(QStringLiteral("test.bin")))) << row.name;
    }
}

// A controller that shows the file's version is judged by what it holds: read
// and compared with the file, it is up to date only when equal, and written
// otherwise, such as one pulled out after the identity block (file offset
// 0x1700, data report 185 of 192) was in. --reinstall writes without reading.
TEST(CliFlashTest, AControllerWithTheFilesVersionIsJudgedByItsContent)
{
    constexpr int Reports = FileSize / 32;
    struct Case
    {
        const char* name;
        int reportsIn; // of the file's, when the controller is plugged in
        QStringList options;
        const char* outcome;
        const char* firstDifference; // none: not in the answer
        std::size_t readCommands;    // the content's blocks, the read-back's one
        bool verified;
    };
    const Case cases[] = {
        {"identical", Reports, {}, "up-to-date", nullptr, 1 + 6, true},
        {"pulled_out_after_the_identity_block", 185, {}, "repaired", "0x1820", 1 + 6 + 2, true},
        {"pulled_out_before_the_last_report",
         Reports - 1,
         {},
         "repaired",
         "0x18E0",
         1 + 6 + 2,
         true},
        {"identical_reinstalled", Reports, {"--reinstall"}, "succeeded", nullptr, 1 + 2, true},
    };
    for (const Case& row : cases) {
        CliRig rig;
        auto device = rig.plug();
        const QString file = rig.firmware(QStringLiteral("firmware.bin"), FileSize, RigVersion);
        const QByteArray bytes = rig.read(QStringLiteral("firmware.bin"));
        writeFirstReports(*device, bytes, row.reportsIn);
        ASSERT_EQ(device->identity().version, RigVersion) << row.name;

        EXPECT_EQ(rig.run(QStringList{QStringLiteral("--json"), QStringLiteral("flash"), file,
                                      QStringLiteral("--dump-dir"), rig.folder()} +
                          row.options),
                  0)
            << row.name << ": " << rig.out.toStdString() << rig.err.toStdString();
        EXPECT_EQ(flashedRange(*device, FileSize), bytes) << row.name;
        const std::vector<QJsonObject> events = rig.jsonEvents();
        ASSERT_GE(events.size(), 2u) << row.name;
        const QJsonObject& result = events[events.size() - 2];
        EXPECT_EQ(result.value(QStringLiteral("outcome")).toString(), QLatin1String(row.outcome))
            << row.name;
        EXPECT_EQ(result.value(QStringLiteral("status")).toInt(-1), 0) << row.name;
        EXPECT_EQ(result.value(QStringLiteral("verified")).toBool(), row.verified) << row.name;
        EXPECT_EQ(result.value(QStringLiteral("first_difference")).toString(),
                  QLatin1String(row.firstDifference ? row.firstDifference : ""))
            << row.name;
        EXPECT_EQ(events.back().value(QStringLiteral("status")).toInt(-1), 0) << row.name;
        EXPECT_EQ(commandsSent(*device, 3).size(), row.readCommands) << row.name;
        const bool written = QLatin1String(row.outcome) != QLatin1String("up-to-date");
        EXPECT_EQ(commandsSent(*device, 2).size(), written ? 1u : 0u) << row.name;
        EXPECT_EQ(QFileInfo::exists(rig.path(QStringLiteral("test.bin"))), written) << row.name;
    }
}

// A look at the content that cannot finish proves nothing either way: the
// controller is neither up to date nor written, and the report says why.
TEST(CliFlashTest, AContentReadThatBreaksOffNeitherCallsItUpToDateNorWrites)
{
    struct Case
    {
        const char* name;
        sim::Misbehaviour misbehaviour;
        int status;
        const char* message;
    };
    const Case cases[] = {
        // Identity read, the content's first block, its second: gone then.
        {"unplugged", {.unplugAfter = 3}, 8, "设备已断开"},
        {"silent", {.stopAnsweringAfter = 2}, 7, "设备没有响应"},
    };
    for (const Case& row : cases) {
        CliRig rig;
        auto device = rig.plug();
        const QString file = rig.firmware(QStringLiteral("firmware.bin"), FileSize, RigVersion);
        writeFirstReports(*device, rig.read(QStringLiteral("firmware.bin")), FileSize / 32);
        device->setMisbehaviour(row.misbehaviour);

        EXPECT_EQ(
            rig.run({QStringLiteral("flash"), file, QStringLiteral("--dump-dir"), rig.folder()}),
            row.status)
            << row.name << ": " << rig.out.toStdString();
        EXPECT_THAT(rig.out.toStdString(), HasSubstr(row.message)) << row.name;
        EXPECT_THAT(rig.out.toStdString(), Not(HasSubstr("升级文件版本与当前固件版本相同")))
            << row.name;
        EXPECT_TRUE(commandsSent(*device, 2).empty()) << row.name;
        EXPECT_FALSE(QFileInfo::exists(rig.path(QStringLiteral("test.bin")))) << row.name;
    }
}

// The program held up during the read-back (stopped, or kept from the CPU)
// longer than the handle's 64 reports last: the controller answered, and the
// system dropped the rest of its replies. The report says so, rather than that
// the controller did not answer.
TEST(CliFlashTest, AReadBackWhoseRepliesTheSystemDroppedSaysTheyWereLost)
{
    CliRig rig;
    auto device = rig.plug();
    const QString file = fittingFile(rig);
    // The identity read, the write command and its 192 data reports, then
    // the read command: its replies are coming.
    constexpr std::size_t BeforeReadBack = 2 + FileSize / 32 + 1;
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (device->reportsReceived() >= BeforeReadBack) {
            poll.stop();
            device->holdReadsUntil(sim::SimulatedDevice::Clock::now() +
                                   std::chrono::milliseconds(300));
        }
    });
    poll.start();
    EXPECT_EQ(rig.run({QStringLiteral("--json"), QStringLiteral("flash"), file,
                       QStringLiteral("--dump-dir"), rig.folder()}),
              9)
        << rig.out.toStdString();
    EXPECT_GT(device->droppedReports(), 0u);
    QJsonObject outcome;
    for (const QJsonObject& event : rig.jsonEvents()) {
        if (event.contains(QStringLiteral("message")))
            outcome = event;
    }
    EXPECT_EQ(outcome[QStringLiteral("outcome")].toString(), QStringLiteral("verify-failed"));
    EXPECT_EQ(
        outcome[QStringLiteral("message")].toString().toStdString(),
        "校验未完成：回复丢失，请重新刷机 (replies of the read-back were lost on the way; the "
        "controller may hold the file, flash it again to be sure)");
    EXPECT_THAT(outcome[QStringLiteral("reason")].toString().toStdString(),
                ::testing::MatchesRegex("read-back of 0x0100: replies were lost after [0-9]+ of "
                                        "6144 bytes; the system keeps 64 unread reports, and "
                                        "more came while this program was held up"));
    EXPECT_THAT(rig.out.toStdString(), Not(HasSubstr("设备没有响应")));
}

TEST(CliFlashTest, OneControllerUnpluggedMidWriteStopsOnlyItsOwnFlash)
{
    CliRig rig;
    auto leaving = rig.plug();
    auto staying = rig.plug();
    leaving->setMisbehaviour({.unplugAfter = 60});
    const QString file = fittingFile(rig);

    EXPECT_EQ(rig.run({QStringLiteral("flash"), QStringLiteral("--all"), file,
                       QStringLiteral("--dump-dir"), rig.folder()}),
              8);
    // The reason says what was under way and, where the system gave one, why.
    EXPECT_THAT(rig.out.toStdString(),
                ContainsRegex("sim/hidraw0: 设备已断开，刷机未完成 \\((write: the controller was "
                              "unplugged|data report for 0x[0-9A-F]{4}: [^)]+)\\)"));
    EXPECT_THAT(rig.out.toStdString(), HasSubstr("sim/hidraw1: 写入完成"));
    const QByteArray image = rig.read(QStringLiteral("fits.bin"));
    EXPECT_EQ(flashedRange(*staying, image.size()), image);
    EXPECT_EQ(rig.read(QStringLiteral("test-sim-2.bin")).mid(256), image);
    EXPECT_FALSE(QFileInfo::exists(rig.path(QStringLiteral("test-sim-1.bin"))));
    EXPECT_FALSE(QFileInfo::exists(rig.path(QStringLiteral("test.bin"))));
}

TEST(CliFlashTest, AllFlashesEveryControllerAtOnceEachWithItsDump)
{
    CliRig rig;
    std::vector<std::shared_ptr<sim::SimulatedDevice>> devices;
    for (int count = 0; count < 4; ++count)
        devices.push_back(rig.plug());
    const QString file = fittingFile(rig);
    ASSERT_EQ(rig.run({QStringLiteral("flash"), QStringLiteral("--all"), file,
                       QStringLiteral("--dump-dir"), rig.folder()}),
              0)
        << rig.out.toStdString();
    const QByteArray image = rig.read(QStringLiteral("fits.bin"));
    for (int index = 0; index < 4; ++index) {
        EXPECT_EQ(flashedRange(*devices[index], image.size()), image);
        EXPECT_EQ(rig.read(QStringLiteral("test-sim-%1.bin").arg(index + 1)).mid(256), image);
    }
}

// A controller whose identity was not read in this connection is never
// written, whatever it does instead of answering.
TEST(CliFlashTest, AControllerWhoseIdentityWasNotReadIsNeverWritten)
{
    struct Case
    {
        const char* name;
        sim::Misbehaviour misbehaviour;
        bool ownReports; // its stick and button state, every few milliseconds
        bool force;      // which skips the comparison of the identities, not this
    };
    // Two rows add --force, to show that it does not get past a missing identity. The late answer
    // comes 2.5 s after the read, half a second too late to count.
    const Case cases[] = {
        // Past the identity read's 2 s limit.
        {"answers_too_late", {.extraDelay = std::chrono::milliseconds(2500)}, false, true},
        {"never_answers", {.stopAnsweringAfter = 0}, false, false},
        {"sends_only_its_own_reports", {.stopAnsweringAfter = 0}, true, true},
    };
    for (const Case& row : cases) {
        CliRig rig;
        auto device = rig.plug();
        device->setMisbehaviour(row.misbehaviour);
        const QString file = fittingFile(rig);
        const std::vector<std::uint8_t> before = device->memory(0x100, FileSize);
        // Declared after the device, so it is destroyed first and cannot fire into a device that
        // is gone.
        QTimer chatter;
        QObject::connect(&chatter, &QTimer::timeout, [&] {
            // A report of 64 bytes that is no reply to the identity read; the tool must neither
            // take it for one nor let it put off the time limit.
            std::vector<std::uint8_t> state(64, 0x80);
            state[0] = 0x02;
            device->sendInputReport(state);
        });
        // One report every 4 ms is up to 500 of them within the 2 s limit.
        if (row.ownReports)
            chatter.start(4);

        QStringList arguments{QStringLiteral("flash"), file, QStringLiteral("--dump-dir"),
                              rig.folder()};
        if (row.force)
            arguments.append(QStringLiteral("--force"));
        // All three rows end alike: a late, a missing and a wrong answer each count as no answer.
        EXPECT_EQ(rig.run(arguments), 7)
            << row.name << ": " << rig.out.toStdString() << rig.err.toStdString();
        EXPECT_THAT(rig.out.toStdString(), HasSubstr("sim/hidraw0: 设备没有响应")) << row.name;
        // The identity read, and nothing after it.
        EXPECT_EQ(device->reportsReceived(), 1u) << row.name;
        EXPECT_EQ(device->memory(0x100, FileSize), before) << row.name;
        EXPECT_FALSE(QFileInfo::exists(rig.path(QStringLiteral("test.bin")))) << row.name;
    }
}

TEST(CliListTest, ListShowsIdentityAndTheFixForOneItCannotOpen)
{
    CliRig rig;
    rig.plug();
    // The second controller, sim/hidraw1, is the one that cannot be opened.
    rig.plug()->setOpenFailure(QStringLiteral("Permission denied"));
    // The status reports the failure even though the first controller was listed in full.
    EXPECT_EQ(rig.run({QStringLiteral("list")}), 6);
    EXPECT_THAT(rig.out.toStdString(),
                HasSubstr("sim/hidraw0  USB product 5210  vendor 054C  product 5210  version 2105  "
                          "hardware revision 20"));
    // The USB product is known without opening the device; the identity is not, so the message
    // stands in its place.
    EXPECT_THAT(rig.out.toStdString(),
                HasSubstr("sim/hidraw1  USB product 5210  无法打开设备，请检查权限"));
    EXPECT_THAT(rig.out.toStdString(), HasSubstr("udevadm"));
}

TEST(CliListTest, InfoGivesChecksumIdentityAndAVerdictPerController)
{
    CliRig rig;
    rig.plug();
    auto other = rig.plug();
    other->setIdentity({RigVendor, RigProduct, 0x3105});
    const QString file = rig.write(QStringLiteral("small.bin"), [] {
        QByteArray bytes(0x1706, '\0');
        const char identity[] = {0x05, 0x4C, 0x52, 0x10, 0x21, 0x07};
        std::copy(std::begin(identity), std::end(identity), bytes.begin() + 0x1700);
        return bytes;
    }());
    EXPECT_EQ(rig.run({QStringLiteral("info"), file}), 0);
    // 0x05 + 0x4C + 0x52 + 0x10 + 0x21 + 0x07 = 0xDB; 0x1706 bytes end with the
    // identity's six bytes, the shortest file that has one.
    EXPECT_THAT(rig.out.toStdString(), HasSubstr("checksum 00DB"));
    EXPECT_THAT(rig.out.toStdString(),
                HasSubstr("vendor 054C  product 5210  version 2107  hardware revision 20"));
    EXPECT_THAT(rig.out.toStdString(), HasSubstr("sim/hidraw0  可刷入"));
    EXPECT_THAT(rig.out.toStdString(), HasSubstr("sim/hidraw1  错误"));
}

// A file larger than a flash takes fits no controller, whatever its
// identity says, and info says why; a file whose size the system does not
// tell (a /proc file says 0, and the kernel's symbols take megabytes) is
// not taken for an empty one.
TEST(CliListTest, InfoOfAFileTooLargeSaysSoForEveryController)
{
    struct Case
    {
        const char* name;
        bool procFile;
        const char* size;
    };
    const Case cases[] = {
        {"one_byte_too_many", false, "  65281 bytes  checksum "},
        {"proc_file_longer_than_a_load", true, "  more than 65536 bytes\n"},
    };
    for (const Case& row : cases) {
        CliRig rig;
        rig.plug();
        const QString file = row.procFile ? QStringLiteral("/proc/kallsyms")
                                          : rig.firmware(QStringLiteral("large.bin"), 65281);
        EXPECT_EQ(rig.run({QStringLiteral("info"), file}), 5) << row.name;
        EXPECT_THAT(rig.out.toStdString(), HasSubstr(file.toStdString() + row.size)) << row.name;
        EXPECT_THAT(rig.out.toStdString(), HasSubstr("sim/hidraw0  加载的文件过大")) << row.name;
        EXPECT_THAT(rig.out.toStdString(), Not(HasSubstr("可刷入"))) << row.name;
        EXPECT_THAT(rig.out.toStdString(), Not(HasSubstr(" 0 bytes"))) << row.name;
        EXPECT_THAT(rig.err.toStdString(), HasSubstr("加载的文件过大")) << row.name;
    }
}

// info is flash's dry run: per controller what flash would do with the file,
// as flash judges it, and nothing sent but the identity read.
TEST(CliListTest, InfoSaysWhatFlashWouldDoWithEachController)
{
    struct Case
    {
        const char* name;
        std::uint16_t controllerVersion; // the file has 2105, or is too large
        bool tooLarge;
        const char* flash;
        const char* refusal; // "": none
        bool fits;
        const char* line;
    };
    const Case cases[] = {
        {"older_firmware", 0x2104, false, "write", "", true,
         "sim/hidraw0  可刷入  (flash: writes it)"},
        {"the_files_version", 0x2105, false, "read-first", "", true,
         "sim/hidraw0  可刷入  (flash: reads its content first: up to date if it holds the file, "
         "else writes it)"},
        {"newer_firmware", 0x2110, false, "refuse", "older-version", true,
         "sim/hidraw0  可刷入  (flash: 升级文件版本低于当前固件版本 (the file's version 2105 is "
         "older than the controller's 2110; --allow-older writes it))"},
        {"other_hardware", 0x3105, false, "refuse", "other-hardware", false,
         "sim/hidraw0  错误  (flash: 升级文件和手柄硬件不匹配)"},
        {"file_too_large", 0x2104, true, "refuse", "too-large", false,
         "sim/hidraw0  加载的文件过大  (flash: 加载的文件过大)"},
    };
    for (const Case& row : cases) {
        CliRig rig;
        auto device = rig.plug();
        device->setIdentity({RigVendor, RigProduct, row.controllerVersion});
        const QString file =
            rig.firmware(QStringLiteral("firmware.bin"), row.tooLarge ? 65281 : FileSize, 0x2105);
        rig.run({QStringLiteral("info"), file});
        EXPECT_THAT(rig.out.toStdString(), HasSubstr(row.line)) << row.name;
        rig.run({QStringLiteral("--json"), QStringLiteral("info"), file});
        const std::vector<QJsonObject> events = rig.jsonEvents();
        const auto controller = std::find_if(events.begin(), events.end(), [](const auto& event) {
            return event.contains(QStringLiteral("flash"));
        });
        ASSERT_NE(controller, events.end()) << row.name << ": " << rig.out.toStdString();
        EXPECT_EQ(controller->value(QStringLiteral("flash")).toString(), QLatin1String(row.flash))
            << row.name;
        EXPECT_EQ(controller->value(QStringLiteral("refusal")).toString(),
                  QLatin1String(row.refusal))
            << row.name;
        EXPECT_EQ(controller->value(QStringLiteral("fits")).toBool(), row.fits) << row.name;
        EXPECT_EQ(commandsSent(*device, 3).size(), 2u) << row.name << ": the identity reads only";
        EXPECT_TRUE(commandsSent(*device, 2).empty()) << row.name;
    }
}

TEST(CliListTest, InfoWithoutAControllerStillDescribesTheFile)
{
    CliRig rig;
    const QString file = rig.firmware(QStringLiteral("fits.bin"), 0x1720);
    // Status 3 tells that no controller was found; the file's own details must be printed all the
    // same.
    EXPECT_EQ(rig.run({QStringLiteral("info"), file}), 3);
    EXPECT_THAT(rig.out.toStdString(), HasSubstr("version 2107  hardware revision 20"));
    EXPECT_THAT(rig.out.toStdString(), HasSubstr("设备没有插入"));
}

// The window looks for 054C at start whatever its settings hold; the command
// line looks for what the window looks for, and for another vendor only when
// told so.
TEST(CliListTest, TheVendorIdIsTheWindowsUnlessOneIsGiven)
{
    CliRig rig;
    HidDeviceInfo info;
    // The only controller on the bus has this vendor ID, so a search for 054C finds nothing, and
    // status 0 is possible only if 1234 is searched for.
    info.vendorId = 0x1234;
    info.productId = 0x0001;
    rig.bus.plug(info);
    // A vendor ID saved in the window, where a user may have left it.
    QDir().mkpath(rig.path(QStringLiteral("config/QXT_BT_ISP")));
    rig.write(QStringLiteral("config/QXT_BT_ISP/settings.ini"), "[BT]\nVID=\"1234\"\n");
    // Points the settings lookup at the rig's folder, so the file written above is the one in
    // force, not the settings of whoever runs the test.
    qputenv("XDG_CONFIG_HOME", rig.path(QStringLiteral("config")).toUtf8());
    // The check is not fatal, so the variable is removed below even when it fails.
    EXPECT_EQ(rig.run({QStringLiteral("list")}), 3) << "the saved vendor ID was taken";
    // The environment belongs to the whole process; left set, it would reach the runs below and
    // later tests.
    qunsetenv("XDG_CONFIG_HOME");
    // Both spellings must work: the value as an argument of its own, and joined to the option by
    // "=".
    for (const char* given : {"1234", "--vendor-id=1234"}) {
        const QStringList arguments =
            QString::fromLatin1(given).startsWith(QLatin1Char('-'))
                ? QStringList{QString::fromLatin1(given), QStringLiteral("list")}
                : QStringList{QStringLiteral("--vendor-id"), QString::fromLatin1(given),
                              QStringLiteral("list")};
        EXPECT_EQ(rig.run(arguments), 0) << rig.err.toStdString();
        EXPECT_THAT(rig.out.toStdString(), HasSubstr("USB product 0001"));
    }
}

} // namespace
} // namespace qxt::test
