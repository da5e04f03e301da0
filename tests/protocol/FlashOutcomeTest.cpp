// How a flash ends, for each way it can end, on the simulated controller and
// without a window: the outcome a front end is given, what reached the
// controller, and what became of the dump.

#include "VirtualFlashRig.h"

#include "support/WireTraceCapture.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>

namespace qxt::test {
namespace {

// The simulated controller's identity as the connection reads it.
const DeviceIdentity kController{0x054C, 0x5210, 0x2105, 0x20};

// A file whose identity block says `product` and version `high`.`low`;
// long enough to hold the block, so 185 data reports.
QByteArray firmware(std::uint16_t product = 0x5210, std::uint8_t high = 0x21,
                    std::uint8_t low = 0x07)
{
    // 0x1720 is 5920 bytes, which is 185 reports of 32. The image is written from 0x0100, so the
    // block at file offset 0x1700 lands at 0x1800, where the new identity is read after the flash.
    // That is how a successful case reports the version of its own file.
    QByteArray file(0x1720, '\x3C');
    const char block[] = {0x05,       0x4C,     char(product >> 8), char(product & 0xFF),
                          char(high), char(low)};
    file.replace(0x1700, sizeof block, block, sizeof block);
    return file;
}

TEST(FlashOutcome, EachWayAFlashEndsIsToldAsItsOwnOutcome)
{
    using Kind = FlashOutcome::Kind;
    // One way to end. `arrange` changes the rig or the request after the defaults are set.
    // `refusal` goes with Kind::Refused alone, `dumpWritten` is false both for a failed dump and
    // for none at all, and `newVersion` is empty when no identity was read back.
    struct Case
    {
        const char* name;
        std::function<void(VirtualFlashRig&, FlashRequest&)> arrange;
        Kind kind;
        std::optional<FlashRefusal> refusal;
        bool dumpWritten;
        std::optional<std::int32_t> newVersion;
        // How the reason begins: what failed, then the system's words.
        const char* reason = "";
    };
    const Case cases[] = {
        {"no file named", [](auto&, auto& r) { r.firmwarePath.clear(); }, Kind::Refused,
         FlashRefusal::PleaseLoadFile, false, std::nullopt},
        {"no controller", [](auto&, auto& r) { r.deviceConnected = false; }, Kind::Refused,
         FlashRefusal::NoCorrectDevice, false, std::nullopt},
        {"a controller whose identity was not read, forced",
         [](auto&, auto& r) {
             // Force does not stand in for an identity: without one the flash is still refused.
             r.deviceIdentity.reset();
             r.force = true;
         },
         Kind::Refused, FlashRefusal::NoCorrectDevice, false, std::nullopt},
        {"a file for another product", [](auto& rig, auto&) { rig.host.file = firmware(0x5211); },
         Kind::Refused, FlashRefusal::FileDoesNotMatchController, false, std::nullopt},
        {"a file for other hardware",
         [](auto& rig, auto&) { rig.host.file = firmware(0x5210, 0x31); }, Kind::Refused,
         FlashRefusal::FileDoesNotMatchHardware, false, std::nullopt},
        {"a file too short to hold an identity",
         [](auto& rig, auto&) { rig.host.file = QByteArray(100, '\x7E'); }, Kind::Refused,
         FlashRefusal::FileDoesNotMatchController, false, std::nullopt},
        {"a file one byte too large, forced",
         [](auto& rig, auto& r) {
             // One byte past the limit, so the case pins the boundary itself, and shows that force
             // does not lift it.
             rig.host.file = QByteArray(ImageLayout::MaxFlashSize + 1, '\x11');
             r.force = true;
         },
         Kind::Refused, FlashRefusal::FileTooLarge, false, std::nullopt},
        {"an empty file, forced",
         [](auto& rig, auto& r) {
             rig.host.file.clear();
             r.force = true;
         },
         Kind::Refused, FlashRefusal::FileEmpty, false, std::nullopt},
        {"a healthy controller", [](auto&, auto&) {}, Kind::Flashed, std::nullopt, true, 0x2107},
        {"a read-back reply corrupted on the way",
         [](auto& rig, auto&) {
             // The expected address follows from these numbers: reply 7, counted from zero, starts
             // at 0x0100 + 7 * 32 = 0x01E0. Byte 9 of the report is payload byte 8, because byte 0
             // is the report ID, which gives 0x01E8. In the next case one lost reply of 185 leaves
             // 184 * 32 = 5888 bytes.
             rig.wire.controller().setMisbehaviour(
                 {.corruptReadReply = sim::ReplyCorruption{7, 9, 0x01}});
         },
         Kind::VerifyFailed, std::nullopt, true, std::nullopt,
         "the read-back differs from the image first at 0x01E8"},
        {"a read-back reply lost",
         [](auto& rig, auto&) { rig.wire.controller().setMisbehaviour({.dropReadReply = 5}); },
         Kind::NotResponding, std::nullopt, false, std::nullopt,
         "read-back of 0x0100: no reply within 3000 ms, after 5888 of 5920 bytes"},
        {"no acknowledgement",
         [](auto& rig, auto&) { rig.wire.controller().setMisbehaviour({.stopAnsweringAfter = 0}); },
         Kind::NotResponding, std::nullopt, false, std::nullopt,
         "acknowledgement of the write at 0x0100: no reply within 5000 ms"},
        {"unplugged during the write",
         [](auto& rig, auto&) { rig.wire.controller().setMisbehaviour({.unplugAfter = 40}); },
         Kind::Disconnected, std::nullopt, false, std::nullopt, "data report for 0x0"},
        {"no reply to the version read",
         [](auto& rig, auto&) {
             // The write command, 185 data reports and the read-back's command.
             rig.wire.controller().setMisbehaviour({.stopAnsweringAfter = 187});
         },
         Kind::VersionUnread, std::nullopt, true, std::nullopt,
         "reply to the read at 0x1800: no reply within 2000 ms"},
        {"a dump that cannot be written", [](auto& rig, auto&) { rig.host.dumpFails = true; },
         Kind::Flashed, std::nullopt, false, 0x2107},
        // The version guard, which the window never asks for: off by default.
        {"the controller's own version, unguarded",
         [](auto& rig, auto&) { rig.host.file = firmware(0x5210, 0x21, 0x05); }, Kind::Flashed,
         std::nullopt, true, 0x2105},
        {"the controller's own version, guarded",
         [](auto& rig, auto& r) {
             // The same version as kController, 0x2105. The case before flashes this file without
             // a guard, so the refusal here comes from the guard alone.
             rig.host.file = firmware(0x5210, 0x21, 0x05);
             r.versionGuard = {.refuseSame = true, .refuseOlder = true};
         },
         Kind::Refused, FlashRefusal::SameVersion, false, std::nullopt},
        {"an older version, guarded",
         [](auto& rig, auto& r) {
             // 0x2104 is one below the controller's 0x2105, the nearest version that counts as
             // older.
             rig.host.file = firmware(0x5210, 0x21, 0x04);
             r.versionGuard = {.refuseSame = true, .refuseOlder = true};
         },
         Kind::Refused, FlashRefusal::OlderVersion, false, std::nullopt},
        {"a newer version, guarded",
         [](auto&, auto& r) { r.versionGuard = {.refuseSame = true, .refuseOlder = true}; },
         Kind::Flashed, std::nullopt, true, 0x2107},
        {"a file for other hardware, forced and guarded",
         [](auto& rig, auto& r) {
             // 0x1107 is both for other hardware and below 0x2105, so unforced it would meet two
             // grounds for refusal. Force overrides the guard as well as the hardware check.
             rig.host.file = firmware(0x5210, 0x11, 0x07);
             r.force = true;
             r.versionGuard = {.refuseSame = true, .refuseOlder = true};
         },
         Kind::Flashed, std::nullopt, true, 0x1107},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case, so that misbehaviour, outcomes and counts do not carry over
        // into the next.
        VirtualFlashRig rig;
        rig.host.file = firmware();
        FlashRequest request = rig.host.request();
        // Force is cleared so that the matching checks apply unless a case asks for force itself.
        // These defaults must precede `arrange`, which would otherwise be overwritten.
        request.force = false;
        request.deviceIdentity = kController;
        request.lastLoad.reset(); // the core judges the bytes it reads itself
        c.arrange(rig, request);
        std::size_t sent = 0;
        // Counts what is written to the wire, whether or not the controller answers, so a refusal
        // can be shown to come before the first report.
        rig.wire.onWritten = [&](const Report&) { ++sent; };
        const WireTraceCapture trace;

        ASSERT_TRUE(rig.flashToTheEnd(request));

        // Must hold before the element is taken: an empty list would make the index invalid, and a
        // second entry would mean the end was told twice.
        ASSERT_EQ(rig.host.outcomes.size(), 1u) << "one outcome, once";
        const FlashOutcome& outcome = rig.host.outcomes[0];
        EXPECT_STREQ(outcomeName(outcome.kind), outcomeName(c.kind));
        EXPECT_EQ(outcome.refusal, c.refusal);
        if (c.refusal) {
            EXPECT_EQ(sent, 0u) << "a refusal sends nothing";
        }
        // A flash that stops before the dump has no dump entry, which counts as not written here.
        EXPECT_EQ(outcome.dump && outcome.dump->written, c.dumpWritten);
        EXPECT_EQ(outcome.newIdentity.has_value(), c.newVersion.has_value());
        if (outcome.newIdentity && c.newVersion) {
            EXPECT_EQ(outcome.newIdentity->Version, *c.newVersion);
        }
        // VersionUnread counts as verified because the read-back has already matched by the time
        // the identity read fails.
        EXPECT_EQ(outcome.verified(), c.kind == Kind::Flashed || c.kind == Kind::VersionUnread);
        const std::string reason = outcome.reason.toStdString();
        // Refusals and successful flashes must give no reason at all, and that includes the flash
        // whose dump failed.
        if (*c.reason == '\0') {
            EXPECT_EQ(reason, "");
        } else {
            // Only the beginning is compared, so the system's own words may vary. For the
            // unplugged case the prefix also leaves open at which address the write broke off.
            EXPECT_EQ(reason.substr(0, std::strlen(c.reason)), c.reason);
            // A user's wire trace says it too, among the reports.
            EXPECT_TRUE(trace.lines().contains(QStringLiteral("# flash: ") + outcome.reason))
                << trace.lines().join(QLatin1Char('\n')).toStdString();
        }
    }
}

TEST(FlashOutcome, TheDumpNeverReplacesTheFirmwareFileAndTheFlashStillSucceeds)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString firmwarePath = dir.filePath(QStringLiteral("test.bin"));
    const QString linkPath = dir.filePath(QStringLiteral("link.bin"));
    ASSERT_TRUE(replaceFile(firmwarePath, firmware()));
    ASSERT_TRUE(QFile::link(firmwarePath, linkPath));
    // The dump is aimed at the firmware file twice: by its own path, and through a link whose path
    // differs. Comparing the two paths as text would miss the second.
    for (const QString& dumpPath : {firmwarePath, linkPath}) {
        SCOPED_TRACE(dumpPath.toStdString());
        VirtualFlashRig rig;
        // The protection depends on what the paths lead to on disk, so this test needs real files
        // instead of the rig's in-memory ones.
        rig.host.realFiles = true;
        FlashRequest request = rig.host.request();
        request.firmwarePath = firmwarePath;
        request.lastLoad.reset();
        request.dumpPath = dumpPath;

        ASSERT_TRUE(rig.flashToTheEnd(request));

        ASSERT_TRUE(rig.host.outcome().has_value());
        const FlashOutcome outcome = *rig.host.outcome();
        EXPECT_STREQ(outcomeName(outcome.kind), "flashed");
        ASSERT_TRUE(outcome.dump.has_value());
        EXPECT_FALSE(outcome.dump->written);
        EXPECT_TRUE(outcome.dump->isTheFirmware);
        // The order matters: the dump is refused between the read-back and the verdict, yet
        // verification and the version read still follow.
        EXPECT_EQ(rig.host.trace,
                  (std::vector<std::string>{"write", "read back", "dump not written", "verified",
                                            "read version", "flashed"}));
        QFile file(firmwarePath);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // Both rounds use the same file, so this also confirms that the second round began with an
        // intact one.
        EXPECT_EQ(file.readAll(), firmware()) << "the firmware file was written over";
    }
}

} // namespace
} // namespace qxt::test
