/*
 * Checks the decisions about a firmware file and a controller, given as plain values, so no device
 * or file on disk is needed. firmwareVerdict classes the pair, flashRefusal names the first reason
 * not to flash, and fileRefusal judges a file with no controller at hand. The tests run tables of
 * cases through a loop, and an empty refusal means the flash goes ahead. The order of the checks
 * is itself under test: many rows are wrong in several ways and expect the earliest reason. The
 * tables share kDevice, so changing it changes what their rows mean.
 */
#include "image/Verdict.h"

#include <gtest/gtest.h>

using namespace qxt;

namespace {

struct VerdictCase
{
    const char* name;
    bool connected;
    bool pathGiven;
    FileIdentity file;
    Verdict verdict;
};

// Version 0x2105: hardware revision 0x20.
const DeviceIdentity kDevice{0x054C, 0x05C4, 0x2105, 0x20};

// The version is hexadecimal text, kept both as text and as a number: "2105" also becomes 0x2105.
// The revision is not derived from it, so a row has to keep the two in step, as 0x20 with "2105".
FileIdentity file(std::int32_t vendor, std::int32_t product, std::int32_t revision,
                  const char* version)
{
    const QString text = QString::fromLatin1(version);
    return FileIdentity{vendor, product, revision, text, text.toInt(nullptr, 16)};
}

} // namespace

TEST(Verdict, FollowsConnectionPathAndCompatibility)
{
    // The device identity is passed even in the rows without a connection, which shows that the
    // missing connection decides before any comparison. Within a match, the version may differ as
    // long as its high nibble agrees: 2F99 fits a controller with 2105, 3105 does not.
    const VerdictCase cases[] = {
        {"not connected, fitting file", false, true, file(0x054C, 0x05C4, 0x20, "2105"),
         Verdict::NotConnected},
        {"not connected, foreign file", false, true, file(0x1234, 0x5678, 0x90, "9001"),
         Verdict::NotConnected},
        {"found while no path is given", true, false, file(0x054C, 0x05C4, 0x20, "2105"),
         Verdict::NoFileLoaded},
        {"same identity", true, true, file(0x054C, 0x05C4, 0x20, "2105"), Verdict::Fits},
        {"newer version, same hardware", true, true, file(0x054C, 0x05C4, 0x20, "2F99"),
         Verdict::Fits},
        {"other vendor", true, true, file(0x054D, 0x05C4, 0x20, "2105"), Verdict::Mismatch},
        {"other product", true, true, file(0x054C, 0x05C5, 0x20, "2105"), Verdict::Mismatch},
        {"only hardware revision differs", true, true, file(0x054C, 0x05C4, 0x30, "3105"),
         Verdict::Mismatch},
    };
    for (const VerdictCase& c : cases) {
        EXPECT_EQ(firmwareVerdict(c.connected, c.pathGiven, kDevice, c.file), c.verdict) << c.name;
    }
}

TEST(Verdict, NothingFitsWithoutAnIdentityOnEitherSide)
{
    const FileIdentity fits = file(0x054C, 0x05C4, 0x20, "2105");
    EXPECT_EQ(firmwareVerdict(true, true, std::nullopt, fits), Verdict::NoResponse)
        << "a controller whose identity was not read";
    // An unread identity outranks a missing path, and the next check shows that a missing
    // connection outranks both.
    EXPECT_EQ(firmwareVerdict(true, false, std::nullopt, fits), Verdict::NoResponse)
        << "not read, and no path";
    EXPECT_EQ(firmwareVerdict(false, true, std::nullopt, fits), Verdict::NotConnected);
    EXPECT_EQ(firmwareVerdict(true, true, kDevice, std::nullopt), Verdict::Mismatch)
        << "a file too short to hold the identity block";
    // All zeros on both sides is still no identity.
    EXPECT_EQ(firmwareVerdict(true, true, DeviceIdentity{}, std::nullopt), Verdict::Mismatch);
}

