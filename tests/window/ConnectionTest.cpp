/*
 * Plays plugging, unplugging and failing devices on a simulated bus against the real window, and
 * compares its labels, colours, current device and open handles with what each situation should
 * leave. Tests share the fixture's bus, window and recorded dialogs, and most plug and configure
 * their devices before the window is created so that its first scan meets them in that state. The
 * running count of identity reads on a device acts as the clock: one scan of a matching controller
 * adds one, so a test waits for the next count before it checks anything. Plugging or pulling a
 * device of another vendor is the usual way to force one more scan.
 */
#include "WindowTestSupport.h"

#include <QLineEdit>
#include <QPushButton>

namespace qxt::test {
namespace {

using sim::Misbehaviour;
using sim::SimulatedDevice;

// The leading blanks belong to the label's text, and the comparisons are exact.
const QString Connected = QStringLiteral("  Connect");
const QString Disconnected = QStringLiteral("DisConnect");
const QString ControllerName = QStringLiteral("Quillon蓝牙游戏手柄");
const QString NoFileLoaded = QStringLiteral("没有加载刷机文件");
const QString NotPlugged = QStringLiteral("设备没有插入");
const QString NotResponding = QStringLiteral("设备没有响应");
const QString CannotOpen = QStringLiteral("无法打开设备，请检查权限");

class ConnectionTest : public WindowTest
{
protected:
    // Plugs a controller, creates the window and waits for its identity read.
    std::shared_ptr<SimulatedDevice> connectController()
    {
        // The device has to be on the bus before the window exists, so that the window's first
        // scan finds it.
        auto device = plugController();
        createWindow();
        // EXPECT is used here because googletest's ASSERT macros return without a value and cannot
        // stand in a function that returns the device. A failure is recorded, but the calling test
        // runs on.
        EXPECT_TRUE(waitForIdentityReads(*device, 1));
        EXPECT_TRUE(window->DeviceConnected());
        return device;
    }
    // Gives an empty path when there is no current device, so a comparison fails with a readable
    // message instead of dereferencing null.
    std::string currentPath() const
    {
        return window->CurrentDevice() ? window->CurrentDevice()->info().path : std::string{};
    }
};

TEST_F(ConnectionTest, ControllerIsTakenShownAndLetGoWhenUnplugged)
{
    // The USB product ID 0xBEEF differs from the product 0x1234 inside the identity block, so a
    // mix-up between lPID and lPID_FW would show.
    auto device = plugController(identityBytes(0x054C, 0x1234, 0x2107), 0x054C, 0xBEEF);
    createWindow();
    ASSERT_TRUE(waitForIdentityReads(*device, 1));

    ASSERT_TRUE(window->DeviceConnected());
    // Must be an ASSERT, because the pointer is dereferenced a few lines below.
    ASSERT_NE(window->CurrentDevice(), nullptr);
    EXPECT_EQ(currentPath(), device->info().path);
    EXPECT_EQ(window->CurrentDevice()->UserTag, 1000);
    EXPECT_TRUE(window->CurrentDevice()->isCheckedOut());

    EXPECT_EQ(text("lConnect"), Connected);
    EXPECT_EQ(color("lConnect"), QColor(Qt::blue));
    EXPECT_EQ(child<ShapeWidget>("Shape1")->brushColor(), QColor(Qt::blue));
    EXPECT_EQ(text("lPID"), QStringLiteral("BEEF")) << "the USB product ID, not the block's";
    EXPECT_EQ(color("Label19"), highlight());
    EXPECT_EQ(text("Label21"), ControllerName);
    EXPECT_EQ(color("Label21"), highlight());
    EXPECT_EQ(text("Label24"), NoFileLoaded);
    EXPECT_EQ(color("Label24"), highlight());
    EXPECT_EQ(text("lVID_FW"), QStringLiteral("054C"));

    bus.unplug(device->info().path);
    // The window learns of the unplug through its event loop, so the state is polled for rather
    // than checked at once.
    ASSERT_TRUE(waitFor([&] { return !window->DeviceConnected(); }));
    EXPECT_EQ(window->CurrentDevice(), nullptr);
    EXPECT_EQ(text("lConnect"), Disconnected);
    EXPECT_EQ(color("lConnect"), QColor(Qt::black));
    EXPECT_EQ(child<ShapeWidget>("Shape1")->brushColor(), QColor(Qt::black));
    EXPECT_EQ(color("Label19"), QColor(Qt::red));
    EXPECT_EQ(text("Label21"), QStringLiteral("无"));
    EXPECT_EQ(color("Label21"), QColor(Qt::red));
    EXPECT_EQ(text("Label24"), NotPlugged);
    EXPECT_EQ(color("Label24"), highlight());
    // What was read from the controller stays on show.
    EXPECT_EQ(text("lPID"), QStringLiteral("BEEF"));
    EXPECT_EQ(text("lVID_FW"), QStringLiteral("054C"));
    EXPECT_EQ(text("lPID_FW"), QStringLiteral("1234"));
    EXPECT_EQ(text("lVerFW"), QStringLiteral("2107"));
    ASSERT_TRUE(window->deviceIdentity());
    EXPECT_EQ(window->deviceIdentity()->Version, 0x2107);
    // The test still holds the simulated device after the unplug and can therefore prove that the
    // window closed every handle it had opened on it.
    EXPECT_EQ(device->openHandleCount(), 0u);
    EXPECT_TRUE(dialogs.messages.empty());
}

// One row of the decoding table: the bytes a controller answers with, the label texts expected
// from them and the decoded identity.
struct IdentityCase
{
    // Also becomes the suffix of the generated test's name, so it must be unique and made of
    // letters and digits.
    const char* name;
    std::uint16_t usbVendor;
    // Three 16-bit values, high byte first: vendor, product, version. For example 05 4C 12 34 21
    // 07 gives 0x054C, 0x1234 and 0x2107.
    std::vector<std::uint8_t> block;
    QString vendor, product, version;
    // The fourth number is the top four bits of the version's high byte with the low four cleared:
    // version 0x2107 gives 0x20, 0xF321 gives 0xF0 and 0x000C gives 0x00.
    DeviceIdentity identity;

