// What the connect procedure finds, as the value it returns: the window and
// the command line show it; neither implements anything for the connection.

#include "device/DeviceConnection.h"

#include "HidTestSupport.h"
#include "protocol/CommandSender.h"
#include "simulator/SimulatedBus.h"
#include "support/FastPacer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace std::chrono_literals;

namespace qxt {
namespace {

using Kind = ConnectResult::Kind;

// Joins a simulated bus, a controller, a sender and a connection, and collects what each connect()
// returns. Members are destroyed in reverse order, so the connection goes before the sender,
// controller and report buffer it was given.
struct ConnectionRig
{
    sim::SimulatedBus bus;
    test::FastPacer pacer;
    std::unique_ptr<HidDeviceController> controller;
    std::unique_ptr<CommandSender> sender;
    std::unique_ptr<DeviceConnection> connection;
    Report inputReport{};
    std::vector<ConnectResult> results;

    // The first rescan's enumeration, its results kept.
    void start()
    {
        controller = std::make_unique<HidDeviceController>(bus);
        // The lambda looks up the connection only when it is called, because the connection is
        // created after the sender and takes the sender as an argument.
        sender = std::make_unique<CommandSender>(
            pacer, [this]() -> ReportChannel* { return connection->currentDevice(); });
        connection = std::make_unique<DeviceConnection>(
            *controller, *sender, inputReport,
            [](HidDevice&, std::uint8_t, const std::uint8_t*, std::size_t) {});
        // Returning true lets the enumeration go on to the next device, so results gets one entry
        // for each device on the bus, in list order.
        controller->OnEnumerate = [this](HidDevice& device, int index) {
            results.push_back(connection->connect(device, index));
            return true;
        };
        bool changed = false;
        // The first rescan ends with a change even on an empty bus, so the first enumeration can
        // hang on it.
        controller->OnDeviceChange = [&] {
            changed = true;
            controller->EnumerateDevices();
        };
        ASSERT_TRUE(test::waitFor([&] { return changed; })) << "waiting for the first rescan";
        // The handler refers to a local variable of this function and must not outlive it. From
        // here on only enumerateAgain() enumerates.
        controller->OnDeviceChange = nullptr;
    }

    // Meant for a bus with exactly one device. A default result stands in when none came, so the
    // failed expectation is reported without reading from an empty vector.
    ConnectResult enumerateAgain()
    {
        results.clear();
        controller->EnumerateDevices();
        EXPECT_EQ(results.size(), 1u);
        return results.empty() ? ConnectResult{} : results.front();
    }

    // Closes while the controller, the sender and the report buffer still exist. The connection is
    // null if start() never ran.
    ~ConnectionRig()
    {
        if (connection)
            connection->close();
    }
};

TEST(DeviceConnection, ReturnsTheIdentityItRead)
{
    ConnectionRig rig;
    auto device = rig.bus.plug(test::controllerInfo("sim/hidraw0", 0x5210));
    // These values all differ from the 0x5210 of the bus listing, so a result that mixed up the
    // two sources would fail.
    device->setIdentity({0x054C, 0x1234, 0x2107});
    rig.start();
    ASSERT_EQ(rig.results.size(), 1u);
    const ConnectResult& result = rig.results.front();
    EXPECT_EQ(result.kind, Kind::IdentityRead);
    EXPECT_EQ(result.usbProductId, 0x5210);
    ASSERT_TRUE(result.identity);
    EXPECT_EQ(*result.identity, (DeviceIdentity{0x054C, 0x1234, 0x2107, 0x20}));
    EXPECT_EQ(rig.connection->deviceIdentity(), result.identity);
    EXPECT_TRUE(rig.connection->deviceConnected());
}

TEST(DeviceConnection, AnotherVendorIsNotTaken)
{
    ConnectionRig rig;
    HidDeviceInfo mouse = test::controllerInfo("sim/hidraw0");
    // The vendor id alone is changed; devices with the one from controllerInfo() are taken in the
    // other tests.
    mouse.vendorId = 0x046D;
    rig.bus.plugSilent(mouse);
    rig.start();
    ASSERT_EQ(rig.results.size(), 1u);
    EXPECT_EQ(rig.results.front().kind, Kind::NotTaken);
    EXPECT_FALSE(rig.connection->deviceConnected());
}

// Taken, but without an identity: nothing may be judged by one read before.
TEST(DeviceConnection, ATakenControllerThatDoesNotReplyHasNoIdentity)
{
    ConnectionRig rig;
    auto device = rig.bus.plug(test::controllerInfo("sim/hidraw0"));
    rig.start();
    ASSERT_EQ(rig.results.front().kind, Kind::IdentityRead);

    // The first pass has stored an identity. Now that the device falls silent, the next connect
    // has to drop that identity while keeping the device.
    device->setMisbehaviour({.stopAnsweringAfter = 0});
    const ConnectResult silent = rig.enumerateAgain();
    EXPECT_EQ(silent.kind, Kind::NoReply);
    EXPECT_FALSE(silent.identity);
    EXPECT_EQ(rig.connection->deviceIdentity(), std::nullopt);
    EXPECT_TRUE(rig.connection->deviceConnected());

    // A report every 4 ms proves the device alive although the commands still go unanswered, which
    // has to give a different result from plain silence.
    std::vector<std::uint8_t> own(20, 0x5A);
    own[0] = 0x01;
    device->setUnaskedReports(4ms, own);
    const ConnectResult chatty = rig.enumerateAgain();
    EXPECT_EQ(chatty.kind, Kind::OnlyOwnReports);
    EXPECT_EQ(rig.connection->deviceIdentity(), std::nullopt);
    device->setUnaskedReports(0ms, {});
}

TEST(DeviceConnection, ADeviceThatCannotBeOpenedIsReportedOnceNotOnEveryRescan)
{
    ConnectionRig rig;
    auto device = rig.bus.plug(test::controllerInfo("sim/hidraw0"));
    device->setOpenFailure(QStringLiteral("Permission denied"));
    rig.start();
    ASSERT_EQ(rig.results.size(), 1u);
    EXPECT_EQ(rig.results.front().kind, Kind::CannotOpen);
    EXPECT_TRUE(rig.results.front().firstRefusal);
    EXPECT_FALSE(rig.results.front().taken());
    // The open failure is still set, so the kind stays the same and only firstRefusal tells the
    // second attempt from the first.
    const ConnectResult again = rig.enumerateAgain();
    EXPECT_EQ(again.kind, Kind::CannotOpen);
    EXPECT_FALSE(again.firstRefusal) << "warned on every rescan";
    EXPECT_FALSE(rig.connection->deviceConnected());
}

} // namespace
} // namespace qxt
