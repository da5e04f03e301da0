#include "device/HidDevice.h"

#include "HidTestSupport.h"
#include "device/HidDeviceController.h"
#include "protocol/Report.h"
#include "simulator/SimulatedBus.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace qxt {
namespace {

using sim::SimulatedBus;
using sim::SimulatedDevice;
using test::controllerInfo;
using test::kPatience;
using test::settle;
using test::waitFor;

using Bytes = std::vector<std::uint8_t>;

// Input report number n: a report ID that changes from report to report, n
// big-endian in the first four data bytes, and a filler up to `size`.
Bytes numbered(std::uint32_t n, std::size_t size = kReportSize)
{
    Bytes report(size, 0x5A);
    report[0] = static_cast<std::uint8_t>(1 + n % 4);
    for (std::size_t i = 0; i < 4 && 1 + i < size; ++i)
        report[1 + i] = static_cast<std::uint8_t>(n >> (24 - 8 * i));
    return report;
}

std::uint32_t numberOf(const std::uint8_t* data)
{
    return (std::uint32_t{data[0]} << 24) | (std::uint32_t{data[1]} << 16) |
           (std::uint32_t{data[2]} << 8) | data[3];
}

// One call of a data handler, as the handler saw it.
struct Delivery
{
    std::uint8_t reportId = 0;
    Bytes data;
    bool onUiThread = false;
};

Delivery deliveryOf(std::uint8_t reportId, const std::uint8_t* data, std::size_t size)
{
    return {reportId, Bytes(data, data + size),
            QThread::currentThread() == QCoreApplication::instance()->thread()};
}

// A controller with one simulated device, found and checked out.
struct CheckedOut
{
    SimulatedBus bus;
    std::shared_ptr<SimulatedDevice> simulated;
    std::unique_ptr<HidDeviceController> controller;
    std::shared_ptr<HidDevice> device;

    explicit CheckedOut(bool answers = false)
    {
        simulated = answers ? bus.plug(controllerInfo("a")) : bus.plugSilent(controllerInfo("a"));
        controller = std::make_unique<HidDeviceController>(bus);
        // Like the connection: an unplugged device is let go and forgotten.
        controller->OnDeviceUnplug = [this](HidDevice& gone) {
            gone.Release();
            if (device.get() == &gone)
                device.reset();
        };
        EXPECT_TRUE(waitFor([this] { return !controller->devices().empty(); }));
        EXPECT_TRUE(controller->CheckOutDevice(0));
        device = controller->devices().at(0);
    }

