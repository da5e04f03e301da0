// A backup is what a user one day writes back into a controller: it must be
// what the controller holds, or nothing at all.

#include "CliRig.h"
#include "ProgramChild.h"

#include <QDir>
#include <QTimer>
#include <atomic>
#include <thread>

#include <gmock/gmock.h>

namespace qxt::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr qsizetype RangeSize = 0xFF00; // device addresses 0x100 to 0xFFFF
constexpr std::size_t RepliesPerRead = RangeSize / 32;
// Read replies are counted from the connection's identity read, reply 0.
constexpr std::size_t FirstReadStart = 1;
constexpr std::size_t SecondReadStart = FirstReadStart + RepliesPerRead;

QByteArray randomRange()
{
    QByteArray bytes(RangeSize, '\0');
    for (char& byte : bytes)
        byte = static_cast<char>(QRandomGenerator::global()->bounded(256));
    return bytes;
}

// Fills the controller's range with random bytes but for the identity block,
// which keeps the rig's identity; gives what a backup of it must hold.
QByteArray fillWithRandomRange(sim::SimulatedDevice& device)
{
    const QByteArray memory = randomRange();
    device.setMemory(0x100, std::span(reinterpret_cast<const std::uint8_t*>(memory.constData()),
                                      static_cast<std::size_t>(memory.size())));
    device.setIdentity({RigVendor, RigProduct, RigVersion});
    return flashedRange(device, RangeSize);
}

// The lines of `text` that are JSON objects.
std::vector<QJsonObject> jsonObjectsIn(const QString& text)
{
    std::vector<QJsonObject> objects;
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(QLatin1Char('{')))
            objects.push_back(QJsonDocument::fromJson(line.toUtf8()).object());
    }
    return objects;
}

// The ranges that the read commands asked for, in order.
std::vector<std::pair<unsigned, unsigned>> readCommands(const sim::SimulatedDevice& device)
{
    std::vector<std::pair<unsigned, unsigned>> asked;
    for (const sim::WireRecord& record : device.wireLog(sim::WireDirection::ToDevice)) {
        const auto& bytes = record.bytes;
        if (bytes.size() > 8 && bytes[1] == 0x33 && bytes[2] == 0xCC && bytes[3] == 0x55 &&
            bytes[4] == 3)
            asked.emplace_back(bytes[5] << 8 | bytes[6], bytes[7] << 8 | bytes[8]);
    }
    return asked;
}

// Twice the range from 0x100 on, in blocks of 32 replies: so many that the
// handle, which keeps 64 unread reports, holds a whole block even when the
// reader does not look for a while.
std::vector<std::pair<unsigned, unsigned>> twiceInBlocks()
{
    std::vector<std::pair<unsigned, unsigned>> blocks;
    for (int pass = 0; pass < 2; ++pass)
        for (unsigned address = 0x100; address < 0x10000; address += 0x400)
            blocks.emplace_back(address, std::min(0x400u, 0x10000u - address));
    return blocks;
}

struct RefusalCase
{
    const char* name;
    sim::Misbehaviour misbehaviour;
    int status;
    const char* message;
};

void PrintTo(const RefusalCase& row, std::ostream* out)
{
    *out << row.name;
}

const RefusalCase RefusalCases[] = {
    {"byte_differs_in_first_read",
     {.corruptReadReply = sim::ReplyCorruption{FirstReadStart + 10, 5, 0x01}},
     9,
     "备份失败：两次读取不一致 (the two reads of the controller differ from address 0244 on; "
     "no file written)"},
    {"byte_differs_in_second_read",
     {.corruptReadReply = sim::ReplyCorruption{SecondReadStart + 2000, 32, 0x80}},
     9,
     // 0x100 + 2000 * 32 + 31
     "differ from address FB1F on"},
    {"reply_lost_in_second_read",
     {.dropReadReply = SecondReadStart + RepliesPerRead - 1},
     7,
     "设备没有响应"},
    // Two more after each block's 32: the next block takes them for its own,
    // and the shift grows block by block.
    {"surplus_replies",
     {.extraReportsAfterRead = 2},
     9,
     "备份失败：回复多于请求 (the controller sent more replies than were asked for, so they "
     "cannot be placed; no file written) (read 1 of 0x0100: at least 64 more replies came after "
     "the 2040 asked for)"},
    // Identity read, first read command, second read command: gone then.
    {"gone_before_the_second_read", {.unplugAfter = 3}, 8, "设备已断开"},
};

