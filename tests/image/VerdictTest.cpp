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

FileIdentity file(std::int32_t vendor, std::int32_t product, std::int32_t revision,
                  const char* version)
{
    return FileIdentity{vendor, product, revision, QString::fromLatin1(version)};
}

} // namespace

TEST(Verdict, FollowsConnectionPathAndCompatibility)
{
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
