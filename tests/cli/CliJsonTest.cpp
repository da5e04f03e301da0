// With --json a script reads every answer from standard output as JSON: the
// refusals and errors before any flash too, and each controller's outcome
// with its identity afterwards.

#include "CliRig.h"

#include <gmock/gmock.h>

namespace qxt::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr qsizetype FileSize = 0x1800;

// "@" in `arguments`, `message` and `value` stands for the rig's folder,
// which holds fits.bin (made for the rig's controllers) and large.bin.
struct RefusalCase
{
    const char* name;
    int controllers;
    QStringList arguments;
    int status;
    const char* outcome;
    const char* message;
    const char* key = nullptr; // what the object names, if anything
    const char* value = nullptr;
    // An error, also in words on standard error; otherwise a verdict of the
    // report, which the JSON stands in for.
    bool error = true;
};

void PrintTo(const RefusalCase& row, std::ostream* out)
{
    *out << row.name;
}

const QString Json = QStringLiteral("--json");
const QString Flash = QStringLiteral("flash");
const QString Fits = QStringLiteral("@/fits.bin");

const RefusalCase RefusalCases[] = {
    {"unknown_option",
     1,
     {Json, QStringLiteral("--fast"), QStringLiteral("list")},
     2,
     "usage-error",
     "unknown option '--fast'"},
    {"unknown_option_json_after_the_command",
     1,
     {Flash, Fits, Json, QStringLiteral("--fast")},
     2,
     "usage-error",
     "unknown option '--fast'"},
    {"missing_operand", 1, {Json, Flash}, 2, "usage-error", "missing firmware file"},
    {"missing_file",
     1,
     {Json, Flash, QStringLiteral("@/none.bin")},
     2,
     "usage-error",
     "Cannot open file @/none.bin: No such file or directory.",
     "file",
     "@/none.bin"},
    {"file_too_large",
     1,
     {Json, Flash, QStringLiteral("@/large.bin")},
     5,
     "file-refused",
     "加载的文件过大",
     "file",
     "@/large.bin"},
    {"no_controller",
     0,
     {Json, Flash, Fits},
     3,
     "no-controller",
     "没有找到正确的设备 (no controller with vendor ID 054C is connected)"},
    {"not_a_connected_controller",
     1,
     {Json, Flash, Fits, QStringLiteral("--device"), QStringLiteral("/dev/hidraw9")},
     3,
     "no-controller",
     "'/dev/hidraw9' is not a connected controller (see 'qxt-bt-isp-cli list')",
     "device",
     "/dev/hidraw9"},
    {"several_without_choice",
     2,
     {Json, Flash, Fits},
     2,
     "usage-error",
     "2 controllers are connected: choose with --device PATH or --all\n  sim-1 sim/hidraw0\n  "
     "sim-2 sim/hidraw1"},
    {"no_dump_folder",
     1,
     {Json, Flash, Fits, QStringLiteral("--dump-dir"), QStringLiteral("@/no")},
     2,
     "usage-error",
     "no folder '@/no' for the dumps"},
    // Each file keeps its own key: `file` is only ever the firmware.
    {"station_record_cannot_be_opened",
     0,
     {Json, QStringLiteral("station"), Fits, QStringLiteral("--log"),
      QStringLiteral("@/no/station.jsonl")},
     4,
     "file-not-written",
     "Cannot write the record @/no/station.jsonl: No such file or directory.",
     "log",
     "@/no/station.jsonl"},
    {"report_of_a_missing_record",
     0,
     {Json, QStringLiteral("report"), QStringLiteral("@/none.jsonl")},
     2,
     "usage-error",
     "Cannot open file @/none.jsonl: No such file or directory.",
     "log",
     "@/none.jsonl"},
    {"info_without_controller",
     0,
     {Json, QStringLiteral("info"), Fits},
     3,
     "no-controller",
     "设备没有插入",
     nullptr,
     nullptr,
     false},
    {"info_on_a_file_too_large",
     1,
     {Json, QStringLiteral("info"), QStringLiteral("@/large.bin")},
     5,
     "file-refused",
     "加载的文件过大",
     "file",
     "@/large.bin"},
};

class CliJsonRefusalTest : public ::testing::TestWithParam<RefusalCase>
{
};