class CliBackupRefusalTest : public ::testing::TestWithParam<RefusalCase>
{
};

TEST_P(CliBackupRefusalTest, ABackupThatIsNotWhatTheControllerHoldsIsNeverWritten)
{
    const RefusalCase& row = GetParam();
    CliRig rig;
    auto device = rig.plug();
    const QByteArray memory = randomRange();
    device->setMemory(0x100, std::span(reinterpret_cast<const std::uint8_t*>(memory.constData()),
                                       static_cast<std::size_t>(memory.size())));
    device->setMisbehaviour(row.misbehaviour);
    // An earlier backup in its place stays as it was.
    const QByteArray earlier("an earlier backup");
    const QString target = rig.write(QStringLiteral("backup.bin"), earlier);

    EXPECT_EQ(rig.run({QStringLiteral("backup"), QStringLiteral("-o"), target}), row.status)
        << rig.out.toStdString() << rig.err.toStdString()
        << "reports dropped by the handles: " << device->droppedReports();
    EXPECT_THAT(rig.out.toStdString(), HasSubstr(row.message));
    EXPECT_EQ(rig.read(QStringLiteral("backup.bin")), earlier);
    EXPECT_EQ(QDir(rig.folder()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{QStringLiteral("backup.bin")}));
}

INSTANTIATE_TEST_SUITE_P(Refusals, CliBackupRefusalTest, ::testing::ValuesIn(RefusalCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The controller sends reports of its own every 4 ms among its replies, as a
// game controller sends its stick and button state: another report ID, or
// the replies' ID at another length.
TEST(CliBackupTest, TheControllersOwnReportsAreLeftOutOfTheBackup)
{
    std::vector<std::uint8_t> otherId(49, 0x3C);
    otherId[0] = 0x03;
    std::vector<std::uint8_t> shorter(20, 0x5A);
    shorter[0] = 0x01;
    for (const std::vector<std::uint8_t>& unasked : {otherId, shorter}) {
        SCOPED_TRACE(testing::Message()
                     << "report ID " << int(unasked[0]) << ", " << unasked.size() << " bytes");
        CliRig rig;
        auto device = rig.plug();
        const QByteArray held = fillWithRandomRange(*device);
        device->setUnaskedReports(std::chrono::milliseconds(4), unasked);

        ASSERT_EQ(rig.run({QStringLiteral("--json"), QStringLiteral("backup"), QStringLiteral("-o"),
                           rig.path(QStringLiteral("backup.bin"))}),
                  0)
            << rig.out.toStdString() << rig.err.toStdString()
            << "reports dropped by the handles: " << device->droppedReports();
        EXPECT_EQ(rig.read(QStringLiteral("backup.bin")), held);
        // Read twice, the second time shown as the check it is. The first
        // read command is the connection's identity read.
        std::vector<std::pair<unsigned, unsigned>> asked = readCommands(*device);
        ASSERT_FALSE(asked.empty());
        asked.erase(asked.begin());
        EXPECT_EQ(asked, twiceInBlocks());
        QStringList phases;
        for (const QJsonObject& event : rig.jsonEvents()) {
            const QString phase = event.value(QStringLiteral("phase")).toString();
            if (!phase.isEmpty() && (phases.isEmpty() || phases.back() != phase))
                phases.append(phase);
        }
        EXPECT_EQ(phases, (QStringList{QStringLiteral("read"), QStringLiteral("verify")}));
    }
}

// A reader thread kept from the CPU on a busy machine: the replies that come
// meanwhile wait at the handle, which keeps 64, and none of them is lost; of
// the controller's own reports some are, as the kernel would drop them.
TEST(CliBackupTest, AReaderKeptFromTheCpuLosesNoReply)
{
    CliRig rig;
    auto device = rig.plug();
    const QByteArray held = fillWithRandomRange(*device);
    device->setUnaskedReports(std::chrono::milliseconds(4), std::vector<std::uint8_t>(49, 0x03));
    // Twice, somewhere in the first read and the second.
    std::atomic<bool> done{false};
    std::thread starver([&] {
        for (const auto after :
             {std::chrono::milliseconds(1500), std::chrono::milliseconds(2000)}) {
            for (auto slept = std::chrono::milliseconds(0); slept < after && !done;
                 slept += std::chrono::milliseconds(10))
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            device->holdReadsUntil(sim::SimulatedDevice::Clock::now() +
                                   std::chrono::milliseconds(300));
        }
    });
    const int status = rig.run(
        {QStringLiteral("backup"), QStringLiteral("-o"), rig.path(QStringLiteral("backup.bin"))});
    done = true;
    starver.join();
    ASSERT_EQ(status, 0) << rig.out.toStdString() << rig.err.toStdString();
    // The controller's own reports overflowed the handles meanwhile: the
    // holds were long enough to lose replies, had they been under way.
    EXPECT_GT(device->droppedReports(), 0u);
    EXPECT_EQ(rig.read(QStringLiteral("backup.bin")), held);
}

// A backup that cannot be kept after all (its folder went while it was
// being read) says why, in the JSON as in the report.
TEST(CliBackupTest, ABackupThatCannotBeKeptSaysWhy)
{
    CliRig rig;
    auto device = rig.plug();
    const QString folder = rig.path(QStringLiteral("backups"));
    ASSERT_TRUE(QDir().mkdir(folder));
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // The first read is under way.
        if (device->reportsReceived() >= 2) {
            poll.stop();
            QDir(folder).removeRecursively();
        }
    });
    poll.start();
    EXPECT_EQ(rig.run({QStringLiteral("--json"), QStringLiteral("backup"), QStringLiteral("-o"),
                       folder + QStringLiteral("/backup.bin")}),
              4)
        << rig.out.toStdString();
    const std::vector<QJsonObject> events = rig.jsonEvents();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(
        events[events.size() - 2].value(QStringLiteral("message")).toString(),
        QStringLiteral("Cannot create file %1/backup.bin: No such file or directory.").arg(folder));
}

