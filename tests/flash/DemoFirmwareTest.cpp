// The demo's sample firmware, as the build makes it, flashed into the demo's
// simulated controller through the window.

#include "app/DemoFirmware.h"
#include "FlashFixture.h"
#include "app/DemoController.h"

#include <QTemporaryDir>
#include <gmock/gmock.h>

namespace qxt::test {
namespace {

using ::testing::ElementsAre;

// The macro must expand to a quoted string, since QStringLiteral accepts only a literal.
const QString kBuiltFirmware = QStringLiteral(QXT_DEMO_FIRMWARE_FILE);

TEST_F(FlashFixture, DemoFirmwareFitsTheDemoControllerAndFlashesItsNewVersion)
{
    demo::plugDemoController(bus);
    openWindow();
    // The identity is read after the window opens, and the load's verdict below compares the file
    // with it.
    ASSERT_TRUE(waitFor([&] { return text("lVerFW") == QStringLiteral("2105"); }, kPatience));
    // The wait above has shown that a device is connected, so front() has one to return.
    controller = bus.devices().front();
    load(kBuiltFirmware);
    EXPECT_EQ(text("Label24"), QStringLiteral("可刷入"));
    EXPECT_EQ(text("lVerISP"), QStringLiteral("2107"));
    pressFlash();
    ASSERT_TRUE(waitForFlashEnd());

    EXPECT_THAT(messages(), ElementsAre(QStringLiteral("写入完成")));
    EXPECT_EQ(text("lVerFW"), QStringLiteral("2107"));
    EXPECT_EQ(text("lPID_FW"), QStringLiteral("5210"));
    // Asks the simulated device itself, so labels filled from the file alone would not pass.
    EXPECT_EQ(controller->identity(), (sim::SimulatedIdentity{0x054C, 0x5210, 0x2107}));
}

TEST(DemoFirmware, IsFoundBesideTheProgramAndInTheInstalledDataFolder)
{
    EXPECT_EQ(demo::findFirmware(QFileInfo(kBuiltFirmware).absolutePath()),
              QFileInfo(kBuiltFirmware).absoluteFilePath());

    QTemporaryDir prefix;
    ASSERT_TRUE(QDir(prefix.path()).mkpath(QStringLiteral("bin")));
    const QString bin = prefix.filePath(QStringLiteral("bin"));
    // An empty result with bin alone shows that the later hit comes from the copied file.
    EXPECT_EQ(demo::findFirmware(bin), QString());
    // QFile::copy creates no folders, so this one must exist first.
    ASSERT_TRUE(QDir(prefix.path()).mkpath(QStringLiteral("share/qxt-bt-isp")));
    const QString installed = prefix.filePath(QStringLiteral("share/qxt-bt-isp/demo-firmware.bin"));
    ASSERT_TRUE(QFile::copy(kBuiltFirmware, installed));
    EXPECT_EQ(demo::findFirmware(bin), QFileInfo(installed).absoluteFilePath());
}

} // namespace
} // namespace qxt::test