TEST_P(CliJsonRefusalTest, ARefusalBeforeAnyFlashIsAJsonObjectOnStandardOutputToo)
{
    const RefusalCase& row = GetParam();
    CliRig rig;
    std::vector<std::shared_ptr<sim::SimulatedDevice>> devices;
    for (int count = 0; count < row.controllers; ++count)
        devices.push_back(rig.plug());
    rig.firmware(QStringLiteral("fits.bin"), FileSize);
    rig.firmware(QStringLiteral("large.bin"), 65281);
    auto here = [&](const char* text) {
        return QString::fromUtf8(text).replace(QLatin1Char('@'), rig.folder());
    };
    QStringList arguments = row.arguments;
    arguments.replaceInStrings(QStringLiteral("@"), rig.folder());

    EXPECT_EQ(rig.run(arguments), row.status) << rig.out.toStdString() << rig.err.toStdString();

    QJsonObject expected{{QStringLiteral("outcome"), QString::fromUtf8(row.outcome)},
                         {QStringLiteral("status"), row.status},
                         {QStringLiteral("message"), here(row.message)}};
    if (row.key)
        expected.insert(QString::fromUtf8(row.key), here(row.value));
    const std::vector<QJsonObject> events = rig.jsonEvents(); // every line is JSON
    EXPECT_EQ(std::count(events.begin(), events.end(), expected), 1) << rig.out.toStdString();
    // In words on standard error as well, for whoever watches the script.
    if (row.error) {
        EXPECT_THAT(rig.err.toStdString(), HasSubstr(here(row.message).toStdString()));
    }
    for (const auto& device : devices)
        EXPECT_TRUE(device->reportsReceived() <= 1u) << "nothing past the identity read";
}