// backup -o -: standard output carries the backup's bytes and nothing else;
// what the program says goes to standard error, JSON too.
TEST(CliBackupTest, ToStandardOutputOnlyTheBytesGoThere)
{
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "--json" : "words");
        CliRig rig;
        auto device = rig.plug();
        const QByteArray held = fillWithRandomRange(*device);
        QStringList arguments{QStringLiteral("backup"), QStringLiteral("-o"), QStringLiteral("-")};
        if (json)
            arguments.prepend(QStringLiteral("--json"));

        ASSERT_EQ(rig.run(arguments), 0) << rig.err.toStdString();
        EXPECT_EQ(rig.bytesOut, held);
        EXPECT_EQ(rig.out, QString());
        if (json) {
            const std::vector<QJsonObject> events = jsonObjectsIn(rig.err);
            ASSERT_GE(events.size(), 3u) << rig.err.toStdString();
            EXPECT_EQ(events.front().value(QStringLiteral("phase")).toString(),
                      QStringLiteral("read"));
            const QJsonObject& outcome = events[events.size() - 2];
            EXPECT_EQ(outcome.value(QStringLiteral("dump")).toString(), QStringLiteral("-"));
            EXPECT_EQ(outcome.value(QStringLiteral("status")).toInt(-1), 0);
            EXPECT_EQ(outcome.value(QStringLiteral("version")).toString(), QStringLiteral("2105"));
        } else {
            EXPECT_THAT(rig.err.toStdString(), HasSubstr("sim/hidraw0: 读取"));
            EXPECT_THAT(rig.err.toStdString(),
                        HasSubstr("sim/hidraw0: 备份完成  -> standard output  [status 0: "
                                  "succeeded]"));
        }
        EXPECT_EQ(QDir(rig.folder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                  QStringList{});
    }
}

