// The window holds the lock against sleep from the flash's start to its end,
// however it ends, with a fake logind standing in on the system bus.

#include "PrivateBus.h"

#include "flash/FlashFixture.h"

#include <gmock/gmock.h>

namespace qxt::test {
namespace {

struct FlashEnd
{
    const char* name;
    sim::Misbehaviour misbehaviour;
};

class FlashKeepsAwake : public FlashFixture, public ::testing::WithParamInterface<FlashEnd>
{
protected:
    static void SetUpTestSuite()
    {
        bus = new PrivateBus;
        // Read once, by the first use of the system bus: before any window.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", bus->address().toUtf8());
        if (!bus->address().isEmpty())
            served = logind.serveOn(bus->connect(QStringLiteral("logind")));
    }
    static void TearDownTestSuite()
    {
        delete bus;
        bus = nullptr;
    }
    void SetUp() override
    {
        FlashFixture::SetUp();
        ASSERT_FALSE(bus->address().isEmpty()) << bus->failure().toStdString();
        ASSERT_TRUE(served);
        logind.calls.clear();
    }

    static inline PrivateBus* bus = nullptr;
    static inline FakeLogind logind;
    static inline bool served = false;
};

TEST_P(FlashKeepsAwake, FromTheStartToTheEnd)
{
    openWithController();
    load(writeFile(QStringLiteral("image.bin"), firmwareFile(0x1800)));
    EXPECT_THAT(logind.calls, ::testing::IsEmpty());

    controller->setMisbehaviour(GetParam().misbehaviour);
    bool heldDuringTheWrite = false;
    hookedPacer.onPause = [&](std::chrono::milliseconds) {
        if (hookedPacer.dataPauses != 3)
            return;
        // The lock comes by the event loop; the flash goes on meanwhile.
        heldDuringTheWrite = waitFor([&] { return logind.calls.size() == 1; }, kPatience) &&
                             !logind.lastLockReleased();
    };
    pressFlash();
    ASSERT_TRUE(waitForFlashEnd());
    hookedPacer.onPause = nullptr;

    EXPECT_TRUE(heldDuringTheWrite);
    ASSERT_EQ(logind.calls.size(), 1);
    EXPECT_EQ(logind.calls.front(),
              (QStringList{QStringLiteral("sleep:idle"), QStringLiteral("QXT_BT_ISP"),
                           QStringLiteral("正在刷机"), QStringLiteral("block")}));
    EXPECT_TRUE(waitFor([&] { return logind.lastLockReleased(); }, kPatience));
}

INSTANTIATE_TEST_SUITE_P(
    Ends, FlashKeepsAwake,
    ::testing::Values(FlashEnd{"Verified", {}},
                      FlashEnd{"ReadBackDiffers",
                               {.corruptReadReply = sim::ReplyCorruption{5, 10, 0xFF}}},
                      FlashEnd{"UnpluggedDuringTheWrite", {.unplugAfter = 11}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace qxt::test
