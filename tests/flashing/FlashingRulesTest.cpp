// The rules that the flashing library keeps once for every front end: what
// a stop request does while flashes run, how a station counts a controller's
// end, and which result files cannot go where a job would put them.

#include "flashing/JobDestinations.h"
#include "flashing/StationJobs.h"
#include "flashing/StopRule.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>
#include <vector>

namespace qxt {
namespace {

TEST(StopRuleTest, TheFirstInterruptDuringAFlashOnlyWarns)
{
    using Action = StopRule::Action;
    struct Step
    {
        enum
        {
            Interrupt,
            FlashesEnd
        } event;
        bool flashing;
        Action expected; // of an interrupt
    };
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"warns, then stops",
         {{Step::Interrupt, true, Action::Warn}, {Step::Interrupt, true, Action::StopAll}}},
        {"no flash: stops at once", {{Step::Interrupt, false, Action::StopAll}}},
        {"a stop before the flash counts",
         {{Step::Interrupt, false, Action::StopAll}, {Step::Interrupt, true, Action::StopAll}}},
        {"warns again for the next flashes",
         {{Step::Interrupt, true, Action::Warn},
          {Step::FlashesEnd, false, Action::Warn},
          {Step::Interrupt, true, Action::Warn},
          {Step::Interrupt, true, Action::StopAll}}},
    };
    for (const Case& row : cases) {
        StopRule rule;
        int index = 0;
        for (const Step& step : row.steps) {
            if (step.event == Step::FlashesEnd)
                rule.flashesEnded();
            else
                EXPECT_EQ(rule.interrupt(step.flashing), step.expected)
                    << row.name << ", step " << index;
            ++index;
        }
    }
}

TEST(StopRuleTest, AWindDownIsToldOnce)
{
    StopRule rule;
    EXPECT_FALSE(rule.windingDown());
    EXPECT_TRUE(rule.windDown());
    EXPECT_FALSE(rule.windDown());
    EXPECT_TRUE(rule.windingDown());
    // A wind-down does not make the next interrupt a second one.
    EXPECT_EQ(rule.interrupt(true), StopRule::Action::Warn);
}

TEST(StationOutcomeTest, EachEndIsCountedByWhatHappened)
{
    struct Case
    {
        const char* name;
        SessionOutcome outcome;
        std::optional<FlashRefusal> refusal;
        bool dumpNotWritten;
        StationOutcome expected;
        std::optional<std::uint32_t> repairedFrom = std::nullopt;
    };
    const Case cases[] = {
        {"flashed", SessionOutcome::Done, std::nullopt, false, StationOutcome::Flashed},
        {"version unread", SessionOutcome::VersionUnread, std::nullopt, false,
         StationOutcome::Flashed},
        {"its dump lost", SessionOutcome::Done, std::nullopt, true, StationOutcome::Failed},
        {"content equal", SessionOutcome::UpToDate, std::nullopt, false, StationOutcome::UpToDate},
        {"content differed", SessionOutcome::Done, std::nullopt, false, StationOutcome::Repaired,
         0x1820},
        {"content differed, version unread", SessionOutcome::VersionUnread, std::nullopt, false,
         StationOutcome::Repaired, 0x1820},
        {"content differed, its dump lost", SessionOutcome::Done, std::nullopt, true,
         StationOutcome::Failed, 0x1820},
        // The version alone never makes a controller up to date.
        {"same version", SessionOutcome::Refused, FlashRefusal::SameVersion, false,
         StationOutcome::Refused},
        {"older version", SessionOutcome::Refused, FlashRefusal::OlderVersion, false,
         StationOutcome::Refused},
        {"other hardware", SessionOutcome::Refused, FlashRefusal::FileDoesNotMatchHardware, false,
         StationOutcome::Refused},
        {"no controller", SessionOutcome::Refused, FlashRefusal::NoCorrectDevice, false,
         StationOutcome::Failed},
        {"no response", SessionOutcome::NoResponse, std::nullopt, false, StationOutcome::Failed},
        {"unplugged", SessionOutcome::Disconnected, std::nullopt, false, StationOutcome::Failed},
        {"stopped", SessionOutcome::Stopped, std::nullopt, false, StationOutcome::Stopped},
    };
    StationTally tally;
    for (const Case& row : cases) {
        SessionResult result{row.outcome};
        result.refusal = row.refusal;
        result.repairedFrom = row.repairedFrom;
        if (row.dumpNotWritten)
            result.dumpNotWritten = DumpResult{QStringLiteral("test.bin"), false, false, {}};
        const StationOutcome outcome = stationOutcome(result);
        EXPECT_EQ(outcome, row.expected) << row.name;
        tally.count(outcome);
    }
    EXPECT_EQ(tally.flashed, 2);
    EXPECT_EQ(tally.upToDate, 1);
    EXPECT_EQ(tally.repaired, 2);
    EXPECT_EQ(tally.refused, 3);
    EXPECT_EQ(tally.stopped, 1);
    EXPECT_EQ(tally.failed, 5);
}

