#include "device/HidDevice.h"

#include "HidTestSupport.h"
#include "common/HexText.h"
#include "device/HidDeviceController.h"
#include "protocol/Report.h"
#include "simulator/SimulatedBus.h"
#include "support/WireTraceCapture.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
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

// What hidraw says of a device that is gone.
QString noSuchDevice()
{
    return QString::fromLocal8Bit(std::strerror(ENODEV));
}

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
    // last one is short, as a device may send. As many as the synchronous
    // channel keeps.
    constexpr std::uint32_t kCount = HidDevice::SyncQueueLimit;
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

// Where the device is let go while its reports keep arriving.
enum class ReleaseFrom
{
    EventLoop,
    // Reports queued for the UI thread while it was busy never come out.
    EventLoopAfterBusy,
    Handler,
    NestedLoopOfHandler,
    UnplugInNestedLoopOfHandler
};

struct ReleaseCase
{
    const char* name;
    ReleaseFrom from;
};

void PrintTo(const ReleaseCase& releaseCase, std::ostream* out)
{
    *out << releaseCase.name;
}

// Sends numbered reports from another thread as fast as a busy link would,
// until stopped or destroyed, so that a failed assertion never leaves it
// running.
class Flood
{
public:
    explicit Flood(SimulatedDevice& device)
        : m_thread([this, &device] {
              for (std::uint32_t n = 0; m_flooding; ++n) {
                  device.sendInputReport(numbered(n));
                  std::this_thread::sleep_for(200us);
              }
          })
    {
    }
    ~Flood() { stop(); }
    void stop()
    {
        m_flooding = false;
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::atomic<bool> m_flooding{true};
    std::thread m_thread;
};

class ReleaseWhileFlooding : public testing::TestWithParam<ReleaseCase>
{
protected:
    static constexpr int kReleaseAt = 20;

    bool fromEventLoop() const
    {
        return GetParam().from == ReleaseFrom::EventLoop ||
               GetParam().from == ReleaseFrom::EventLoopAfterBusy;
    }
    void releaseNow()
    {
        if (GetParam().from == ReleaseFrom::UnplugInNestedLoopOfHandler) {
            rig.bus.unplug("a");
            // The connection forgets the device in OnDeviceUnplug.
            EXPECT_TRUE(waitFor([&] { return rig.device == nullptr; }));
        } else {
            rig.device->Release();
            rig.device.reset();
        }
        released = true;
    }
    void onReport()
    {
        if (released)
            ++callsAfterRelease;
        if (++calls != kReleaseAt || fromEventLoop())
            return;
        if (GetParam().from == ReleaseFrom::Handler) {
            releaseNow();
            return;
        }
        // A modal box: the reports keep coming while it is open.
        QEventLoop modal;
        QTimer::singleShot(10ms, &modal, [this] { releaseNow(); });
        QTimer::singleShot(100ms, &modal, [&] { modal.quit(); });
        modal.exec();
    }

