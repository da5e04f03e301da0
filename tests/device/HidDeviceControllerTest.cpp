/*
 * Drives HidDeviceController over a simulated bus and checks the order of its events, the
 * steadiness of its device list and the situations in which a device may transfer. Rig joins the
 * two and writes the events down as strings. A typical test plugs or unplugs on the bus, waits
 * until "change" is the last entry, and compares the whole list with the expected one. Rescans
 * come through the event loop, so a test can make several bus changes first and have one rescan
 * find them together. LingeringBus sits between bus and controller where the system's list has to
 * lag behind.
 */
#include "device/HidDeviceController.h"

#include "HidTestSupport.h"
#include "protocol/Report.h"
#include "simulator/SimulatedBus.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace qxt {
namespace {

using sim::SimulatedBus;
using test::controllerInfo;
using test::settle;
using test::waitFor;

// Long enough that a read which waits instead of failing at once comes back
// TimedOut, not DeviceGone; a passing test never waits for it.
constexpr std::chrono::milliseconds kWouldWait{30000};

// A bus and a controller whose events are written down as "unplug <path>",
// "arrival <path>" and "change", with hooks for the handlers under test.
struct Rig
{
    // Declared before the controller, which is given a reference to it, so the bus is destroyed
    // after the controller.
    SimulatedBus bus;
    std::unique_ptr<HidDeviceController> controller;
    std::vector<std::string> events;
    std::function<void(HidDevice&)> onUnplug;
    std::function<void(HidDevice&)> onArrival;

    // Each event is written down before its hook runs, so whatever the hook sets off stands later
    // in the list. Tests may set or replace the hooks after create(), since they are looked up at
    // each event.
    void create()
    {
        controller = std::make_unique<HidDeviceController>(bus);
        controller->OnDeviceUnplug = [this](HidDevice& device) {
            events.push_back("unplug " + device.info().path);
            if (onUnplug)
                onUnplug(device);
        };
        controller->OnArrival = [this](HidDevice& device) {
            events.push_back("arrival " + device.info().path);
            if (onArrival)
                onArrival(device);
        };
        controller->OnDeviceChange = [this] { events.push_back("change"); };
    }

    // A rescan reports its change last, so this tells that its other events are already in the
    // list. An old "change" would satisfy it at once, so tests clear the list before they wait for
    // the next one.
    bool changed() const { return !events.empty() && events.back() == "change"; }

    // create(), the first rescan, and a clean event list.
    void start()
    {
        create();
        ASSERT_TRUE(waitFor([this] { return changed(); }));
        // Lets a rescan that is still due run now, so its events do not land in the cleared list
        // and mix with those of the test.
        settle();
        events.clear();
    }

    // Null when the path is not in the list. The shared pointer keeps the object alive for the
    // test after the controller has dropped it.
    std::shared_ptr<HidDevice> listed(const std::string& path) const
    {
        for (const auto& device : controller->devices()) {
            if (device->info().path == path)
                return device;
        }
        return nullptr;
    }

    std::vector<std::string> listedPaths() const
    {
        std::vector<std::string> paths;
        for (const auto& device : controller->devices())
            paths.push_back(device->info().path);
        return paths;
    }

    // A path that is not listed gives the size of the list, one past the last position, which
    // CheckOutDevice refuses.
    int indexOf(const std::string& path) const
    {
        const auto paths = listedPaths();
        return static_cast<int>(std::find(paths.begin(), paths.end(), path) - paths.begin());
    }