INSTANTIATE_TEST_SUITE_P(Refusals, CliJsonRefusalTest, ::testing::ValuesIn(RefusalCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A refusal of the flash core names which one it is, for a script to tell
// apart without reading the words, and the controller's identity, which
// nothing has changed.
TEST(CliJsonTest, TheCoresRefusalsNameTheirKindAndTheControllersIdentity)
{
    struct Case
    {
        const char* name;
        std::uint16_t version;
        std::uint16_t product;
        const char* refusal;
        const char* message;
    };
    const Case cases[] = {
        {"older_version", 0x2104, RigProduct, "older-version", "升级文件版本低于当前固件版本 ("},
        {"other_hardware", 0x3107, RigProduct, "other-hardware", "升级文件和手柄硬件不匹配"},
        {"other_product", 0x2107, 0x1234, "other-product", "升级文件和手柄不匹配"},
    };
    for (const Case& row : cases) {
        CliRig rig;
        rig.plug();
        const QString file =
            rig.firmware(QStringLiteral("firmware.bin"), FileSize, row.version, row.product);
        EXPECT_EQ(rig.run({Json, Flash, file, QStringLiteral("--dump-dir"), rig.folder()}), 5)
            << row.name;
        const std::vector<QJsonObject> events = rig.jsonEvents();
        ASSERT_EQ(events.size(), 2u) << row.name << ": " << rig.out.toStdString();
        const QJsonObject& outcome = events[0];
        EXPECT_EQ(outcome.value(QStringLiteral("device")).toString(), QStringLiteral("sim/hidraw0"))
            << row.name;
        EXPECT_EQ(outcome.value(QStringLiteral("outcome")).toString(),
                  QStringLiteral("file-refused"))
            << row.name;
        EXPECT_EQ(outcome.value(QStringLiteral("refusal")).toString(),
                  QString::fromLatin1(row.refusal))
            << row.name;
        EXPECT_THAT(outcome.value(QStringLiteral("message")).toString().toStdString(),
                    StartsWith(row.message))
            << row.name;
        EXPECT_EQ(outcome.value(QStringLiteral("version")).toString(), QStringLiteral("2105"))
            << row.name;
        EXPECT_EQ(events[1],
                  (QJsonObject{{QStringLiteral("outcome"), QStringLiteral("file-refused")},
                               {QStringLiteral("status"), 5}}))
            << row.name;
    }
}

// The port names the socket, which a script can name in turn: it stays when
// the controller is plugged in again and the system gives it another node.
TEST(CliJsonTest, EveryAnswerNamesThePortAndTheDeviceOptionTakesOne)
{
    CliRig rig;
    rig.plug();
    auto second = rig.plug();
    const QString file = rig.firmware(QStringLiteral("fits.bin"), FileSize);

    ASSERT_EQ(rig.run({Json, QStringLiteral("list")}), 0) << rig.out.toStdString();
    std::vector<std::pair<QString, QString>> listed;
    for (const QJsonObject& event : rig.jsonEvents())
        if (event.contains(QStringLiteral("device")))
            listed.emplace_back(event.value(QStringLiteral("port")).toString(),
                                event.value(QStringLiteral("device")).toString());
    EXPECT_EQ(listed, (std::vector<std::pair<QString, QString>>{
                          {QStringLiteral("sim-1"), QStringLiteral("sim/hidraw0")},
                          {QStringLiteral("sim-2"), QStringLiteral("sim/hidraw1")}}));

    rig.out.clear();
    ASSERT_EQ(rig.run({Json, Flash, QStringLiteral("--device"), QStringLiteral("sim-2"), file,
                       QStringLiteral("--dump-dir"), rig.folder()}),
              0)
        << rig.out.toStdString();
    bool progressNamedIt = false;
    for (const QJsonObject& event : rig.jsonEvents()) {
        if (!event.contains(QStringLiteral("device")))
            continue;
        EXPECT_EQ(event.value(QStringLiteral("device")).toString(), QStringLiteral("sim/hidraw1"));
        EXPECT_EQ(event.value(QStringLiteral("port")).toString(), QStringLiteral("sim-2"));
        progressNamedIt = progressNamedIt || event.contains(QStringLiteral("phase"));
    }
    EXPECT_TRUE(progressNamedIt) << rig.out.toStdString();
    EXPECT_EQ(second->identity().version, 0x2107) << "the controller at that port was flashed";

    rig.out.clear();
    rig.err.clear();
    EXPECT_EQ(rig.run({Flash, QStringLiteral("--device"), QStringLiteral("sim-3"), file}), 3);
    EXPECT_THAT(rig.err.toStdString(), HasSubstr("'sim-3' is not a connected controller"));
}

// -q leaves out the progress, not the outcomes: for a script they are the report.
TEST(CliJsonTest, QuietJsonStillGivesEachControllersOutcome)
{
    CliRig rig;
    auto leaving = rig.plug();
    rig.plug();
    leaving->setMisbehaviour({.unplugAfter = 60});
    const QString file = rig.firmware(QStringLiteral("fits.bin"), FileSize);

    EXPECT_EQ(rig.run({QStringLiteral("-q"), Json, Flash, QStringLiteral("--all"), file,
                       QStringLiteral("--dump-dir"), rig.folder()}),
              8);
    const std::vector<QJsonObject> events = rig.jsonEvents();
    ASSERT_EQ(events.size(), 3u) << rig.out.toStdString();
    EXPECT_EQ(events[0].value(QStringLiteral("device")).toString(), QStringLiteral("sim/hidraw0"));
    EXPECT_EQ(events[0].value(QStringLiteral("outcome")).toString(),
              QStringLiteral("disconnected"));
    EXPECT_FALSE(events[0].contains(QStringLiteral("version"))) << "no identity was read after it";
    EXPECT_EQ(events[1].value(QStringLiteral("device")).toString(), QStringLiteral("sim/hidraw1"));
    EXPECT_EQ(events[1].value(QStringLiteral("outcome")).toString(), QStringLiteral("succeeded"));
    EXPECT_EQ(events[1].value(QStringLiteral("version")).toString(), QStringLiteral("2107"));
    EXPECT_EQ(events[2], (QJsonObject{{QStringLiteral("outcome"), QStringLiteral("disconnected")},
                                      {QStringLiteral("status"), 8}}));
}

// info's exit status says whether the file can go into any controller there:
// 5, as for a refused file, when it fits none of them.
TEST(CliJsonTest, InfoTellsPerControllerWhetherTheFileFitsAndRefusesAFileThatFitsNone)
{
    using Identity = sim::SimulatedIdentity;
    struct Case
    {
        const char* name;
        std::vector<std::optional<Identity>> controllers; // none: it never answers
        qsizetype fileSize;
        int status;
        std::vector<bool> fits;
    };
    const Identity same{RigVendor, RigProduct, RigVersion};
    const Identity otherHardware{RigVendor, RigProduct, 0x3105};
    const Identity otherProduct{RigVendor, 0x1234, RigVersion};
    const Case cases[] = {
        {"one_fits_one_does_not", {same, otherHardware}, FileSize, 0, {true, false}},
        {"fits_none", {otherHardware, otherProduct}, FileSize, 5, {false, false}},
        {"no_identity_block_fits_nothing", {same}, 0x100, 5, {false}},
        {"the_only_one_fitting_does_not_answer",
         {std::nullopt, otherHardware},
         FileSize,
         7,
         {false, false}},
        {"one_fits_one_does_not_answer", {same, std::nullopt}, FileSize, 7, {true, false}},
        {"one_byte_too_large_fits_none", {same, same}, 65281, 5, {false, false}},
    };
    for (const Case& row : cases) {
        CliRig rig;
        for (const std::optional<Identity>& identity : row.controllers) {
            auto device = rig.plug();
            if (identity)
                device->setIdentity(*identity);
            else
                device->setMisbehaviour({.stopAnsweringAfter = 0});
        }
        const QString file = rig.firmware(QStringLiteral("firmware.bin"), row.fileSize);
        EXPECT_EQ(rig.run({Json, QStringLiteral("info"), file}), row.status) << row.name;
        std::vector<QJsonObject> controllers = rig.jsonEvents();
        std::erase_if(controllers, [](const QJsonObject& event) {
            return !event.contains(QStringLiteral("device"));
        });
        ASSERT_EQ(controllers.size(), row.fits.size()) << row.name << ": " << rig.out.toStdString();
        for (std::size_t index = 0; index < row.fits.size(); ++index) {
            const QJsonObject& controller = controllers[index];
            EXPECT_EQ(controller.value(QStringLiteral("device")).toString(),
                      QStringLiteral("sim/hidraw%1").arg(index))
                << row.name;
            ASSERT_TRUE(controller.value(QStringLiteral("fits")).isBool()) << row.name;
            EXPECT_EQ(controller.value(QStringLiteral("fits")).toBool(), row.fits[index])
                << row.name << " " << index;
        }
    }
}

} // namespace
} // namespace qxt::test