TEST(JobDestinationsTest, TheFirstResultFileThatCannotGoWhereItWouldIsNamed)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString firmware = folder.filePath(QStringLiteral("firmware.bin"));
    {
        QFile file(firmware);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, '\x11'));
    }
    const QString linked = folder.filePath(QStringLiteral("linked.bin"));
    ASSERT_EQ(
        ::link(QFile::encodeName(firmware).constData(), QFile::encodeName(linked).constData()), 0);
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("a-folder")));

    const auto flash = [&](const QString& dump) {
        SessionJob job;
        job.kind = SessionJob::Kind::Flash;
        job.firmwarePath = firmware;
        job.dumpPath = dump;
        return job;
    };
    const auto backup = [](const QString& path) {
        SessionJob job;
        job.kind = SessionJob::Kind::Backup;
        job.backupPath = path;
        return job;
    };
    const QString fine = folder.filePath(QStringLiteral("test.bin"));
    const QString missing = folder.filePath(QStringLiteral("no-such-folder/test.bin"));
    const QString aFolder = folder.filePath(QStringLiteral("a-folder"));

    EXPECT_FALSE(firstUnwritable({flash(fine), backup(QStringLiteral("-")), SessionJob{}}, 4352));

    const std::optional<UnwritableDestination> itself =
        firstUnwritable({flash(fine), flash(linked)}, 4352);
    ASSERT_TRUE(itself);
    EXPECT_EQ(itself->path, linked);
    EXPECT_TRUE(itself->isTheFirmware);

    const std::optional<UnwritableDestination> noFolder = firstUnwritable({flash(missing)}, 4352);
    ASSERT_TRUE(noFolder);
    EXPECT_FALSE(noFolder->isTheFirmware);
    EXPECT_EQ(noFolder->reason, QStringLiteral("No such file or directory"));

    const std::optional<UnwritableDestination> folderThere =
        firstUnwritable({backup(aFolder)}, 4352);
    ASSERT_TRUE(folderThere);
    EXPECT_EQ(folderThere->path, aFolder);
    EXPECT_EQ(folderThere->reason, QStringLiteral("Is a directory"));
}

// A dump of several is named by the socket, so a replug there overwrites
// its own file and no other; only a device without a USB port falls back
// to its node's name.
TEST(JobDestinationsTest, DumpsAreNamedByPortAndByNodeOnlyWithoutOne)
{
    struct Case
    {
        const char* port;
        const char* path;
        const char* name;
    };
    const Case cases[] = {
        {"1-2.3", "/dev/hidraw3", "test-1-2.3.bin"},
        {"3-1", "/dev/hidraw0", "test-3-1.bin"},
        {"", "/dev/hidraw4", "test-hidraw4.bin"},
    };
    for (const Case& row : cases) {
        HidDeviceInfo info;
        info.path = row.path;
        info.port = row.port;
        EXPECT_EQ(dumpNameFor(info), QString::fromUtf8(row.name)) << row.path;
    }
}

} // namespace
} // namespace qxt