namespace {

using Image = FlashCheck::Image;

// Newer than the controller's 2105 but with the same hardware revision, so a row using it fails
// for some other reason than identity.
const FileIdentity kFits = file(0x054C, 0x05C4, 0x20, "2107");

struct RefusalCase
{
    const char* name;
    // The first two flags are the path and then the connection, the reverse of firmwareVerdict's
    // arguments. Swapped values would still compile.
    FlashCheck check;
    std::optional<FlashRefusal> refusal; // nullopt: goes ahead
};

// Path and controller are present and the version guard stays off, so the image and force alone
// decide. An empty image stands for a file that has not been read yet, which is no reason to
// refuse.
FlashCheck ready(std::optional<Image> image, bool force = false)
{
    return FlashCheck{true, true, force, kDevice, std::move(image)};
}

} // namespace

// Each case is one refusal beaten only by those before it; a file that is
// wrong in several ways gets the earliest one.
TEST(FlashRefusal, AppliesTheChecksInTheirOrder)
{
    // 0x2000 bytes is neither empty nor over the limit, so size plays no part in the rows that use
    // it.
    const Image fits{0x2000, kFits};
    const Image otherProductAndHardware{0x2000, file(0x054C, 0x05C5, 0x30, "3107")};
    // The order is path, controller with a known identity, vendor and product, hardware revision,
    // then size. Force skips the identity comparison and nothing else: a foreign file of 65281
    // bytes is a mismatch unforced, while 65281 bytes under force are still too large. The third
    // image field marks a file longer than a load takes. Such a file has no identity, yet it is
    // reported as too large and not as a mismatch, unlike the 100-byte file.
    const RefusalCase cases[] = {
        {"no path and no controller: the path comes first",
         FlashCheck{false, false, false, kDevice, fits}, FlashRefusal::PleaseLoadFile},
        {"no path, nothing read yet", FlashCheck{false, true, false, kDevice, std::nullopt},
         FlashRefusal::PleaseLoadFile},
        {"no controller, a foreign empty file",
         FlashCheck{true, false, false, kDevice, Image{0, file(1, 2, 0x50, "5000")}},
         FlashRefusal::NoCorrectDevice},
        {"path and controller, file not read yet", ready(std::nullopt), std::nullopt},
        {"product and hardware differ: vendor and product come first",
         ready(otherProductAndHardware), FlashRefusal::FileDoesNotMatchController},
        {"vendor differs", ready(Image{0x2000, file(0x054D, 0x05C4, 0x20, "2107")}),
         FlashRefusal::FileDoesNotMatchController},
        {"only the hardware revision differs",
         ready(Image{0x2000, file(0x054C, 0x05C4, 0x10, "1107")}),
         FlashRefusal::FileDoesNotMatchHardware},
        {"foreign and too large: the identity comes first",
         ready(Image{65281, file(0x1111, 0x2222, 0x50, "5000")}),
         FlashRefusal::FileDoesNotMatchController},
        {"foreign and empty: the identity comes first",
         ready(Image{0, file(0x1111, 0x2222, 0x50, "5000")}),
         FlashRefusal::FileDoesNotMatchController},
        {"forced: a foreign file goes ahead", ready(otherProductAndHardware, true), std::nullopt},
        {"forced, but too large", ready(Image{65281, std::nullopt}, true),
         FlashRefusal::FileTooLarge},
        {"forced, but empty", ready(Image{0, file(0, 0, 0, "0000")}, true),
         FlashRefusal::FileEmpty},
        {"one byte past the flash's room", ready(Image{65281, kFits}), FlashRefusal::FileTooLarge},
        {"exactly the flash's room", ready(Image{65280, kFits}), std::nullopt},
        {"longer than a load takes, so no identity", ready(Image{65537, std::nullopt, true}),
         FlashRefusal::FileTooLarge},
        {"longer than a load takes, forced", ready(Image{65537, std::nullopt, true}, true),
         FlashRefusal::FileTooLarge},
        {"too short for the identity block: it fits no controller", ready(Image{100, std::nullopt}),
         FlashRefusal::FileDoesNotMatchController},
        {"too short for the identity block, forced", ready(Image{100, std::nullopt}, true),
         std::nullopt},
        {"the controller's identity was not read in this connection",
         FlashCheck{true, true, false, std::nullopt, fits}, FlashRefusal::NoCorrectDevice},
        {"not read, and forced: still nothing is written",
         FlashCheck{true, true, true, std::nullopt, fits}, FlashRefusal::NoCorrectDevice},
        {"not read, before the file is read", FlashCheck{true, true, true, std::nullopt, {}},
         FlashRefusal::NoCorrectDevice},
        {"empty", ready(Image{0, kFits}), FlashRefusal::FileEmpty},
        {"one byte", ready(Image{1, kFits}), std::nullopt},
        {"only the rest of the version differs",
         ready(Image{0x2000, file(0x054C, 0x05C4, 0x20, "2F99")}), std::nullopt},
    };
    for (const RefusalCase& c : cases) {
        EXPECT_EQ(flashRefusal(c.check), c.refusal) << c.name;
    }
}