    ~CheckedOut()
    {
        if (device)
            device->Release();
    }
};

TEST(HidDevice, DataHandlerAndSynchronousChannelBothGetEveryReportInOrder)
{
    CheckedOut rig;
    std::vector<Delivery> delivered;
    ASSERT_TRUE(rig.device->SetDataHandler(
        [&](HidDevice& device, std::uint8_t reportId, const std::uint8_t* data, std::size_t size) {
            EXPECT_EQ(&device, rig.device.get());
            delivered.push_back(deliveryOf(reportId, data, size));
        }));
    // The synchronous channel queues from its first use on.
    Report report{};
    ASSERT_EQ(rig.device->ReadReport(report, 0ms), ReadOutcome::TimedOut);

    // From another thread, as fast as it goes, so the reader sees bursts; the
    // last one is short, as a device may send.
    constexpr std::uint32_t kCount = 300;
    std::vector<Bytes> sent;
    for (std::uint32_t n = 0; n < kCount; ++n)
        sent.push_back(numbered(n, n + 1 == kCount ? 10 : kReportSize));
    std::thread sender([&] {
        for (const Bytes& bytes : sent)
            rig.simulated->sendInputReport(bytes);
    });
    sender.join();

    ASSERT_TRUE(waitFor([&] { return delivered.size() >= kCount; })) << delivered.size();
    settle();
    ASSERT_EQ(delivered.size(), kCount);
    for (std::uint32_t n = 0; n < kCount; ++n) {
        SCOPED_TRACE(n);
        const Delivery& got = delivered[n];
        EXPECT_EQ(got.reportId, sent[n][0]);
        EXPECT_EQ(got.data, Bytes(sent[n].begin() + 1, sent[n].end()));
        EXPECT_TRUE(got.onUiThread);
    }

    for (std::uint32_t n = 0; n < kCount; ++n) {
        SCOPED_TRACE(n);
        ASSERT_EQ(rig.device->ReadReport(report, kPatience), ReadOutcome::Data);
        Bytes expected = sent[n];
        expected.resize(kReportSize, 0);
        EXPECT_EQ(Bytes(report.begin(), report.end()), expected);
    }
    EXPECT_EQ(rig.device->ReadReport(report, 0ms), ReadOutcome::TimedOut);
}

TEST(HidDevice, SynchronousReadInsideTheHandlerGetsItsReply)
{
    // The version refresh reads the identity from inside the data handler:
    // the hand-over waits for the handler, the synchronous channel must not.
    CheckedOut rig(true);
    rig.simulated->setIdentity({0x054C, 0x05C4, 0x2107});
    std::vector<Delivery> delivered;
    ReadOutcome nested = ReadOutcome::DeviceGone;
    Report reply{};
    ASSERT_TRUE(rig.device->SetDataHandler(
        [&](HidDevice& device, std::uint8_t reportId, const std::uint8_t* data, std::size_t size) {
            delivered.push_back(deliveryOf(reportId, data, size));
            if (delivered.size() != 1)
                return;
            EXPECT_TRUE(device.WriteReport(makeCommandReport(Command::Read, IdentityAddress, 32)));
            nested = device.ReadReport(reply, kPatience);
            EXPECT_EQ(delivered.size(), 1u) << "a handler call is never nested in another";
        }));
    rig.simulated->sendInputReport(numbered(7));

    ASSERT_TRUE(waitFor([&] { return delivered.size() >= 2; }));
    EXPECT_EQ(nested, ReadOutcome::Data);
    const Bytes identity{0x05, 0x4C, 0x05, 0xC4, 0x21, 0x07};
    EXPECT_EQ(Bytes(reply.begin() + 1, reply.begin() + 7), identity);
    EXPECT_EQ(numberOf(delivered[0].data.data()), 7u);
    EXPECT_EQ(Bytes(delivered[1].data.begin(), delivered[1].data.begin() + 6), identity)
        << "the reply reaches the handler too, after the first call returned";
}

TEST(HidDevice, NoReportReachesTheHandlerOnceReleasedWhileReportsKeepArriving)
{
    enum class Where
    {
        EventLoop,
        Handler,
        NestedLoop,
        UnplugInNestedLoop
    };
    struct Case
    {
        const char* name;
        Where where;
    };
    const Case cases[] = {
        {"release from the event loop", Where::EventLoop},
        {"release from inside the handler", Where::Handler},
        {"release from a nested event loop of the handler", Where::NestedLoop},
        {"unplug seen in a nested event loop of the handler", Where::UnplugInNestedLoop},
    };
    constexpr int kReleaseAt = 20;

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CheckedOut rig;
        const std::weak_ptr<HidDevice> watched = rig.device;
        int calls = 0;
        int callsAfterRelease = 0;
        bool released = false;
        auto releaseNow = [&] {
            if (c.where == Where::UnplugInNestedLoop) {
                rig.bus.unplug("a");
                // The connection forgets the device in OnDeviceUnplug.
                EXPECT_TRUE(waitFor([&] { return rig.device == nullptr; }));
            } else {
                rig.device->Release();
                rig.device.reset();
            }
            released = true;
        };
        ASSERT_TRUE(rig.device->SetDataHandler(
            [&](HidDevice&, std::uint8_t, const std::uint8_t*, std::size_t) {
                if (released)
                    ++callsAfterRelease;
                if (++calls != kReleaseAt || c.where == Where::EventLoop)
                    return;
                if (c.where == Where::Handler) {
                    releaseNow();
                    return;
                }
                // A modal box: the reports keep coming while it is open.
                QEventLoop modal;
                QTimer::singleShot(10ms, &modal, releaseNow);
                QTimer::singleShot(100ms, &modal, [&] { modal.quit(); });
                modal.exec();
            }));

        std::atomic<bool> flooding{true};
        std::thread flood([&] {
            for (std::uint32_t n = 0; flooding; ++n) {
                rig.simulated->sendInputReport(numbered(n));
                std::this_thread::sleep_for(200us);
            }
        });

        if (c.where == Where::EventLoop) {
            ASSERT_TRUE(waitFor([&] { return calls >= kReleaseAt; }));
            releaseNow();
        }
        EXPECT_TRUE(waitFor([&] { return released; }));
        const int callsAtRelease = calls;
        settle();
        settle();
        flooding = false;
        flood.join();

        if (c.where != Where::EventLoop) {
            EXPECT_EQ(callsAtRelease, kReleaseAt) << "none nested in the handler";
        }
        EXPECT_EQ(calls, callsAtRelease);
        EXPECT_EQ(callsAfterRelease, 0);
        EXPECT_TRUE(watched.expired()) << "nothing keeps the released object alive";
        EXPECT_EQ(rig.simulated->openHandleCount(), 0u);
    }
}