// Bytes would only scramble a terminal: refused before the controller is
// read, in words and, when asked for, in JSON, both on standard error.
TEST(CliBackupTest, ToStandardOutputIsRefusedOnATerminal)
{
    const char* refusal = "备份不写到终端 (standard output is a terminal: redirect it, as in "
                          "'qxt-bt-isp-cli backup -o - > mine.bin', or give -o FILE; nothing was "
                          "read)";
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "--json" : "words");
        CliRig rig;
        rig.terminal = true;
        auto device = rig.plug();
        QStringList arguments{QStringLiteral("backup"), QStringLiteral("-o"), QStringLiteral("-")};
        if (json)
            arguments.append(QStringLiteral("--json"));

        EXPECT_EQ(rig.run(arguments), 2);
        EXPECT_THAT(rig.err.toStdString(), HasSubstr(refusal));
        if (json) {
            EXPECT_EQ(jsonObjectsIn(rig.err),
                      (std::vector<QJsonObject>{
                          {{QStringLiteral("outcome"), QStringLiteral("usage-error")},
                           {QStringLiteral("status"), 2},
                           {QStringLiteral("message"), QString::fromUtf8(refusal)}}}));
        }
        EXPECT_EQ(rig.out, QString());
        EXPECT_EQ(rig.bytesOut, QByteArray());
        EXPECT_EQ(device->reportsReceived(), 0u);
    }
}

// A backup that standard output did not take whole is never told as written.
TEST(CliBackupTest, ABackupThatStandardOutputRefusesIsNotToldAsWritten)
{
    CliRig rig;
    rig.plug();
    rig.bytesOutFailure = QStringLiteral("No space left on device");
    EXPECT_EQ(rig.run({QStringLiteral("backup"), QStringLiteral("-o"), QStringLiteral("-")}), 4);
    EXPECT_THAT(rig.err.toStdString(),
                HasSubstr("sim/hidraw0: Cannot write the backup to standard output: No space left "
                          "on device.  [status 4: file-not-written]"));
    EXPECT_THAT(rig.err.toStdString(), Not(HasSubstr("备份完成")));
}

// The real program on a real pipe and terminal: the pipe gets the range laid
// out like a firmware file and nothing else, a pipe closed before the end
// fails it, and a terminal is refused.
TEST(CliBackupTest, TheProgramWritesABackupToAPipeButNeverToATerminal)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QStringList arguments{QStringLiteral("--simulate"), QStringLiteral("1"),
                                QStringLiteral("backup"), QStringLiteral("-o"),
                                QStringLiteral("-")};
    ProgramChild piped(QStringLiteral(QXT_CLI_PROGRAM), arguments, {.folder = folder.path()});
    ProgramChild closed(QStringLiteral(QXT_CLI_PROGRAM), arguments, {.folder = folder.path()});
    closed.closeOutput(); // as `| head -c 0` does
    ProgramChild terminal(QStringLiteral(QXT_CLI_PROGRAM), arguments,
                          {.folder = folder.path(), .terminalOutput = true});

    ASSERT_TRUE(piped.finish()) << piped.story();
    EXPECT_EQ(piped.exitCode(), 0) << piped.story();
    ASSERT_EQ(piped.outputBytes().size(), RangeSize);
    // The demo controller's identity, where a firmware file has it.
    EXPECT_EQ(piped.outputBytes().mid(0x1700, 6), QByteArray("\x05\x4C\x52\x10\x21\x05", 6));
    EXPECT_THAT(piped.error().toStdString(), HasSubstr("备份完成  -> standard output"));

    ASSERT_TRUE(closed.finish()) << closed.story();
    EXPECT_EQ(closed.exitCode(), 4) << closed.story();
    EXPECT_THAT(closed.error().toStdString(),
                HasSubstr("Cannot write the backup to standard output: Broken pipe."));

    ASSERT_TRUE(terminal.finish()) << terminal.story();
    EXPECT_EQ(terminal.exitCode(), 2) << terminal.story();
    EXPECT_THAT(terminal.error().toStdString(), HasSubstr("备份不写到终端"));
    EXPECT_EQ(terminal.outputBytes(), QByteArray());
}

} // namespace
} // namespace qxt::test