// The version guard compares the file's version with the one the controller
// shows, and only where file and controller fit each other.
TEST(FlashRefusal, TheVersionGuardRefusesOnlyWhatItIsAskedToAndOnlyWithinOneHardware)
{
    // An empty guard refuses nothing. The first flag refuses the same version, the second an older
    // one, so each option in the two guards below clears one flag.
    const VersionGuard off{};
    const VersionGuard both{true, true};
    const VersionGuard reinstall{false, true};  // --reinstall
    const VersionGuard allowOlder{true, false}; // --allow-older
    // Its version is meaningless and shown as 0100; hardware revision 0x00.
    const DeviceIdentity shownAs0100{0x8380, 0x0001, 0x0742, 0x00};
    // The shift binds before the mask: "2105" gives 0x21, then 0x20, and "1999" gives 0x10. The
    // revision thus follows the text, and a row picks other hardware just by its version.
    auto forVersion = [](const char* version) {
        const std::int32_t revision = QString::fromLatin1(version).toInt(nullptr, 16) >> 8 & 0xF0;
        return Image{0x2000, file(0x054C, 0x05C4, revision, version)};
    };
    struct Case
    {
        const char* name;
        Image image; // the controller has 2105, unless `device` says otherwise
        VersionGuard guard;
        bool force = false;
        // Empty by default, so a row that stops after its guard expects the flash to go ahead.
        std::optional<FlashRefusal> refusal{};
        DeviceIdentity device = kDevice;
    };
    // Versions compare as whole 16-bit numbers: 0x20FF is older than 0x2105 although its low byte
    // is larger. The guard comes after the size checks and is not lifted by force. It is passed
    // over when the hardware differs or the file has no identity. The last two rows compare with
    // the shown 0x0100: a file of 0100 is the same version, and one of 0742 counts as newer,
    // though it equals the controller's raw version.
    const Case cases[] = {
        {"unguarded, as the window flashes: the same version", forVersion("2105"), off},
        {"unguarded: an older version", forVersion("2001"), off},
        {"guarded: the same version", forVersion("2105"), both, false, FlashRefusal::SameVersion},
        {"guarded: older in the second byte", forVersion("2104"), both, false,
         FlashRefusal::OlderVersion},
        {"guarded: older in the low half of the first byte", forVersion("20FF"), both, false,
         FlashRefusal::OlderVersion},
        {"guarded: newer", forVersion("2106"), both},
        {"reinstall: the same version", forVersion("2105"), reinstall},
        {"reinstall: still not an older one", forVersion("2104"), reinstall, false,
         FlashRefusal::OlderVersion},
        {"allow older: an older version", forVersion("2104"), allowOlder},
        {"allow older: still not the same one", forVersion("2105"), allowOlder, false,
         FlashRefusal::SameVersion},
        {"forced, fitting: the guard still holds", forVersion("2105"), both, true,
         FlashRefusal::SameVersion},
        {"forced, other hardware with a smaller number: not compared", forVersion("1999"), both,
         true},
        {"other hardware, unforced: the hardware is what is wrong", forVersion("1999"), both, false,
         FlashRefusal::FileDoesNotMatchHardware},
        {"forced, no identity block: nothing to compare", Image{100, std::nullopt}, both, true},
        {"the same version, but too large: the size comes first",
         Image{65281, file(0x054C, 0x05C4, 0x20, "2105")}, both, false, FlashRefusal::FileTooLarge},
        {"the same version, but empty: the emptiness comes first",
         Image{0, file(0x054C, 0x05C4, 0x20, "2105")}, both, false, FlashRefusal::FileEmpty},
        {"a controller shown as 0100, and a file of 0100",
         Image{0x2000, file(0x8380, 1, 0, "0100")}, both, false, FlashRefusal::SameVersion,
         shownAs0100},
        {"a controller shown as 0100, and a file of its raw version",
         Image{0x2000, file(0x8380, 1, 0, "0742")}, both, false, std::nullopt, shownAs0100},
    };
    for (const Case& c : cases) {
        FlashCheck check{true, true, c.force, c.device, c.image, c.guard};
        EXPECT_EQ(flashRefusal(check), c.refusal) << c.name;
    }
}