    // Googletest finds this by argument-dependent lookup and prints the case's name in failures
    // instead of dumping the object's bytes.
    friend void PrintTo(const IdentityCase& identityCase, std::ostream* out)
    {
        *out << identityCase.name;
    }
};

// WithParamInterface is added rather than deriving from TestWithParam, since the fixture already
// brings in testing::Test and a second copy of that base would be ambiguous.
class IdentityDisplayTest : public ConnectionTest,
                            public ::testing::WithParamInterface<IdentityCase>
{
};

TEST_P(IdentityDisplayTest, IdentityBlockIsDecodedAndShown)
{
    const IdentityCase& c = GetParam();
    auto device = plugController(c.block, c.usbVendor);
    createWindow();
    // At start the window looks for its own target vendor ID, so a controller with another USB
    // vendor is passed over. The target is then switched and the bus enumerated again; otherwise
    // the wait below would never see a read.
    if (c.usbVendor != window->TargetVendorID()) {
        window->setTargetVendorID(c.usbVendor);
        window->JvHidDeviceController1->EnumerateDevices();
    }
    ASSERT_TRUE(waitForIdentityReads(*device, 1));

    EXPECT_EQ(text("lVID_FW"), c.vendor);
    EXPECT_EQ(text("lPID_FW"), c.product);
    EXPECT_EQ(text("lVerFW"), c.version);
    // The getter returns an optional, and an empty optional never equals a value, so a missing
    // identity fails here too.
    EXPECT_EQ(window->deviceIdentity(), c.identity);
    // The synchronous read's buffer holds the reply, report ID first.
    EXPECT_EQ(window->InputReport()[0], 0x01);
    // The block starts at offset 1, behind the report ID. Only as many bytes as the block has are
    // compared; what follows in the buffer is left open.
    EXPECT_TRUE(std::equal(c.block.begin(), c.block.end(), window->InputReport().begin() + 1));
    EXPECT_EQ(text("Label24"), NoFileLoaded) << "whatever the identity, while Edit1 is empty";
}

// Labels are padded to four hexadecimal digits, so 0x000A shows as 000A. When the block's vendor
// is 0x8380 the version label reads 0100 whatever the block says, while the decoded identity keeps
// the real value, such as 0x3742.
INSTANTIATE_TEST_SUITE_P(
    Identities, IdentityDisplayTest,
    ::testing::Values(IdentityCase{"example",
                                   0x054C,
                                   {0x05, 0x4C, 0x12, 0x34, 0x21, 0x07},
                                   "054C",
                                   "1234",
                                   "2107",
                                   {0x054C, 0x1234, 0x2107, 0x20}},
                      IdentityCase{"leadingZeros",
                                   0x054C,
                                   {0x00, 0x0A, 0x00, 0x0B, 0x00, 0x0C},
                                   "000A",
                                   "000B",
                                   "000C",
                                   {0x000A, 0x000B, 0x000C, 0x00}},
                      IdentityCase{"highBytes",
                                   0x054C,
                                   {0xFE, 0xDC, 0xBA, 0x98, 0xF3, 0x21},
                                   "FEDC",
                                   "BA98",
                                   "F321",
                                   {0xFEDC, 0xBA98, 0xF321, 0xF0}},
                      // The vendor in the block decides, not the USB vendor ID.
                      IdentityCase{"vendor8380InBlock",
                                   0x054C,
                                   {0x83, 0x80, 0x00, 0x01, 0x37, 0x42},
                                   "8380",
                                   "0001",
                                   "0100",
                                   {0x8380, 0x0001, 0x3742, 0x30}},
                      IdentityCase{"vendor8380Target",
                                   0x8380,
                                   {0x83, 0x80, 0x55, 0x66, 0x12, 0x34},
                                   "8380",
                                   "5566",
                                   "0100",
                                   {0x8380, 0x5566, 0x1234, 0x10}}),
    [](const ::testing::TestParamInfo<IdentityCase>& info) { return info.param.name; });

TEST_F(ConnectionTest, AnotherVendorsDeviceChangesNothingButTheControllerIsReadAgain)
{
    auto controller = connectController();
    const HidDevice* current = window->CurrentDevice();
    // Taken after the first identity read, so it holds the settled connected state that both later
    // scans must reproduce.
    const auto before = display();

    auto other = plugOtherVendor();
    // Without this wait the comparisons below would pass simply because the window had not reacted
    // yet.
    ASSERT_TRUE(waitForIdentityReads(*controller, 2)) << "the rescan re-runs the connect procedure";
    EXPECT_EQ(display(), before);
    // Comparing pointers shows that the same device object is still current, not a fresh one for
    // the same path.
    EXPECT_EQ(window->CurrentDevice(), current);

    bus.unplug(other->info().path);
    ASSERT_TRUE(waitForIdentityReads(*controller, 3));
    EXPECT_EQ(display(), before);
    EXPECT_EQ(window->CurrentDevice(), current);
    EXPECT_TRUE(window->DeviceConnected());

    // No report received means the scans never sent anything to the other vendor's device.
    EXPECT_EQ(other->reportsReceived(), 0u);
    EXPECT_EQ(other->openHandleCount(), 0u);
    EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(ConnectionTest, UnpluggingAControllerThatWasNeverTakenChangesNothing)
{
    auto controller = connectController();
    HidDevice* current = window->CurrentDevice();

    // A second controller arrives while it would not be taken, so it stays
    // unmarked; then the vendor ID is back before it leaves again.
    window->setTargetVendorID(0x1111);
    auto untaken = plugController(identityBytes(0x054C, 0x9999, 0x0101));
    // The scan caused by the arrival must finish while the target is still 0x1111; restoring the
    // ID earlier would let the newcomer be taken. That scan matches neither controller, so the
    // read count stays at 1 and the next read, number 2, belongs to the unplug.
    ASSERT_TRUE(waitForListed(2));
    window->setTargetVendorID(0x054C);
    const auto before = display();

    // Catches texts shown in between. A brief disconnect would already read as connected again by
    // the time of a check at the end.
    ConnectionTextRecorder recorder(child<QLabel>("lConnect"));
    bus.unplug(untaken->info().path);
    ASSERT_TRUE(waitForIdentityReads(*controller, 2));

    EXPECT_EQ(recorder.texts(), std::vector<QString>{Connected}) << "never shown disconnected";
    EXPECT_EQ(display(), before);
    EXPECT_EQ(window->CurrentDevice(), current) << "the controller was released and taken anew";
    EXPECT_EQ(identityReads(*untaken), 0);
}

// Which of two connected controllers is pulled out.
class TwoControllersTest : public ConnectionTest, public ::testing::WithParamInterface<int>
{
};

// The parameter is the index of the controller to pull. Both are taken at start, and the unplug
// releases the current one whichever was pulled, after which the scan takes what remains.
TEST_P(TwoControllersTest, BothAreTakenTheLaterStaysCurrentAndEitherUnplugReconnectsTheOther)
{
    std::shared_ptr<SimulatedDevice> controllers[] = {
        plugController(identityBytes(0x054C, 0x0A0A, 0x1A01), 0x054C, 0xAAAA),
        plugController(identityBytes(0x054C, 0x0B0B, 0x2B02), 0x054C, 0xBBBB),
    };
    createWindow();
    ASSERT_TRUE(waitForIdentityReads(*controllers[1], 1));
    // No wait is needed: controllers are read in the order they were plugged, so a read of the
    // second implies that the first has had its turn.
    EXPECT_EQ(identityReads(*controllers[0]), 1);

    ASSERT_EQ(window->JvHidDeviceController1->devices().size(), 2u);
    for (const auto& listed : window->JvHidDeviceController1->devices()) {
        EXPECT_TRUE(listed->isCheckedOut()) << listed->info().path;
        EXPECT_EQ(listed->UserTag, 1000) << listed->info().path;
    }
    EXPECT_EQ(currentPath(), controllers[1]->info().path);
    EXPECT_EQ(text("lPID"), QStringLiteral("BBBB"));
    EXPECT_EQ(text("lPID_FW"), QStringLiteral("0B0B"));
    EXPECT_EQ(text("lVerFW"), QStringLiteral("2B02"));

    const int gone = GetParam();
    // With two controllers, 1 - gone is the other index: pulling 0 leaves 1, pulling 1 leaves 0.
    const auto& remaining = controllers[1 - gone];
    // The count is cumulative and already includes the read at start, so the wait below asks for
    // one more than this value.
    const int readsBefore = identityReads(*remaining);
    const HidDevice* currentBefore = window->CurrentDevice();
    ConnectionTextRecorder recorder(child<QLabel>("lConnect"));
    bus.unplug(controllers[gone]->info().path);
    ASSERT_TRUE(waitForIdentityReads(*remaining, readsBefore + 1));

    EXPECT_EQ(recorder.texts(), (std::vector<QString>{Connected, Disconnected, Connected}));
    EXPECT_TRUE(window->DeviceConnected());
    EXPECT_EQ(currentPath(), remaining->info().path);
    EXPECT_EQ(window->CurrentDevice()->UserTag, 1000);
    // When the later controller is pulled, the changed path already proves the switch. Here the
    // path is the same before and after, so only the pointer can tell that the controller was
    // released and taken again.
    if (gone == 0) {
        // The unplug lets go of the current controller, the later one, even
        // though the first was pulled; the rescan then takes it afresh.
        EXPECT_NE(window->CurrentDevice(), currentBefore);
    }
    EXPECT_EQ(text("lPID"),
              remaining == controllers[0] ? QStringLiteral("AAAA") : QStringLiteral("BBBB"));
    EXPECT_EQ(text("lPID_FW"),
              remaining == controllers[0] ? QStringLiteral("0A0A") : QStringLiteral("0B0B"));
    EXPECT_EQ(text("Label24"), NoFileLoaded);
    EXPECT_EQ(controllers[gone]->openHandleCount(), 0u);
    EXPECT_GT(remaining->openHandleCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Unplugged, TwoControllersTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 0 ? std::string("first") : std::string("later");
                         });

// An unplug is matched against the target vendor ID in force at that moment, so a controller taken
// under an earlier ID is no longer recognised when it leaves.
TEST_F(ConnectionTest, ControllerTakenUnderAnEarlierVendorIdStaysShownAfterItsUnplug)
{
    auto controller = connectController();
    HidDevice* current = window->CurrentDevice();
    const auto before = display();

    window->setTargetVendorID(0x1234);
    window->JvHidDeviceController1->EnumerateDevices();
    EXPECT_EQ(identityReads(*controller), 1) << "no longer matched, so not read again";
    EXPECT_EQ(display(), before);

    bus.unplug(controller->info().path);
    ASSERT_TRUE(waitForListed(0));
    // A change that should not happen cannot be waited for, so the event loop gets some time in
    // which a late one would show.
    settle(50);
    EXPECT_EQ(display(), before);
    EXPECT_TRUE(window->DeviceConnected());
    EXPECT_EQ(window->CurrentDevice(), current);
}

TEST_F(ConnectionTest, IdentityReadGivesUpAfterItsLimitAndLeavesNoIdentity)
{
    // Never answering from the start: the labels keep their start blanks.
    auto controller = plugController();
    // Zero answers allowed: requests still arrive and are counted, but none gets a reply.
    controller->setMisbehaviour(Misbehaviour{.stopAnsweringAfter = 0});
    createWindow();
    // The text appears only after the window's own wait for the answer has run out, hence the
    // explicit patience value.
    ASSERT_TRUE(waitFor([&] { return text("Label24") == NotResponding; }, kPatience));
    EXPECT_EQ(color("Label24"), QColor(Qt::red));
    EXPECT_EQ(text("lVID_FW"), QStringLiteral(" "));
    EXPECT_EQ(text("lVerFW"), QStringLiteral(" "));
    EXPECT_EQ(window->deviceIdentity(), std::nullopt);
    EXPECT_EQ(identityReads(*controller), 1);

    // It answers once; then it falls silent: what it said before is no
    // identity of this connection, and no label keeps it.
    controller->setMisbehaviour({});
    // Serves only to cause a scan; pulling it out further down causes the next one.
    auto trigger = plugOtherVendor();
    ASSERT_TRUE(waitForIdentityReads(*controller, 2));
    ASSERT_EQ(text("lVerFW"), QStringLiteral("2107"));
    controller->setMisbehaviour(Misbehaviour{.stopAnsweringAfter = 0});
    // The identity in memory now differs from the one shown before, so blank labels prove that
    // neither the old 2107 nor the new 3000 was taken.
    controller->setMemory(0x1800, identityBytes(0x054C, 0x4321, 0x3000));
    bus.unplug(trigger->info().path);
    // The request counts as a read although no answer follows, so the time-out needs its own wait
    // on the next line.
    ASSERT_TRUE(waitForIdentityReads(*controller, 3));
    ASSERT_TRUE(waitFor([&] { return text("Label24") == NotResponding; }, kPatience));

    EXPECT_EQ(color("Label24"), QColor(Qt::red));
    EXPECT_EQ(text("lVID_FW"), QStringLiteral(" "));
    EXPECT_EQ(text("lPID_FW"), QStringLiteral(" "));
    EXPECT_EQ(text("lVerFW"), QStringLiteral(" "));
    EXPECT_EQ(window->deviceIdentity(), std::nullopt);
    // A silent controller is still a connected one; only its identity is missing.
    EXPECT_TRUE(window->DeviceConnected());
    EXPECT_TRUE(dialogs.messages.empty()) << "the connection shows no message box";
}

// A device-change notice that arrives during a rescan (here inside the
// identity wait, which a rescan runs) must not be lost.
TEST_F(ConnectionTest, ControllerPulledOutDuringTheIdentityWaitEndsDisconnected)
{
    auto controller = plugController();
    controller->setMisbehaviour(Misbehaviour{.stopAnsweringAfter = 0});
    const std::string path = controller->info().path;
    // Pulls the controller once its identity read is on the wire, which is
    // from inside the wait for the answer.
    QTimer puller;
    // A zero interval fires on every pass of the event loop, so the check runs as soon as the
    // identity wait starts processing events.
    puller.setInterval(0);
    // The lambda holds references to locals declared before the timer. Locals are destroyed in
    // reverse order, so the timer goes first and cannot fire into dead objects.
    QObject::connect(&puller, &QTimer::timeout, [&] {
        if (identityReads(*controller) == 1) {
            // Stopped before the unplug, so that events handled on its account cannot run this
            // branch a second time.
            puller.stop();
            bus.unplug(path);
        }
    });
    // Started before the window is created, because the identity wait may already run during
    // creation.
    puller.start();
    createWindow();
    // The stopped timer proves that the pull took place; the label text alone would not.
    ASSERT_TRUE(waitFor([&] { return !puller.isActive() && text("Label24") == NotPlugged; }));

    EXPECT_FALSE(window->DeviceConnected());
    EXPECT_EQ(window->CurrentDevice(), nullptr);
    EXPECT_EQ(text("lConnect"), Disconnected);
    EXPECT_EQ(text("lVID_FW"), QStringLiteral(" "));
    EXPECT_EQ(controller->openHandleCount(), 0u);
    settle(50);
    EXPECT_EQ(text("Label24"), NotPlugged) << "no late time-out on a controller that is gone";
}

// The counterpart of the previous test with an arrival instead of a removal, and with a controller
// that does answer in the end.
TEST_F(ConnectionTest, DevicePluggedDuringTheIdentityWaitStillCausesARescan)
{
    auto controller = plugController();
    // The delay keeps the identity wait open long enough for the timer to plug the second device
    // inside it.
    controller->setMisbehaviour(Misbehaviour{.extraDelay = std::chrono::milliseconds(300)});
    // Plugs another vendor's device from inside the wait for the answer.
    std::shared_ptr<SimulatedDevice> other;
    QTimer plugger;
    plugger.setInterval(0);
    QObject::connect(&plugger, &QTimer::timeout, [&] {
        if (identityReads(*controller) == 1) {
            plugger.stop();
            other = plugOtherVendor();
        }
    });
    plugger.start();
    createWindow();
    ASSERT_TRUE(waitFor([&] { return !plugger.isActive(); }));
    ASSERT_TRUE(waitForListed(2)) << "its notice was lost";
    EXPECT_TRUE(waitForIdentityReads(*controller, 2)) << "its rescan re-reads the controller";
}

TEST_F(ConnectionTest, SlowAnswerWithinTheLimitIsTakenAsTheIdentity)
{
    auto controller = plugController();
    // Long enough to need real waiting, yet below the limit at which the window gives up.
    controller->setMisbehaviour(Misbehaviour{.extraDelay = std::chrono::milliseconds(500)});
    createWindow();
    ASSERT_TRUE(waitForIdentityReads(*controller, 1));
    EXPECT_EQ(text("lVerFW"), QStringLiteral("2107"));
    EXPECT_EQ(text("Label24"), NoFileLoaded);
}

TEST_F(ConnectionTest, DeviceThatCannotBeOpenedIsReportedOncePerArrival)
{
    auto locked = plugController();
    // Set before the window exists, so that its very first attempt to open the device fails.
    locked->setOpenFailure(QStringLiteral("Permission denied"));
    const std::string path = locked->info().path;
    createWindow();
    ASSERT_TRUE(waitFor([&] { return text("Label24") == CannotOpen; }));
    EXPECT_EQ(color("Label24"), QColor(Qt::red));
    EXPECT_FALSE(window->DeviceConnected());
    EXPECT_EQ(window->CurrentDevice(), nullptr);
    EXPECT_EQ(text("lConnect"), Disconnected);
    // This text has blanks around it, unlike the one left after a connected controller is
    // unplugged.
    EXPECT_EQ(text("Label21"), QStringLiteral("  无  "));
    for (const auto& listed : window->JvHidDeviceController1->devices())
        EXPECT_FALSE(listed->isCheckedOut()) << "a device nobody can use stays free";

    // Later rescans find it again, still locked, and say nothing more.
    child<QLabel>("Label24")->setText(QStringLiteral("untouched"));
    auto trigger = plugOtherVendor();
    ASSERT_TRUE(waitForListed(2));
    // The placeholder makes a repeated report visible. Had the label kept the error text, writing
    // the same text again would go unnoticed.
    EXPECT_EQ(text("Label24"), QStringLiteral("untouched"));

    // Pulled out and plugged in again at the same place: a new arrival.
    bus.unplug(path);
    ASSERT_TRUE(waitForListed(1));
    EXPECT_EQ(text("Label24"), QStringLiteral("untouched")) << "it was never connected";
    // The same path is passed on purpose: it shows that the report is tied to the arrival and that
    // an earlier failure at this place does not silence it.
    locked = plugController(identityBytes(0x054C, 0x1234, 0x2107), 0x054C, 0x5210, path);
    // Must come before the next wait lets the window react, or the window could open the new
    // device successfully.
    locked->setOpenFailure(QStringLiteral("Permission denied"));
    ASSERT_TRUE(waitFor([&] { return text("Label24") == CannotOpen; }));
    EXPECT_FALSE(window->DeviceConnected());

    // Once the permission is there, the next rescan takes it.
    locked->setOpenFailure({});
    bus.unplug(trigger->info().path);
    // The count belongs to the newly plugged device object, and the failed openings added no read
    // to it, so the first success is read number 1.
    ASSERT_TRUE(waitForIdentityReads(*locked, 1));
    EXPECT_TRUE(window->DeviceConnected());
    EXPECT_EQ(text("Label24"), NoFileLoaded);
    EXPECT_EQ(text("lVerFW"), QStringLiteral("2107"));
    EXPECT_TRUE(dialogs.messages.empty());
}

// Leaves an unread reply in the synchronous channel's queue, then forces a new identity read and
// checks that the fresh answer is used, not the queued one.
TEST_F(ConnectionTest, ReportsStillQueuedAreNotTakenForTheIdentity)
{
    auto controller = connectController();
    // What btRead asks for would decode as a quite different identity.
    controller->setMemory(512, identityBytes(0xABCD, 0x9988, 0x7766));
    child<QPushButton>("btRead")->click();
    // Two reports from the device: the answer to the identity read at connect and the reply to
    // btRead.
    ASSERT_TRUE(
        waitFor([&] { return controller->wireLog(sim::WireDirection::FromDevice).size() == 2; }));
    // The synchronous channel's reader moves the reply into its queue.
    settle(500);

    // The new version makes the three possible outcomes distinguishable: 2107 would mean no
    // update, 7766 the queued report and 2108 the fresh answer.
    controller->setMemory(0x1800, identityBytes(0x054C, 0x1234, 0x2108));
    // Needed only for the scan it causes, so the returned device is not kept.
    plugOtherVendor();
    ASSERT_TRUE(waitForIdentityReads(*controller, 2));
    EXPECT_EQ(text("lVID_FW"), QStringLiteral("054C"));
    EXPECT_EQ(text("lPID_FW"), QStringLiteral("1234"));
    EXPECT_EQ(text("lVerFW"), QStringLiteral("2108"));
    EXPECT_EQ(window->deviceIdentity(), (DeviceIdentity{0x054C, 0x1234, 0x2108, 0x20}));
}

} // namespace
} // namespace qxt::test