    // A failed check-out is reported but does not end the test; the returned pointer may then be
    // null or a device that is not checked out.
    std::shared_ptr<HidDevice> checkOut(const std::string& path)
    {
        EXPECT_TRUE(controller->CheckOutDevice(indexOf(path))) << path;
        return listed(path);
    }
};

using Events = std::vector<std::string>;

TEST(HidDeviceController, FirstRescanWaitsForTheEventLoopAndAlwaysReportsAChange)
{
    // Once with an empty bus, where the expected list is "change" alone, and once with two
    // devices, where it is "arrival a", "arrival b", "change".
    for (const std::vector<std::string>& plugged :
         {std::vector<std::string>{}, std::vector<std::string>{"a", "b"}}) {
        SCOPED_TRACE(plugged.size());
        Rig rig;
        for (const std::string& path : plugged)
            rig.bus.plug(controllerInfo(path));
        rig.create();

        // The window installs its handlers after creating the controller.
        EXPECT_TRUE(rig.events.empty());
        // Devices already on the bus stay unknown until the event loop has run the first rescan,
        // so an enumeration now visits none.
        EXPECT_TRUE(rig.controller->devices().empty());
        EXPECT_EQ(rig.controller->EnumerateDevices(), 0);

        ASSERT_TRUE(waitFor([&] { return rig.changed(); }));
        settle();
        Events expected;
        for (const std::string& path : plugged)
            expected.push_back("arrival " + path);
        expected.push_back("change");
        EXPECT_EQ(rig.events, expected);
        EXPECT_EQ(rig.listedPaths(), plugged);
    }
}

TEST(HidDeviceController, LaterRescansReportAChangeOnlyWhenTheListChanged)
{
    Rig rig;
    rig.bus.plug(controllerInfo("a"));
    rig.start();

    // Two notices, neither of which finds anything new or gone.
    rig.bus.plug(controllerInfo("x"));
    // Both calls come before the event loop runs, so a rescan finds "a" alone, just as the last
    // one did.
    rig.bus.unplug("x");
    settle();
    EXPECT_EQ(rig.events, Events{});

    rig.bus.plug(controllerInfo("b"));
    ASSERT_TRUE(waitFor([&] { return rig.changed(); }));
    EXPECT_EQ(rig.events, (Events{"arrival b", "change"}));
    EXPECT_EQ(rig.listedPaths(), (std::vector<std::string>{"a", "b"}));
}

TEST(HidDeviceController, OneRescanRaisesUnplugThenArrivalThenChange)
{
    Rig rig;
    const auto simulatedA = rig.bus.plugSilent(controllerInfo("a"));
    rig.bus.plugSilent(controllerInfo("b"));
    rig.start();

    // "a" in full use: checked out, reader running, synchronous channel open.
    std::shared_ptr<HidDevice> a = rig.checkOut("a");
    ASSERT_TRUE(
        a->SetDataHandler([](HidDevice&, std::uint8_t, const std::uint8_t*, std::size_t) {}));
    ASSERT_TRUE(a->WriteReport(Report{kReportId}));
    // One handle belongs to the reader and one to the synchronous channel; the unplug handler
    // below must find both closed.
    ASSERT_EQ(simulatedA->openHandleCount(), 2u);

    // Each start value differs from the expected one, so an unplug handler that never ran would
    // fail every check on it.
    struct SeenInUnplug
    {
        bool pluggedIn = true;
        std::size_t openHandles = 99;
        bool stillListed = true;
        bool wrote = true;
        ReadOutcome read = ReadOutcome::Data;
    } seen;
    rig.onUnplug = [&](HidDevice& device) {
        seen.pluggedIn = device.isPluggedIn();
        seen.openHandles = simulatedA->openHandleCount();
        seen.stillListed = rig.listed("a") != nullptr;
        seen.wrote = device.WriteReport(Report{kReportId});
        Report report{};
        // The long timeout tells the two outcomes apart: a read that waited would end as TimedOut,
        // while the expected DeviceGone has to come at once.
        seen.read = device.ReadReport(report, kWouldWait);
        // The connection lets its device go here and forgets it.
        device.Release();
        // This was the test's own last reference, dropped while the event is still running, so the
        // controller has to keep the object alive until the handler returns.
        a.reset();
    };

    rig.bus.unplug("a");
    // Made before the event loop runs again, so a single rescan finds "a" gone and "c" new, and
    // the order of its events can be checked.
    rig.bus.plugSilent(controllerInfo("c"));
    ASSERT_TRUE(waitFor([&] { return rig.changed(); }));
    settle();

    EXPECT_EQ(rig.events, (Events{"unplug a", "arrival c", "change"}));
    EXPECT_FALSE(seen.pluggedIn);
    EXPECT_EQ(seen.openHandles, 0u) << "channels closed before the event";
    EXPECT_FALSE(seen.stillListed);
    EXPECT_FALSE(seen.wrote);
    EXPECT_EQ(seen.read, ReadOutcome::DeviceGone);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(rig.listedPaths(), (std::vector<std::string>{"b", "c"}));
}

TEST(HidDeviceController, NoticeDuringARescanBringsOneMoreRescanAfterIt)
{
    Rig rig;
    rig.bus.plug(controllerInfo("a"));
    rig.start();

    // A handler that runs the event loop (as a message box does) lets the
    // notice of a device plugged meanwhile arrive inside the rescan.
    rig.onArrival = [&](HidDevice& device) {
        // The later rescan calls this hook for "c" as well; without the return it would plug "c"
        // in once more.
        if (device.info().path != "b")
            return;
        rig.bus.plug(controllerInfo("c"));
        QCoreApplication::processEvents();
    };
    rig.bus.plug(controllerInfo("b"));
    ASSERT_TRUE(waitFor([&] { return rig.listedPaths().size() == 3; }));
    settle();
    // The rescan under way had listed the bus before "c" came; the notice it
    // met is not lost but runs one more rescan once it has ended.
    EXPECT_EQ(rig.events, (Events{"arrival b", "change", "arrival c", "change"}));
    EXPECT_EQ(rig.listedPaths(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(HidDeviceController, EnumerateReportsInListOrderAndStopsAfterFalse)
{
    Rig rig;
    for (const char* path : {"a", "b", "c"})
        rig.bus.plugSilent(controllerInfo(path));
    rig.start();
    // Checked-out devices are reported too.
    rig.checkOut("b");

    struct Case
    {
        int falseAt; // index whose handler returns false; -1: none
        int reported;
    };
    // The device whose handler returns false still counts: with false at index 1, "a" and "b" are
    // reported and "c" is not, which makes 2. False at the last index gives 3, the same as no
    // false at all.
    for (const Case& c : {Case{-1, 3}, Case{0, 1}, Case{1, 2}, Case{2, 3}}) {
        SCOPED_TRACE(c.falseAt);
        std::vector<std::pair<std::string, int>> seen;
        rig.controller->OnEnumerate = [&](HidDevice& device, int index) {
            seen.emplace_back(device.info().path, index);
            return index != c.falseAt;
        };
        EXPECT_EQ(rig.controller->EnumerateDevices(), c.reported);
        const std::vector<std::pair<std::string, int>> all{{"a", 0}, {"b", 1}, {"c", 2}};
        // The devices seen must be exactly the first ones of the full list, with their positions.
        EXPECT_EQ(seen, decltype(all)(all.begin(), all.begin() + c.reported));
    }
}

TEST(HidDeviceController, ListHoldsStillWhileEnumerating)
{
    Rig rig;
    for (const char* path : {"a", "b", "c"})
        rig.bus.plugSilent(controllerInfo(path));
    rig.start();

    // Positions handed to OnEnumerate stay valid for CheckOutDevice even when
    // a notice arrives in the middle; the rescan follows the enumeration.
    std::vector<std::string> seen;
    rig.controller->OnEnumerate = [&](HidDevice& device, int index) {
        seen.push_back(device.info().path);
        // The notice that "c" went is delivered while the first device is being reported. Even so
        // "c" has to come up at index 2, and its check-out has to succeed.
        if (index == 0) {
            rig.bus.unplug("c");
            QCoreApplication::processEvents();
        }
        EXPECT_TRUE(rig.controller->CheckOutDevice(index));
        EXPECT_EQ(rig.controller->devices()[static_cast<std::size_t>(index)].get(), &device);
        return true;
    };
    EXPECT_EQ(rig.controller->EnumerateDevices(), 3);
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c"}));
    // Still empty: the rescan was put off, not run in the middle of the enumeration. The wait
    // below lets it run and find "c" gone.
    EXPECT_EQ(rig.events, Events{});

    ASSERT_TRUE(waitFor([&] { return rig.changed(); }));
    EXPECT_EQ(rig.events, (Events{"unplug c", "change"}));
}

TEST(HidDeviceController, CheckOutTwiceFailsTheSecondTimeWithoutEffect)
{
    Rig rig;
    const auto simulated = rig.bus.plugSilent(controllerInfo("a"));
    rig.bus.plugSilent(controllerInfo("b"));
    rig.start();

    ASSERT_TRUE(rig.controller->CheckOutDevice(0));
    const std::shared_ptr<HidDevice> a = rig.controller->devices()[0];
    // The tag and the data handler are marks on the object: both must survive the refused second
    // check-out.
    a->UserTag = 1000;
    int delivered = 0;
    ASSERT_TRUE(a->SetDataHandler(
        [&](HidDevice&, std::uint8_t, const std::uint8_t*, std::size_t) { ++delivered; }));

    EXPECT_FALSE(rig.controller->CheckOutDevice(0));
    EXPECT_EQ(rig.controller->devices()[0], a);
    EXPECT_TRUE(a->isCheckedOut());
    EXPECT_EQ(a->UserTag, 1000);
    // Delivery after the refused call shows that the reader is still running, not just that the
    // object is the same.
    simulated->sendInputReport(Report{kReportId});
    EXPECT_TRUE(waitFor([&] { return delivered == 1; })) << "the handler stays installed";

    EXPECT_TRUE(rig.controller->CheckOutDevice(1)) << "devices are checked out one by one";
    // The list has two devices, so 2 is the first position past its end. Positions out of range
    // are refused, as is a negative one.
    EXPECT_FALSE(rig.controller->CheckOutDevice(2));
    EXPECT_FALSE(rig.controller->CheckOutDevice(-1));
}

TEST(HidDeviceController, ReleasedDeviceReappearsAsAFreshObject)
{
    Rig rig;
    const auto simulated = rig.bus.plug(controllerInfo("a"));
    rig.start();

    // Holding the old object also keeps its address in use, so the comparison with the fresh one
    // below cannot be fooled by reused memory.
    const std::shared_ptr<HidDevice> old = rig.checkOut("a");
    old->UserTag = 1000;
    ASSERT_TRUE(
        old->SetDataHandler([](HidDevice&, std::uint8_t, const std::uint8_t*, std::size_t) {}));
    ASSERT_TRUE(old->WriteReport(makeCommandReport(Command::Read, IdentityAddress, 32)));
    ASSERT_EQ(simulated->openHandleCount(), 2u);

    old->Release();

    // Checked without a turn of the event loop: the release itself closes both handles and puts
    // the new object into the list. The old object cannot transfer any more, even though its
    // device is still plugged in.
    EXPECT_FALSE(old->isCheckedOut());
    EXPECT_EQ(simulated->openHandleCount(), 0u);
    EXPECT_FALSE(old->WriteReport(Report{kReportId}));
    const std::shared_ptr<HidDevice> fresh = rig.listed("a");
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, old);
    EXPECT_EQ(fresh->info(), old->info());
    EXPECT_EQ(fresh->UserTag, 0);
    EXPECT_FALSE(fresh->isCheckedOut());
    // Time for an event that should not come; without it the empty list would prove little.
    settle();
    EXPECT_EQ(rig.events, Events{}) << "a reappearance is no arrival";
    EXPECT_TRUE(rig.controller->CheckOutDevice(0));
}

TEST(HidDeviceController, GoneDeviceReleasedLaterStaysOutOfTheList)
{
    Rig rig;
    rig.bus.plugSilent(controllerInfo("a"));
    rig.start();
    const std::shared_ptr<HidDevice> a = rig.checkOut("a");

    // No handler releases the device on unplug here, so it stays checked out after it has left the
    // list. The later release then has no listed place to return to.
    rig.bus.unplug("a");
    ASSERT_TRUE(waitFor([&] { return rig.changed(); }));
    EXPECT_FALSE(a->isPluggedIn());
    a->Release();
    EXPECT_FALSE(a->isCheckedOut());
    EXPECT_TRUE(rig.controller->devices().empty());

    // The list still ends in the earlier "change", which would end the next wait before the new
    // rescan.
    rig.events.clear();
    rig.bus.plugSilent(controllerInfo("b"));
    ASSERT_TRUE(waitFor([&] { return rig.changed(); }));
    EXPECT_EQ(rig.events, (Events{"arrival b", "change"}));
    EXPECT_EQ(rig.listedPaths(), std::vector<std::string>{"b"});
}

TEST(HidDeviceController, TransfersFailAtOnceOutsideCheckOutAndEnumeration)
{
    struct Case
    {
        // Names the case in the trace, so a failure in the shared checks below can be told apart.
        const char* name;
        // Brings the device into the situation; returns the object to try.
        std::function<std::shared_ptr<HidDevice>(Rig&)> arrange;
    };
    const Case cases[] = {
        {"never checked out", [](Rig& rig) { return rig.listed("a"); }},
        {"released",
         [](Rig& rig) {
             auto device = rig.checkOut("a");
             device->Release();
             return device;
         }},
        {"unplugged while checked out",
         [](Rig& rig) {
             auto device = rig.checkOut("a");
             rig.bus.unplug("a");
             EXPECT_TRUE(waitFor([&] { return rig.changed(); }));
             return device;
         }},
        {"its controller is gone",
         [](Rig& rig) {
             auto device = rig.checkOut("a");
             // The device outlives its controller through the shared pointer, so its transfers
             // have to fail cleanly with no controller left.
             rig.controller.reset();
             return device;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        const auto simulated = rig.bus.plugSilent(controllerInfo("a"));
        rig.start();
        const std::shared_ptr<HidDevice> device = c.arrange(rig);
        ASSERT_NE(device, nullptr);

        // The same demands for every case: nothing is written, the read comes back at once in
        // spite of its 30 seconds, and no reader starts.
        Report report{};
        EXPECT_FALSE(device->WriteReport(Report{kReportId}));
        EXPECT_EQ(device->ReadReport(report, kWouldWait), ReadOutcome::DeviceGone);
        EXPECT_FALSE(device->SetDataHandler(
            [](HidDevice&, std::uint8_t, const std::uint8_t*, std::size_t) {}));
        // The empty log shows that the writes were refused before anything reached the device, and
        // the handle count that no refused call left a channel open.
        EXPECT_TRUE(simulated->wireLog().empty());
        EXPECT_EQ(simulated->openHandleCount(), 0u);
    }
}

TEST(HidDeviceController, DeviceNotCheckedOutMayTransferOnlyInsideOnEnumerate)
{
    Rig rig;
    const auto simulated = rig.bus.plug(controllerInfo("a"));
    rig.start();

    const Report command = makeCommandReport(Command::Read, IdentityAddress, 32);
    std::shared_ptr<HidDevice> seen;
    // Starts as the failure value, so only a read that really brought data can pass.
    ReadOutcome read = ReadOutcome::DeviceGone;
    rig.controller->OnEnumerate = [&](HidDevice& device, int) {
        // Keeps the object beyond the enumeration, to try it again when the permission has ended.
        seen = device.shared_from_this();
        EXPECT_TRUE(device.WriteReport(command));
        Report reply{};
        read = device.ReadReport(reply, test::kPatience);
        return true;
    };
    EXPECT_EQ(rig.controller->EnumerateDevices(), 1);
    EXPECT_EQ(read, ReadOutcome::Data);
    EXPECT_EQ(simulated->wireLog(sim::WireDirection::ToDevice).size(), 1u);

    ASSERT_NE(seen, nullptr);
    EXPECT_FALSE(seen->isCheckedOut());
    // The same command on the same object, now refused: the permission belonged to the running
    // enumeration, not to the device.
    EXPECT_FALSE(seen->WriteReport(command));
    // Nobody owns that device, so nothing may stay open on it.
    EXPECT_TRUE(waitFor([&] { return simulated->openHandleCount() == 0; }));
    // Still the one command from inside the enumeration; the refused one never went out.
    EXPECT_EQ(simulated->wireLog(sim::WireDirection::ToDevice).size(), 1u);
}

TEST(HidDeviceController, ReplugAtTheSamePathBetweenRescansIsAnUnplugAndAnArrival)
{
    Rig rig;
    rig.bus.plugSilent(controllerInfo("a"));
    rig.start();
    const std::shared_ptr<HidDevice> old = rig.checkOut("a");
    ASSERT_TRUE(
        old->SetDataHandler([](HidDevice&, std::uint8_t, const std::uint8_t*, std::size_t) {}));
    ASSERT_TRUE(old->WriteReport(Report{kReportId}));
    // The old device is let go inside its unplug event, so at the end only the fresh object stands
    // for the path.
    rig.onUnplug = [](HidDevice& device) { device.Release(); };

    // The same path and identity, but another device: nothing the old
    // object's channels knew about it holds any more.
    const auto replugged = rig.bus.plug(controllerInfo("a"));
    ASSERT_TRUE(waitFor([&] { return rig.changed(); }));
    settle();

    // The path is listed before and after, so a comparison of paths alone would find nothing
    // changed; both events have to come all the same.
    EXPECT_EQ(rig.events, (Events{"unplug a", "arrival a", "change"}));
    EXPECT_FALSE(old->isPluggedIn());
    const std::shared_ptr<HidDevice> fresh = rig.listed("a");
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, old);
    EXPECT_FALSE(fresh->isCheckedOut());
    ASSERT_TRUE(rig.controller->CheckOutDevice(0));
    Report reply{};
    ASSERT_TRUE(fresh->WriteReport(makeCommandReport(Command::Read, IdentityAddress, 32)));
    EXPECT_EQ(fresh->ReadReport(reply, test::kPatience), ReadOutcome::Data);
    // The new device has seen one command, the fresh object's, and nothing from the old one.
    EXPECT_EQ(replugged->wireLog(sim::WireDirection::ToDevice).size(), 1u);
}

// The system's list lagging behind: a path stays listed for a while after its
// device went, as udev may still show a hidraw node whose readers already
// got the hang-up.
class LingeringBus : public HidBackend
{
public:
    explicit LingeringBus(SimulatedBus& bus) : m_bus(bus) {}
    // While set, this entry is added to each listing that does not already name its path. Empty,
    // the class passes the bus through unchanged.
    std::optional<HidDeviceInfo> lingering;

    std::vector<HidDeviceInfo> enumerate() override
    {
        std::vector<HidDeviceInfo> listed = m_bus.enumerate();
        // A listing names each path once: a device plugged in again at the
        // path takes the lingering entry's place.
        if (lingering && std::none_of(listed.begin(), listed.end(), [&](const auto& info) {
                return info.path == lingering->path;
            }))
            listed.push_back(*lingering);
        return listed;
    }
    std::unique_ptr<HidHandle> open(const std::string& path, QString* error) override
    {
        // Only the listing lags. Opening goes straight to the bus, where a lingering path has no
        // device behind it.
        return m_bus.open(path, error);
    }
    void setChangeNotice(std::function<void()> notice) override
    {
        m_bus.setChangeNotice(std::move(notice));
    }

private:
    // Not owned: the bus has to outlive this object, so the test declares it first.
    SimulatedBus& m_bus;
};

TEST(HidDeviceController, DeviceGoneBeforeTheSystemDelistsItIsAnUnplugWithoutArrival)
{
    SimulatedBus bus;
    LingeringBus lagging(bus);
    bus.plugSilent(controllerInfo("a"));
    HidDeviceController controller(lagging);
    Events events;
    controller.OnDeviceUnplug = [&](HidDevice& device) {
        events.push_back("unplug " + device.info().path);
        device.Release();
    };
    controller.OnArrival = [&](HidDevice& device) {
        events.push_back("arrival " + device.info().path);
    };
    controller.OnDeviceChange = [&] { events.push_back("change"); };
    ASSERT_TRUE(waitFor([&] { return !controller.devices().empty(); }));
    settle();
    ASSERT_TRUE(controller.CheckOutDevice(0));
    const std::shared_ptr<HidDevice> a = controller.devices()[0];
    // The listing will not show that "a" went, but the open reader's channel ends with the device.
    ASSERT_TRUE(
        a->SetDataHandler([](HidDevice&, std::uint8_t, const std::uint8_t*, std::size_t) {}));
    events.clear();

    // Set before the unplug, so there is no moment in which a listing lacks "a". It is a copy and
    // stays valid when the device object goes.
    lagging.lingering = a->info();
    bus.unplug("a");
    ASSERT_TRUE(waitFor([&] { return !events.empty() && events.back() == "change"; }));
    settle();
    EXPECT_EQ(events, (Events{"unplug a", "change"})) << "the dead node is no new device";
    // The list follows the device and not the listing: the lingering entry is still there, yet "a"
    // must not be offered again.
    EXPECT_TRUE(controller.devices().empty());

    // A device really plugged in at that path is one.
    events.clear();
    // The bus now names "a" itself, so the lingering entry is left out and the listing has the
    // path once. This time the rescan has to report an arrival, with no unplug before it.
    bus.plugSilent(controllerInfo("a"));
    ASSERT_TRUE(waitFor([&] { return !events.empty() && events.back() == "change"; }));
    EXPECT_EQ(events, (Events{"arrival a", "change"}));
}

} // namespace
} // namespace qxt