// A file judged before any controller is there: what it refuses, every
// controller would refuse, even one made for the file; and what it lets
// through, a controller made for it takes.
TEST(Verdict, AFileRefusedWithoutAControllerIsRefusedByEveryController)
{
    using Image = FlashCheck::Image;
    // Vendor, product and hardware revision are those of kDevice, so the fitting controller below
    // finds nothing wrong with the identity.
    const FileIdentity fits = file(0x054C, 0x05C4, 0x20, "2106");
    struct Case
    {
        const char* name;
        Image image;
        bool force;
        std::optional<FlashRefusal> refusal;
    };
    // Without a controller, a missing identity block is already a refusal unless forced, as there
    // is nothing it could match. Size and emptiness are refused even under force.
    const Case cases[] = {
        {"fits", Image{0x2000, fits}, false, std::nullopt},
        {"no identity block", Image{100, std::nullopt}, false,
         FlashRefusal::FileDoesNotMatchController},
        {"no identity block, forced", Image{100, std::nullopt}, true, std::nullopt},
        {"longer than a load takes", Image{0x20000, std::nullopt, true}, true,
         FlashRefusal::FileTooLarge},
        {"larger than the flash", Image{65281, fits}, false, FlashRefusal::FileTooLarge},
        {"empty, forced", Image{0, std::nullopt}, true, FlashRefusal::FileEmpty},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fileRefusal(c.image, c.force), c.refusal) << c.name;
        if (!c.refusal)
            continue;
        // A controller made for the file is refused for the same fault...
        FlashCheck fitting{true, true, c.force, kDevice, c.image, {}};
        // The same reason is expected, not just some refusal, because a matching controller adds
        // no earlier fault of its own.
        EXPECT_EQ(flashRefusal(fitting), c.refusal) << c.name;
        // ...and any other one for some fault, maybe its own first.
        FlashCheck foreign{true,    true, c.force, DeviceIdentity{0x1234, 0x5678, 0x9001, 0x90},
                           c.image, {}};
        // Only the presence of a refusal is checked, since the reason may change: the unforced
        // 65281-byte file is too large for its own controller, but here the identity fails first
        // and gives a mismatch.
        EXPECT_TRUE(flashRefusal(foreign).has_value()) << c.name;
    }
}