    CheckedOut rig;
    int calls = 0;
    int callsAfterRelease = 0;
    bool released = false;
};

TEST_P(ReleaseWhileFlooding, NoReportReachesTheHandlerOnceReleased)
{
    const std::weak_ptr<HidDevice> watched = rig.device;
    ASSERT_TRUE(rig.device->SetDataHandler(
        [this](HidDevice&, std::uint8_t, const std::uint8_t*, std::size_t) { onReport(); }));

    Flood flood(*rig.simulated);
    if (fromEventLoop()) {
        ASSERT_TRUE(waitFor([&] { return calls >= kReleaseAt; }));
        if (GetParam().from == ReleaseFrom::EventLoopAfterBusy)
            std::this_thread::sleep_for(50ms);
        releaseNow();
    }
    EXPECT_TRUE(waitFor([&] { return released; }));
    const int callsAtRelease = calls;
    settle();
    settle();
    flood.stop();

    if (!fromEventLoop()) {
        EXPECT_EQ(callsAtRelease, kReleaseAt) << "none nested in the handler";
    }
    EXPECT_EQ(calls, callsAtRelease);
    EXPECT_EQ(callsAfterRelease, 0);
    EXPECT_TRUE(watched.expired()) << "nothing keeps the released object alive";
    EXPECT_EQ(rig.simulated->openHandleCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    HidDevice, ReleaseWhileFlooding,
    testing::Values(ReleaseCase{"FromTheEventLoop", ReleaseFrom::EventLoop},
                    ReleaseCase{"AfterTheUiThreadWasBusy", ReleaseFrom::EventLoopAfterBusy},
                    ReleaseCase{"FromInsideTheHandler", ReleaseFrom::Handler},
                    ReleaseCase{"FromANestedEventLoopOfTheHandler",
                                ReleaseFrom::NestedLoopOfHandler},
                    ReleaseCase{"UnplugSeenInANestedEventLoopOfTheHandler",
                                ReleaseFrom::UnplugInNestedLoopOfHandler}),
    [](const testing::TestParamInfo<ReleaseCase>& info) { return std::string(info.param.name); });

// Sends `count` numbered reports from another thread, as the controller
// sends a read-back: one per poll of the link.
class Sender
{
public:
    Sender(SimulatedDevice& device, std::uint32_t count)
        : m_thread([&device, count] {
              for (std::uint32_t n = 0; n < count; ++n)
                  device.sendInputReport(numbered(n));
          })
    {
    }
    ~Sender() { m_thread.join(); }

private:
    std::thread m_thread;
};

// Report numbers in the order a handler got them.
std::vector<std::uint32_t> numbersOf(const std::vector<Delivery>& delivered)
{
    std::vector<std::uint32_t> numbers;
    for (const Delivery& delivery : delivered)
        numbers.push_back(numberOf(delivery.data.data()));
    return numbers;
}

std::vector<std::uint32_t> upTo(std::uint32_t count)
{
    std::vector<std::uint32_t> numbers(count);
    for (std::uint32_t n = 0; n < count; ++n)
        numbers[n] = n;
    return numbers;
}

TEST(HidDevice, ReadersKeepDrainingWhileTheUiThreadIsBusy)
{
    // Far more than the 64 reports a handle keeps, arriving while the UI
    // thread is held up longer than those take to come.
    constexpr std::uint32_t kCount = 400;
    constexpr auto kBusy = 300ms;
    enum class Where
    {
        EventLoop, // a long paint, a loaded machine
        Handler    // the handler itself takes its time
    };
    for (const Where where : {Where::EventLoop, Where::Handler}) {
        SCOPED_TRACE(where == Where::EventLoop ? "busy outside the handler"
                                               : "busy in the handler");
        CheckedOut rig;
        std::vector<Delivery> delivered;
        ASSERT_TRUE(rig.device->SetDataHandler(
            [&](HidDevice&, std::uint8_t reportId, const std::uint8_t* data, std::size_t size) {
                delivered.push_back(deliveryOf(reportId, data, size));
                if (where == Where::Handler && delivered.size() == 1)
                    std::this_thread::sleep_for(kBusy);
            }));
        Report report{};
        ASSERT_EQ(rig.device->ReadReport(report, 0ms), ReadOutcome::TimedOut);
        {
            Sender sender(*rig.simulated, kCount);
            if (where == Where::EventLoop) {
                std::this_thread::sleep_for(kBusy);
            } else {
                ASSERT_TRUE(waitFor([&] { return !delivered.empty(); }));
            }
        }
        ASSERT_TRUE(waitFor([&] { return delivered.size() >= kCount; })) << delivered.size();
        EXPECT_EQ(numbersOf(delivered), upTo(kCount));
        EXPECT_EQ(rig.simulated->droppedReports(), 0u);

        // Nobody took from the synchronous channel meanwhile: it kept the
        // newest, as many as it keeps.
        ASSERT_TRUE(waitFor([&] { return rig.simulated->unreadReports() == 0; }));
        std::vector<std::uint32_t> synchronous;
        while (rig.device->ReadReport(report, 0ms) == ReadOutcome::Data)
            synchronous.push_back(numberOf(report.data() + 1));
        std::vector<std::uint32_t> newest = upTo(kCount);
        newest.erase(newest.begin(), newest.end() - HidDevice::SyncQueueLimit);
        EXPECT_EQ(synchronous, newest);
    }
}

TEST(HidDevice, AHandlerCallNeverNestsAndAReplacedHandlerGetsNothingMore)
{
    // The first call opens a modal loop, as a message box does, while the
    // reports keep coming; at the tenth the handler replaces itself.
    constexpr std::uint32_t kCount = 200;
    constexpr std::size_t kReplaceAt = 10;
    CheckedOut rig;
    std::vector<Delivery> first;
    std::vector<Delivery> second;
    int depth = 0;
    int deepest = 0;
    HidDevice::DataHandler replacement = [&](HidDevice&, std::uint8_t reportId,
                                             const std::uint8_t* data, std::size_t size) {
        second.push_back(deliveryOf(reportId, data, size));
    };
    ASSERT_TRUE(rig.device->SetDataHandler(
        [&](HidDevice& device, std::uint8_t reportId, const std::uint8_t* data, std::size_t size) {
            deepest = std::max(deepest, ++depth);
            first.push_back(deliveryOf(reportId, data, size));
            if (first.size() == 1) {
                QEventLoop modal;
                QTimer::singleShot(100ms, &modal, [&] { modal.quit(); });
                modal.exec();
            } else if (first.size() == kReplaceAt) {
                EXPECT_TRUE(device.SetDataHandler(replacement));
            }
            --depth;
        }));
    {
        Sender sender(*rig.simulated, kCount);
    }
    ASSERT_TRUE(waitFor([&] { return first.size() + second.size() >= kCount; }));
    settle();

    EXPECT_EQ(deepest, 1);
    std::vector<std::uint32_t> all = numbersOf(first);
    EXPECT_EQ(all, upTo(kReplaceAt)) << "nothing after its replacement";
    const std::vector<std::uint32_t> rest = numbersOf(second);
    all.insert(all.end(), rest.begin(), rest.end());
    EXPECT_EQ(all, upTo(kCount));
    EXPECT_EQ(rig.simulated->droppedReports(), 0u);
}

TEST(HidDevice, AClearedHandlerGetsNothingOfWhatWasQueuedAndANewOneOnlyWhatCameAfter)
{
    constexpr std::uint32_t kCount = 100;
    constexpr std::size_t kClearAt = 5;
    CheckedOut rig;
    std::vector<Delivery> first;
    ASSERT_TRUE(rig.device->SetDataHandler(
        [&](HidDevice& device, std::uint8_t reportId, const std::uint8_t* data, std::size_t size) {
            first.push_back(deliveryOf(reportId, data, size));
            if (first.size() != kClearAt)
                return;
            // Busy long enough for reports to queue up behind this call.
            std::this_thread::sleep_for(50ms);
            EXPECT_TRUE(device.SetDataHandler(nullptr));
        }));
    {
        Sender sender(*rig.simulated, kCount);
    }
    // All of them on the wire, so none is still to come on a new channel.
    ASSERT_TRUE(waitFor(
        [&] { return rig.simulated->wireLog(sim::WireDirection::FromDevice).size() == kCount; }));
    settle();
    EXPECT_EQ(numbersOf(first), upTo(kClearAt));
    EXPECT_EQ(rig.simulated->openHandleCount(), 0u) << "its channel closed with it";

    std::vector<Delivery> second;
    ASSERT_TRUE(rig.device->SetDataHandler(
        [&](HidDevice&, std::uint8_t reportId, const std::uint8_t* data, std::size_t size) {
            second.push_back(deliveryOf(reportId, data, size));
        }));
    rig.simulated->sendInputReport(numbered(kCount));
    ASSERT_TRUE(waitFor([&] { return !second.empty(); }));
    settle();
    EXPECT_EQ(numbersOf(second), std::vector<std::uint32_t>{kCount});
}

TEST(HidDevice, ASynchronousReadDoesNotTakeAHeldUpReaderForSilence)
{
    // The reply is at the device well within the limit, but the reader thread
    // does not get to take it until long after: on a loaded machine that is
    // a late reply, not a silent controller.
    CheckedOut rig(true);
    rig.simulated->holdReadsUntil(SimulatedDevice::Clock::now() + 300ms);
    ASSERT_TRUE(rig.device->WriteReport(makeCommandReport(Command::Read, IdentityAddress, 32)));
    Report report{};
    ASSERT_EQ(rig.device->ReadReport(report, 20ms), ReadOutcome::Data);
    EXPECT_EQ(report[1], 0x05) << "the identity reply, vendor ID first";
    EXPECT_EQ(report[2], 0x4C);

    // Held up with nothing at the device, it is silence once the reader looked.
    rig.simulated->holdReadsUntil(SimulatedDevice::Clock::now() + 100ms);
    EXPECT_EQ(rig.device->ReadReport(report, 20ms), ReadOutcome::TimedOut);
}

TEST(HidDevice, SynchronousReadEndsWithTheDevice)
{
    struct Case
    {
        const char* name;
        std::function<void(CheckedOut&)> meanwhile; // null: nothing happens
        ReadOutcome expected;
        QString reason;
    };
    const Case cases[] = {
        {"nothing arrives", nullptr, ReadOutcome::TimedOut, {}},
        // The handle's word, whether it or the unplug notice comes first.
        {"unplugged", [](CheckedOut& rig) { rig.bus.unplug("a"); }, ReadOutcome::DeviceGone,
         noSuchDevice()},
        // The window closes inside the wait.
        {"released", [](CheckedOut& rig) { rig.device->Release(); }, ReadOutcome::DeviceGone,
         QStringLiteral("the connection was closed")},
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
        EXPECT_EQ(device->failureReason(), c.reason);
    }
}

// A write or read that fails says why: in the system's words when the handle
// met the failure, in ours when the device was already known to be gone.
TEST(HidDevice, AFailedWriteOrReadSaysWhy)
{
    struct Case
    {
        const char* name;
        std::function<void(CheckedOut&, HidDevice&)> before;
        QString reason;
    };
    const Case cases[] = {
        {"unplugged, the list not told yet",
         [](CheckedOut& rig, HidDevice&) { rig.bus.unplug("a"); }, noSuchDevice()},
        {"unplugged and delisted",
         [](CheckedOut& rig, HidDevice& device) {
             rig.bus.unplug("a");
             ASSERT_TRUE(waitFor([&] { return !device.isPluggedIn(); }));
         },
         QStringLiteral("the controller was unplugged")},
        {"released", [](CheckedOut&, HidDevice& device) { device.Release(); },
         QStringLiteral("the connection was closed")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CheckedOut rig;
        const std::shared_ptr<HidDevice> device = rig.device;
        Report report{};
        // The channel is open before anything happens to the device.
        ASSERT_EQ(device->ReadReport(report, 0ms), ReadOutcome::TimedOut);
        EXPECT_TRUE(device->failureReason().isEmpty());
        c.before(rig, *device);

        EXPECT_FALSE(device->WriteReport(makeCommandReport(Command::Read, IdentityAddress, 32)));
        EXPECT_EQ(device->failureReason(), c.reason) << "after the write";
        EXPECT_EQ(device->ReadReport(report, 30000ms), ReadOutcome::DeviceGone);
        EXPECT_EQ(device->failureReason(), c.reason) << "after the read";
    }
}

TEST(HidDevice, AFailedWriteIsTracedWithItsReasonAfterTheReportsOwnLine)
{
    CheckedOut rig;
    test::WireTraceCapture trace;
    const Report command = makeCommandReport(Command::Read, IdentityAddress, 32);
    const QString reportLine = QStringLiteral("^a > \\d+\\.\\d{6} ") +
                               QRegularExpression::escape(hexBytes(command)) + QStringLiteral("$");
    ASSERT_TRUE(rig.device->WriteReport(command));
    rig.bus.unplug("a");
    ASSERT_FALSE(rig.device->WriteReport(command));

    const QStringList lines = trace.lines();
    ASSERT_EQ(lines.size(), 3) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(QRegularExpression(reportLine).match(lines[0]).hasMatch())
        << lines[0].toStdString();
    EXPECT_TRUE(QRegularExpression(reportLine).match(lines[1]).hasMatch())
        << lines[1].toStdString();
    const QString failedLine = QStringLiteral("^a > \\d+\\.\\d{6} \\(write failed: ") +
                               QRegularExpression::escape(noSuchDevice()) + QStringLiteral("\\)$");
    EXPECT_TRUE(QRegularExpression(failedLine).match(lines[2]).hasMatch())
        << lines[2].toStdString();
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
        EXPECT_EQ(rig.device->failureReason(), QStringLiteral("Permission denied"));
        Report report{};
        EXPECT_EQ(rig.device->ReadReport(report, 0ms), ReadOutcome::DeviceGone);
        EXPECT_EQ(rig.device->failureReason(), QStringLiteral("Permission denied"));
        EXPECT_EQ(rig.simulated->openHandleCount(), 0u);

        // Permission granted later: the same object works.
        rig.simulated->setOpenFailure({});
        EXPECT_TRUE(rig.device->SetDataHandler(handler));
        EXPECT_TRUE(rig.device->openError().isEmpty());
    }
}

// A release while a writer's call is held by a busy endpoint returns at once:
// the thread that releases (the window's, on an unplug or a close) never
// waits for the call. The call ends on its own thread, the handle closes as
// it returns, and no send starts after the release.
TEST(HidDevice, AReleaseNeverWaitsForAWriteCallThatABusyEndpointHolds)
{
    CheckedOut rig(true);
    rig.simulated->setMisbehaviour({.slowWrite = 3s});
    const std::shared_ptr<ReportSink> sink = rig.device->concurrentSink();
    ASSERT_NE(sink, nullptr);
    std::atomic<bool> callEnded{false};
    bool written = false;
    std::thread writer([&] {
        QString reason;
        written = sink->send(makeCommandReport(Command::Read, IdentityAddress, 32), reason);
        callEnded = true;
    });
    ASSERT_TRUE(waitFor([&] { return rig.simulated->writeCallsHeld() == 1; }))
        << "the write call, held by the endpoint";

    rig.device->Release();
    const bool endedBeforeTheRelease = callEnded;
    writer.join();

    EXPECT_FALSE(endedBeforeTheRelease) << "the release waited for the write call";
    EXPECT_TRUE(written) << "the call under way went through, as the kernel's does";
    EXPECT_EQ(rig.simulated->openHandleCount(), 0u) << "the call's handle outlived it";
    QString reason;
    EXPECT_FALSE(sink->send(makeCommandReport(Command::Read, IdentityAddress, 32), reason));
    EXPECT_EQ(reason, QStringLiteral("the connection was closed"));
}

} // namespace
} // namespace qxt