TEST(HidDevice, SynchronousReadEndsWithTheDevice)
{
    struct Case
    {
        const char* name;
        std::function<void(CheckedOut&)> meanwhile; // null: nothing happens
        ReadOutcome expected;
    };
    const Case cases[] = {
        {"nothing arrives", nullptr, ReadOutcome::TimedOut},
        {"unplugged", [](CheckedOut& rig) { rig.bus.unplug("a"); }, ReadOutcome::DeviceGone},
        // The window closes inside the wait.
        {"released", [](CheckedOut& rig) { rig.device->Release(); }, ReadOutcome::DeviceGone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CheckedOut rig;
        const std::shared_ptr<HidDevice> device = rig.device;
        ASSERT_TRUE(device->WriteReport(makeCommandReport(Command::Read, IdentityAddress, 32)));
        QObject context;
        if (c.meanwhile)
            QTimer::singleShot(50ms, &context, [&] { c.meanwhile(rig); });
        Report report{};
        const auto limit = c.meanwhile ? 30000ms : 200ms;
        EXPECT_EQ(device->ReadReport(report, limit), c.expected);
    }
}

TEST(HidDevice, SetDataHandlerFailsWithoutCheckOutOrWhenTheDeviceCannotBeOpened)
{
    const auto handler = [](HidDevice&, std::uint8_t, const std::uint8_t*, std::size_t) {};
    {
        SCOPED_TRACE("not checked out");
        SimulatedBus bus;
        const auto simulated = bus.plugSilent(controllerInfo("a"));
        HidDeviceController controller(bus);
        ASSERT_TRUE(waitFor([&] { return !controller.devices().empty(); }));
        EXPECT_FALSE(controller.devices()[0]->SetDataHandler(handler));
        EXPECT_EQ(simulated->openHandleCount(), 0u);
    }
    {
        SCOPED_TRACE("cannot be opened");
        CheckedOut rig;
        rig.simulated->setOpenFailure(QStringLiteral("Permission denied"));
        EXPECT_FALSE(rig.device->SetDataHandler(handler));
        EXPECT_EQ(rig.device->openError(), QStringLiteral("Permission denied"));
        EXPECT_FALSE(rig.device->WriteReport(Report{kReportId}));
        Report report{};
        EXPECT_EQ(rig.device->ReadReport(report, 0ms), ReadOutcome::DeviceGone);
        EXPECT_EQ(rig.simulated->openHandleCount(), 0u);

        // Permission granted later: the same object works.
        rig.simulated->setOpenFailure({});
        EXPECT_TRUE(rig.device->SetDataHandler(handler));
        EXPECT_TRUE(rig.device->openError().isEmpty());
    }
}

} // namespace
} // namespace qxt
