/*
 * Exercises a simulated HID bus the way a host would: a test plugs a device, opens handles on it
 * by path, writes commands and reads what comes back. Results are checked in three places: the
 * handles, the device's record of the wire, and a count of the bus's change notices. The notices
 * are delivered by the Qt event loop, so a test that counts them first runs processEvents. Delays
 * are real time, so the checks on them are mostly lower bounds, or limits far from the expected
 * value. The final test needs no bus and checks the parser that turns a wire record's text back
 * into records.
 */
#include "simulator/SimulatedBus.h"

#include "WireBytes.h"
#include "support/EventWait.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace qxt::sim {
namespace {

using test::Bytes;
using test::dataOf;
using test::dataReport;
using test::readCommand;
using test::writeCommand;

// The tests' one patience limit, in the milliseconds the handle's read takes.
constexpr int kWaitMs = static_cast<int>(qxt::test::kPatience.count());

// The port is left out of the list, so the bus numbers it, and with the default empty path the bus
// makes up a path too. Tests that open the device by name pass one, such as "pad".
HidDeviceInfo controllerInfo(std::string path = {})
{
    return {std::move(path), 0x054C, 0x0AB1, 0, QStringLiteral("Simulated controller")};
}

// Drops the reason for a failure. Tests that check the errno text call the handle's own write
// instead.
bool write(HidHandle& handle, const Bytes& report)
{
    return handle.write(report.data(), report.size()).written;
}

// The next report on the handle, or an empty vector with the status.
struct Read
{
    HidReadStatus status;
    // Cut to the size the handle reported; empty for any status other than Report.
    Bytes report;
    // The handle's own reason, for instance the text of ENODEV after an unplug.
    QString error;
};
// The buffer starts as 64 bytes of 0xEE rather than zeros, so a handle that claims more bytes than
// it filled in shows up when the report is compared. A 49-byte report comes back as a vector of
// exactly 49. A timeout of 0 asks for what is due now without waiting.
Read readFrom(HidHandle& handle, int timeoutMs = kWaitMs)
{
    Bytes buffer(64, 0xEE);
    const auto result = handle.read(buffer.data(), buffer.size(), timeoutMs);
    buffer.resize(result.status == HidReadStatus::Report ? result.size : 0);
    return {result.status, buffer, result.error};
}

// Errors are compared as whole strings, so this has to build the text just as the handle is
// expected to: strerror in the local encoding.
QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// googletest builds a new fixture for each test, so every test starts with an empty bus and a
// count of 0, and paths such as "pad" can be reused between tests.
class SimulatedBusTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The tests see the count move while they run processEvents on their own thread, so a
        // plain int is enough.
        bus.setChangeNotice([this] { ++notices; });
    }

    // ASSERT needs a function returning void, so a failed open is recorded with EXPECT, together
    // with the bus's reason, and the null handle is still returned.
    std::unique_ptr<HidHandle> open(const std::string& path)
    {
        QString error;
        auto handle = bus.open(path, &error);
        EXPECT_TRUE(handle) << error.toStdString();
        return handle;
    }

    SimulatedBus bus;
    int notices = 0;
};

TEST_F(SimulatedBusTest, PlugAndUnplugNoticesArriveThroughTheEventLoop)
{
    const auto controller = bus.plug(controllerInfo());
    // A silent device is announced like a controller: the two plugs make up the 2 notices counted
    // below.
    const auto keyboard = bus.plugSilent({"kbd", 0x046D, 0xC31C, 1, QStringLiteral("Keyboard")});
    EXPECT_EQ(notices, 0) << "never from inside the call";
    QCoreApplication::processEvents();
    EXPECT_EQ(notices, 2);

    // Devices are listed in the order they were plugged, which is what the fixed indexes below
    // rely on.
    const auto listed = bus.enumerate();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0], controller->info());
    EXPECT_FALSE(listed[0].path.empty()) << "an empty path gets one";
    EXPECT_EQ(listed[1].path, "kbd");
    EXPECT_EQ(listed[1].vendorId, 0x046D);
    EXPECT_EQ(listed[0].port, "sim-1") << "each plug gets a port of its own";
    EXPECT_EQ(listed[1].port, "sim-2");

    EXPECT_TRUE(bus.unplug(controller->info().path));
    // The path is unknown by now, so this call returns false and must not queue a notice. That is
    // why the count goes from 2 to 3 and not to 4.
    EXPECT_FALSE(bus.unplug(controller->info().path));
    EXPECT_EQ(notices, 2);
    QCoreApplication::processEvents();
    EXPECT_EQ(notices, 3);
    ASSERT_EQ(bus.enumerate().size(), 1u);
    EXPECT_EQ(bus.enumerate()[0].path, "kbd");

    HidDeviceInfo sameSocket = controllerInfo();
    sameSocket.port = "1-2.3";
    bus.plug(sameSocket);
    // The port is already taken by the device plugged just before. It is still kept as given,
    // since the bus makes up a port only when there is none.
    bus.plug(sameSocket);
    EXPECT_EQ(bus.enumerate().back().port, "1-2.3") << "a port given is kept";
}

TEST_F(SimulatedBusTest, EveryOpenHandleGetsItsOwnCopyOfLaterReports)
{
    const auto device = bus.plug(controllerInfo("pad"));
    device->setIdentity({0x054C, 0x0AB1, 0x1203});
    auto early = open("pad");
    ASSERT_TRUE(write(*early, readCommand(0x1800, 32)));
    auto late = open("pad"); // opened after that reply was sent

    // Both handles are open for this one, so its reply is copied to each. Early now has two
    // replies to read and late has one, although it was late that asked.
    ASSERT_TRUE(write(*late, readCommand(0x1800, 32)));
    const Read first = readFrom(*early);
    const Read second = readFrom(*early);
    const Read onLate = readFrom(*late);
    ASSERT_EQ(first.status, HidReadStatus::Report);
    EXPECT_EQ(first.report.size(), 49u);
    // Byte 0 is the report ID. The six after it are the identity's three values, high byte first:
    // 0x054C arrives as 05 4C.
    EXPECT_EQ(Bytes(first.report.begin() + 1, first.report.begin() + 7),
              (Bytes{0x05, 0x4C, 0x0A, 0xB1, 0x12, 0x03}));
    EXPECT_EQ(second.report, first.report);
    EXPECT_EQ(onLate.report, first.report);
    // A zero timeout is enough here: a copy of the first reply would have been queued ahead of the
    // one just read.
    EXPECT_EQ(readFrom(*late, 0).status, HidReadStatus::TimedOut) << "nothing from before it";
    EXPECT_EQ(readFrom(*early, 0).status, HidReadStatus::TimedOut);
}

TEST_F(SimulatedBusTest, RepliesAreHandedOutOnlyWhenDue)
{
    const auto device = bus.plug(controllerInfo("pad"));
    // The first value is the delay before a command's first reply, the second the gap between its
    // further replies.
    device->setReplyTiming({300ms, 1ms});
    auto handle = open("pad");
    const auto sent = std::chrono::steady_clock::now();
    // A reply carries 32 bytes, so reading 64 makes two of them.
    write(*handle, readCommand(0, 64));
    EXPECT_EQ(readFrom(*handle, 0).status, HidReadStatus::TimedOut);
    EXPECT_TRUE(device->wireLog(WireDirection::FromDevice).empty()) << "the log shows no future";

    // A handle opened while the reply is on its way still gets it.
    auto latecomer = open("pad");
    EXPECT_EQ(readFrom(*latecomer).status, HidReadStatus::Report);
    // Measured from before the write, so it can't come out shorter than the reply's own delay.
    EXPECT_GE(std::chrono::steady_clock::now() - sent, 300ms);
    EXPECT_EQ(readFrom(*handle).status, HidReadStatus::Report);
    EXPECT_EQ(readFrom(*handle).status, HidReadStatus::Report);
    // The log counts reports on the wire, not copies: three reads on two handles, but two records.
    EXPECT_EQ(device->wireLog(WireDirection::FromDevice).size(), 2u);
}

TEST_F(SimulatedBusTest, AWorkerThreadReadsWhileTheUiThreadWrites)
{
    const auto device = bus.plug(controllerInfo("pad"));
    device->setReplyTiming({1ms, 1ms});
    // 2048 bytes make 64 replies, which is as many unread reports as a handle keeps, so a reader
    // thread that starts late loses none. The i / 256 term is needed because i * 7 alone repeats
    // every 256 bytes: byte 0 is 0 and byte 256 is 1, so a chunk from the wrong place is noticed.
    std::vector<std::uint8_t> image(64 * 32);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    device->setMemory(0x0100, image);

    auto readerHandle = open("pad");
    auto writerHandle = open("pad");
    Bytes received;
    // Uses a handle of its own, apart from the writer's. Any status but Report ends the loop, so a
    // lost reply shows as too few bytes after the join and not as a hang.
    std::thread reader([&] {
        while (received.size() < image.size()) {
            const Read next = readFrom(*readerHandle);
            if (next.status != HidReadStatus::Report)
                return;
            const Bytes chunk = dataOf(next.report);
            received.insert(received.end(), chunk.begin(), chunk.end());
        }
    });
    ASSERT_TRUE(
        write(*writerHandle, readCommand(0x0100, static_cast<std::uint16_t>(image.size()))));
    // The vector has no lock. Joining first is what makes it fine to look at it here.
    reader.join();
    EXPECT_EQ(received, image);
}

TEST_F(SimulatedBusTest, AfterUnplugReadIsGoneAndWriteFails)
{
    const auto device = bus.plug(controllerInfo("pad"));
    device->setReplyTiming({0ms, 0ms});
    auto idle = open("pad");
    auto blocked = open("pad");
    write(*idle, readCommand(0, 32)); // a reply still queued must not survive the unplug

    // Starts as a status the test doesn't expect, so a reader that never stored its result would
    // fail the checks below.
    Read result{HidReadStatus::Report, {}, {}};
    // The command written on the other handle is answered on this one too. That reply is taken out
    // first, or the long read below would return at once with it and never wait.
    readFrom(*blocked);
    // A limit far beyond the test's run: the reader must be woken by the
    // unplug, not find it once its time is up.
    constexpr auto limit = 120s;
    // Starts at the limit, so it fails the comparison below unless the reader sets it. The cast
    // drops fractions: a return after 20 ms counts as 0 seconds.
    auto returnedAfter = limit;
    std::thread reader([&] {
        const auto start = std::chrono::steady_clock::now();
        result = readFrom(*blocked, static_cast<int>(std::chrono::milliseconds(limit).count()));
        returnedAfter = std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::steady_clock::now() - start);
    });
    // Gives the reader time to get into its read. Should it be slower than that, its read starts
    // on an unplugged device and still has to end as Gone.
    std::this_thread::sleep_for(20ms);
    bus.unplug("pad");
    reader.join();

    // With hidraw's reason, as the real handle gives it.
    EXPECT_EQ(result.status, HidReadStatus::Gone);
    EXPECT_EQ(result.error, errnoText(ENODEV));
    EXPECT_LT(returnedAfter, limit) << "a waiting reader wakes up at the unplug";
    // This handle still had its reply unread. Gone has to win over the queued report.
    const Read idleRead = readFrom(*idle, 0);
    EXPECT_EQ(idleRead.status, HidReadStatus::Gone);
    EXPECT_EQ(idleRead.error, errnoText(ENODEV));
    const Bytes command = readCommand(0, 32);
    const HidWriteResult written = idle->write(command.data(), command.size());
    EXPECT_FALSE(written.written);
    EXPECT_EQ(written.error, errnoText(ENODEV));
    // The test's own pointer keeps the device object usable after the unplug, so its state and log
    // can still be asked for.
    EXPECT_FALSE(device->isPlugged());
    // A caller that doesn't want the reason may pass a null error pointer.
    EXPECT_EQ(bus.open("pad", nullptr), nullptr);
}

TEST_F(SimulatedBusTest, OpenCanFailLikeAMissingPermission)
{
    const auto device = bus.plug(controllerInfo("pad"));
    device->setOpenFailure(QStringLiteral("Permission denied"));
    QString error;
    EXPECT_EQ(bus.open("pad", &error), nullptr);
    EXPECT_EQ(error, QStringLiteral("Permission denied"));

    // No device has this path. The wording of the reason is left open; there just has to be one.
    EXPECT_EQ(bus.open("nothing here", &error), nullptr);
    EXPECT_FALSE(error.isEmpty());

    // An empty text lifts the failure. The device stayed plugged meanwhile, so it opens without a
    // new plug.
    device->setOpenFailure({});
    EXPECT_NE(bus.open("pad", &error), nullptr);
}

TEST_F(SimulatedBusTest, ADeviceUnplugsItselfOnRequestAndTheBusSaysSo)
{
    const auto device = bus.plug(controllerInfo("pad"));
    // Takes in the notice of the plug, so that a later rise of the count can come only from the
    // device's own unplug.
    QCoreApplication::processEvents();
    ASSERT_EQ(notices, 1);
    // Counts the reports the device takes from the host: the write command below is the first and
    // the data report the second, after which it is gone.
    device->setMisbehaviour({.unplugAfter = 2});
    auto handle = open("pad");

    EXPECT_TRUE(write(*handle, writeCommand(0x0100, 64)));
    // The answer to the write command. It has to be read before the second report, because the
    // unplug discards what is still queued.
    EXPECT_EQ(readFrom(*handle).status, HidReadStatus::Report);
    EXPECT_TRUE(write(*handle, dataReport(0x10))) << "the report itself went";
    EXPECT_EQ(readFrom(*handle, 0).status, HidReadStatus::Gone);
    EXPECT_FALSE(write(*handle, dataReport(0x30)));
    // The report that triggered the unplug was stored before the device went. The command
    // announced 64 bytes, and the 32 that arrived are in memory without waiting for the rest.
    EXPECT_EQ(device->memory(0x0100, 32), dataOf(dataReport(0x10)));

    // An unplug from the device's side follows the same rule as one from the test: no notice until
    // the event loop runs.
    EXPECT_EQ(notices, 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(notices, 2);
    EXPECT_TRUE(bus.enumerate().empty());
}

// hidraw's own checks come before the device: a report it stops fails with
// its errno and never reaches the wire.
TEST_F(SimulatedBusTest, AWriteFailsAsHidrawFailsIt)
{
    struct Case
    {
        const char* name;
        // In bytes, with the report ID counted.
        std::size_t size;
        bool unplugged;
        QString error; // empty: the report goes
    };
    // The sizes sit on both edges of the allowed range, so a limit that is off by one fails a
    // case. One byte while unplugged separates the two checks: the size alone would give EINVAL,
    // and ENODEV shows that the device was looked for first.
    const Case cases[] = {
        {"nothing", 0, false, errnoText(EINVAL)},
        {"the report ID alone", 1, false, errnoText(EINVAL)},
        {"the shortest report", SimulatedDevice::MinWriteSize, false, {}},
        {"the longest report", SimulatedDevice::MaxWriteSize, false, {}},
        {"one byte too many", SimulatedDevice::MaxWriteSize + 1, false, errnoText(EINVAL)},
        // The device is looked for before the size.
        {"the report ID alone, unplugged", 1, true, errnoText(ENODEV)},
        {"a fine report, unplugged", 49, true, errnoText(ENODEV)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Plugged anew for each case: some cases unplug it, and the record must start empty for
        // the count below.
        const auto device = bus.plugSilent({"other", 0x1234, 0x0001, 0, {}});
        auto handle = open("other");
        if (c.unplugged)
            bus.unplug("other");
        const Bytes report(c.size, 0x01);
        const HidWriteResult result = handle->write(report.data(), report.size());
        EXPECT_EQ(result.written, c.error.isEmpty());
        EXPECT_EQ(result.error, c.error);
        // The return value alone wouldn't show that a refused report was kept from the device; the
        // record does.
        EXPECT_EQ(device->wireLog().size(), c.error.isEmpty() ? 1u : 0u);
        // In the cases that have unplugged it already, this just returns false.
        bus.unplug("other");
    }
}

// A busy endpoint holds each write call, for every report or from the K-th
// call on; the report reaches the device as the call ends. An unplug
// meanwhile fails the call with hidraw's reason, and the report never
// reaches the wire.
TEST_F(SimulatedBusTest, ASlowEndpointHoldsWriteCallsFromTheKthOn)
{
    using Clock = std::chrono::steady_clock;
    constexpr auto kDelay = 250ms;
    // From 1 all four calls are held. From 3 calls 1 and 2 must stay quick and calls 3 and 4 are
    // held, which shows that calls are counted from 1.
    for (const std::size_t from : {std::size_t{1}, std::size_t{3}}) {
        SCOPED_TRACE(testing::Message() << "slow from call " << from);
        const auto device = bus.plugSilent({"slow", 0x1234, 0x0001, 0, {}});
        device->setMisbehaviour({.slowWrite = kDelay, .slowWritesFrom = from});
        auto handle = open("slow");
        for (std::size_t call = 1; call <= 4; ++call) {
            const Clock::time_point start = Clock::now();
            ASSERT_TRUE(write(*handle, dataReport(static_cast<std::uint16_t>(call))));
            const Clock::duration took = Clock::now() - start;
            const std::vector<WireRecord> wire = device->wireLog();
            ASSERT_EQ(wire.size(), call);
            // The record counts whole microseconds.
            const auto arrived = device->wireLogStart() + wire.back().time + 1us;
            if (call >= from) {
                EXPECT_GE(took, kDelay) << "call " << call;
                // The call's length alone would also fit a report that arrived at once and then
                // waited. Comparing the arrival with the start rules that out.
                EXPECT_GE(arrived - start, kDelay) << "call " << call << ": arrived at its end";
            } else {
                EXPECT_LT(took, kDelay) << "call " << call;
            }
        }
        bus.unplug("slow");
    }

    // Held far beyond the tests' patience: the unplug ends the call.
    const auto device = bus.plugSilent({"slow", 0x1234, 0x0001, 0, {}});
    // With no starting call given, the first write is already held.
    device->setMisbehaviour({.slowWrite = 2 * qxt::test::kPatience});
    auto handle = open("slow");
    // The write blocks this thread, so the unplug has to come from another one. The sleep lets the
    // write begin before it.
    std::thread unplugger([&] {
        std::this_thread::sleep_for(50ms);
        bus.unplug("slow");
    });
    const Clock::time_point start = Clock::now();
    const Bytes report = dataReport(0x10);
    const HidWriteResult result = handle->write(report.data(), report.size());
    const Clock::duration took = Clock::now() - start;
    unplugger.join();
    EXPECT_FALSE(result.written);
    EXPECT_EQ(result.error, errnoText(ENODEV));
    EXPECT_LT(took, qxt::test::kPatience) << "the call ends at the unplug";
    EXPECT_TRUE(device->wireLog().empty());
}

TEST_F(SimulatedBusTest, SilentDevicesTakeReportsAndNeverAnswer)
{
    const auto other = bus.plugSilent({"other", 0x1234, 0x0001, 0, {}});
    auto handle = open("other");
    // The same command a controller answers with its identity, so the silence below comes from the
    // kind of device and not from the command.
    EXPECT_TRUE(write(*handle, readCommand(0x1800, 32)));
    EXPECT_EQ(readFrom(*handle, 50).status, HidReadStatus::TimedOut);
    EXPECT_EQ(other->wireLog().size(), 1u);
    // A silent device doesn't judge what it is sent either: the report is recorded, and no
    // violation is noted.
    EXPECT_TRUE(other->violations().empty());
}

TEST_F(SimulatedBusTest, ExtraInputReportsReachEveryHandleInOrder)
{
    const auto device = bus.plug(controllerInfo("pad"));
    auto first = open("pad");
    auto second = open("pad");
    write(*first, readCommand(0, 32));
    // Shorter than the 49 bytes of a reply, and it has to come out at its own length, not padded.
    const Bytes shortReport{0x01, 0xAB, 0xCD};
    // Sent without waiting for the reply, so it has to take its place behind it on both handles.
    device->sendInputReport(shortReport);

    for (HidHandle* handle : {first.get(), second.get()}) {
        EXPECT_EQ(readFrom(*handle).report.size(), 49u) << "the reply first";
        const Read extra = readFrom(*handle);
        EXPECT_EQ(extra.status, HidReadStatus::Report);
        EXPECT_EQ(extra.report, shortReport);
    }
}

// Input report number n, in its first two data bytes.
Bytes numbered(std::size_t n)
{
    Bytes report(49, 0);
    report[0] = 0x01;
    // High byte first, so numbers above 255 stay distinct: 200 is stored as 00 C8 and 300 would be
    // 01 2C.
    report[1] = static_cast<std::uint8_t>(n >> 8);
    report[2] = static_cast<std::uint8_t>(n);
    return report;
}
// Reverses numbered(). A report too short to hold a number gives SIZE_MAX, which matches no number
// a test sends, so it fails the comparison instead of passing as report 0.
std::size_t numberOf(const Bytes& report)
{
    return report.size() < 3 ? SIZE_MAX : std::size_t(report[1]) << 8 | report[2];
}

// `chunks` reports' worth of memory, each 32-byte chunk filled with its own
// number, so that a reply tells which chunk it carries.
std::vector<std::uint8_t> numberedChunks(std::size_t chunks)
{
    // Byte 95 gets 95 / 32 = 2, as the last byte of chunk 2. The numbers are distinct for up to
    // 256 chunks.
    std::vector<std::uint8_t> image(chunks * 32);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i / 32);
    return image;
}

// Until every report sent so far is on the wire, which is when it arrives.
bool allSent(const SimulatedDevice& device, std::size_t count)
{
    // Counts all records from the device since its log began, replies included, so `count` is a
    // total and not the number sent since the last call. Reports a full handle dropped count as
    // well, as they did cross the wire. The device must keep a wire record for this to work.
    return qxt::test::waitFor(
        [&] { return device.wireLog(WireDirection::FromDevice).size() >= count; }, kWaitMs);
}

TEST_F(SimulatedBusTest, AHandleKeepsAtMost64UnreadReportsAndDropsTheNewOnesBeyond)
{
    // Each step sends some reports, lets them all arrive, then reads some.
    struct Step
    {
        std::size_t send;
        // A running total for the case, not a number for this step: {64, 10}, {20, 74} reads 10
        // reports and then 64 more.
        std::size_t read;
    };
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::size_t> received; // report numbers, in order
        std::size_t dropped;
    };
    // The end is left out: range(0, 64) is 0 to 63.
    auto range = [](std::size_t from, std::size_t to) {
        std::vector<std::size_t> numbers;
        for (std::size_t n = from; n < to; ++n)
            numbers.push_back(n);
        return numbers;
    };
    auto joined = [](std::vector<std::size_t> first, const std::vector<std::size_t>& second) {
        first.insert(first.end(), second.begin(), second.end());
        return first;
    };
    // In the last case 64 reports fill the queue and 10 are read, leaving 54. Of the next 20,
    // numbered 64 to 83, the first 10 fit and the other 10 are dropped, so the handle yields 0 to
    // 73.
    const Case cases[] = {
        {"exactly a full queue", {{64, 64}}, range(0, 64), 0},
        {"one more than fits", {{65, 65}}, range(0, 64), 1},
        {"many more than fit", {{200, 200}}, range(0, 64), 136},
        {"a read makes room for as many",
         {{64, 10}, {20, 74}},
         joined(range(0, 64), range(64, 74)),
         10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto device = bus.plug(controllerInfo("pad"));
        auto handle = open("pad");
        std::vector<std::size_t> received;
        std::size_t sent = 0;
        for (const Step& step : c.steps) {
            for (std::size_t i = 0; i < step.send; ++i)
                device->sendInputReport(numbered(sent++));
            // All have to arrive before the first read. Reading sooner would make room while
            // reports still come in, and the number dropped would depend on timing.
            ASSERT_TRUE(allSent(*device, sent));
            while (received.size() < step.read) {
                // Whatever was kept is queued by now, so there is nothing to wait for. When the
                // queue runs dry the loop ends and the comparison below shows what is lacking.
                const Read next = readFrom(*handle, 0);
                if (next.status != HidReadStatus::Report)
                    break;
                received.push_back(numberOf(next.report));
            }
        }
        EXPECT_EQ(readFrom(*handle, 0).status, HidReadStatus::TimedOut) << "the dropped are gone";
        EXPECT_EQ(received, c.received);
        EXPECT_EQ(device->droppedReports(), c.dropped);
        bus.unplug("pad");
    }
}

// A reader sleeps in a read far longer than the tests' patience, and is
// woken when it should look or stop: the wake ends that read at once, or
// the next one when it comes between two reads, and never hides a report.
TEST_F(SimulatedBusTest, AWakeEndsTheReadUnderWayOrTheNext)
{
    const auto device = bus.plug(controllerInfo("pad"));
    auto handle = open("pad");
    // Longer than the wait below, so a read that simply ran out of time can't be taken for one
    // that was woken.
    const int longerThanPatience = 3 * kWaitMs;

    // Polled while the reader runs, hence atomic. The status beside it is a plain variable, read
    // after the join.
    std::atomic<bool> ended{false};
    HidReadStatus status = HidReadStatus::Report;
    std::thread reader([&] {
        status = readFrom(*handle, longerThanPatience).status;
        ended = true;
    });
    // Whether the read has started by now or not, it ends.
    handle->wakeRead();
    EXPECT_TRUE(qxt::test::waitFor([&] { return ended.load(); }, kWaitMs))
        << "a read under way ended by the wake";
    reader.join();
    EXPECT_EQ(status, HidReadStatus::TimedOut);

    // No read is under way now, so this wake has to be remembered. The report sent next arrives
    // while it is pending.
    handle->wakeRead();
    device->sendInputReport(numbered(7));
    ASSERT_TRUE(allSent(*device, 1));
    const Read first = readFrom(*handle, longerThanPatience);
    ASSERT_EQ(first.status, HidReadStatus::Report) << "a queued report comes before the wake";
    EXPECT_EQ(numberOf(first.report), 7u);
    // The wake wasn't used up by the read that returned the report. If it had been, this read
    // would last its full time.
    EXPECT_EQ(readFrom(*handle, longerThanPatience).status, HidReadStatus::TimedOut)
        << "the wake still ends the read after it, which finds nothing";
}

// Without a record the device answers as it does with one; asking for the record then
// is a fault in the test, never an empty record that proves nothing.
TEST_F(SimulatedBusTest, ADeviceWithoutAWireRecordAnswersAndRefusesToShowOne)
{
    // Set before the plug, so the device has no record from the start.
    bus.setWireLogsKept(false);
    const auto device = bus.plug(controllerInfo("pad"));
    auto handle = open("pad");
    device->sendInputReport(numbered(3));
    // Waits on the handle itself. allSent() would ask for the record, which this device refuses to
    // show.
    const Read next = readFrom(*handle);
    ASSERT_EQ(next.status, HidReadStatus::Report);
    EXPECT_EQ(numberOf(next.report), 3u);
    // This style runs the binary afresh for the child process instead of carrying on from a fork,
    // which matters in a process that may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(device->wireLog(), "keeps none");
}

TEST_F(SimulatedBusTest, RepliesArriveAtTheirTimeAndFillAHandleNobodyReads)
{
    const auto device = bus.plug(controllerInfo("pad"));
    device->setReplyTiming({0ms, 0ms});
    // 100 replies are more than the 64 a handle keeps, so a handle that isn't read has to overflow
    // by 36.
    const std::vector<std::uint8_t> image = numberedChunks(100);
    device->setMemory(0x0100, image);
    auto idle = open("pad");
    auto drained = open("pad");
    std::atomic<bool> draining{true};
    std::atomic<std::size_t> drainedCount{0};
    std::thread drainer([&] {
        while (draining) {
            // The short timeout lets the loop look at the flag again soon after the last reply, so
            // the join below doesn't take long.
            if (readFrom(*drained, 5).status == HidReadStatus::Report)
                ++drainedCount;
        }
    });

    ASSERT_TRUE(write(*idle, readCommand(0x0100, static_cast<std::uint16_t>(image.size()))));
    ASSERT_TRUE(allSent(*device, 100));
    // The link carries one report per poll, however fast the controller answers.
    const auto log = device->wireLog(WireDirection::FromDevice);
    for (std::size_t i = 1; i < log.size(); ++i)
        ASSERT_GE(log[i].time - log[i - 1].time, SimulatedDevice::PollInterval) << i;
    // A report is on the wire before the other thread has counted it, so the full count needs a
    // wait of its own.
    EXPECT_TRUE(qxt::test::waitFor([&] { return drainedCount == 100; }, kWaitMs));
    draining = false;
    drainer.join();

    // Only the handle that nobody read lost any, and it kept the oldest.
    EXPECT_EQ(device->droppedReports(), 36u);
    for (std::uint8_t chunk = 0; chunk < 64; ++chunk) {
        const Read next = readFrom(*idle, 0);
        ASSERT_EQ(next.status, HidReadStatus::Report) << int(chunk);
        EXPECT_EQ(next.report[1], chunk);
    }
    EXPECT_EQ(readFrom(*idle, 0).status, HidReadStatus::TimedOut);
    // Reports are counted as dropped when they arrive. Reading the queue empty adds none.
    EXPECT_EQ(device->droppedReports(), 36u);
}

// The replies to one command are sent one per poll; a handle opened while
// they are under way gets the rest of them, in order, and none from before.
TEST_F(SimulatedBusTest, AHandleOpenedDuringAReplyStreamGetsItsRest)
{
    const auto device = bus.plug(controllerInfo("pad"));
    device->setReplyTiming({0ms, 0ms});
    // 40 is below the 64 a handle keeps, so a gap in what the late handle gets can't be blamed on
    // a full queue.
    const std::vector<std::uint8_t> image = numberedChunks(40);
    device->setMemory(0x0100, image);
    auto early = open("pad");
    ASSERT_TRUE(write(*early, readCommand(0x0100, static_cast<std::uint16_t>(image.size()))));
    // Reading these ten proves that they were sent before the second handle is opened.
    for (std::uint8_t chunk = 0; chunk < 10; ++chunk) {
        const Read next = readFrom(*early);
        ASSERT_EQ(next.status, HidReadStatus::Report) << "waited for reply " << int(chunk);
        EXPECT_EQ(next.report[1], chunk);
    }
    auto late = open("pad");

    std::vector<std::uint8_t> onLate;
    // The first read has the full patience. After that, 50 ms without a report counts as the end
    // of the stream.
    for (Read next = readFrom(*late); next.status == HidReadStatus::Report;
         next = readFrom(*late, 50))
        onLate.push_back(next.report[1]);
    ASSERT_FALSE(onLate.empty()) << "the late handle got none of the rest";
    // Not exactly 10: replies go on being sent while the handle is opened, so it may start at,
    // say, 12. From there it must run on to 39 without a gap.
    EXPECT_GE(onLate.front(), 10) << "nothing from before it was opened";
    for (std::size_t i = 1; i < onLate.size(); ++i)
        EXPECT_EQ(onLate[i], onLate[i - 1] + 1) << "in order, none left out";
    EXPECT_EQ(onLate.back(), 39);
    EXPECT_EQ(device->droppedReports(), 0u);
}

// A reply is made as the controller sends it: from the memory of that time,
// however late it is read, and with the pace and faults of the command it
// answers, whatever is set after that command.
TEST_F(SimulatedBusTest, AReplyCarriesTheMemoryOfItsTimeAndTheFaultsOfItsCommand)
{
    // The 32 data bytes of a report, the same form in which a reply's data is compared later.
    const Bytes before = dataOf(dataReport(0x10));
    const Bytes after = dataOf(dataReport(0x50));
    struct Case
    {
        const char* name;
        // Rewrites the two chunks from 0x0100 on with `after` twice.
        std::function<void(SimulatedDevice&, HidHandle&)> rewrite;
    };
    const Case cases[] = {
        {"set by the test",
         [&](SimulatedDevice& device, HidHandle&) {
             device.setMemory(0x0100, after);
             device.setMemory(0x0120, after);
         }},
        {"written by the host",
         [](SimulatedDevice&, HidHandle& handle) {
             // Announces 64 bytes, which the two data reports then fill with 32 each.
             ASSERT_TRUE(write(handle, writeCommand(0x0100, 64)));
             ASSERT_TRUE(write(handle, dataReport(0x50)));
             ASSERT_TRUE(write(handle, dataReport(0x50)));
         }},
    };
    // Long enough to fit the sleep and the rewrite between the two replies of the command.
    constexpr auto interval = 300ms;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto device = bus.plug(controllerInfo("pad"));
        device->setMemory(0x0100, before);
        device->setMemory(0x0120, before);
        device->setReplyTiming({0ms, interval});
        // Aimed at the second reply, counted from 0, at byte 2 of the report. Byte 0 is the report
        // ID, so the flipped byte is number 1 of the data, as the expected value below has it.
        device->setMisbehaviour({.corruptReadReply = ReplyCorruption{1, 2, 0xFF}});
        auto handle = open("pad");
        ASSERT_TRUE(write(*handle, readCommand(0x0100, 64)));
        // The first reply is due at once; nothing looks at the device meanwhile.
        std::this_thread::sleep_for(20ms);
        // The fault is cleared and the pace set to zero while the second reply is still to come.
        // Neither change may touch it, as both belong to the command already taken.
        device->setMisbehaviour({});
        device->setReplyTiming({0ms, 0ms});
        c.rewrite(*device, *handle);
        ASSERT_EQ(device->wireLog(WireDirection::FromDevice).size(), 1u)
            << "the test was held up until the second reply had gone";

        EXPECT_EQ(dataOf(readFrom(*handle).report), before) << "sent before the rewrite";
        Bytes corrupted = after;
        corrupted[1] ^= 0xFF;
        EXPECT_EQ(dataOf(readFrom(*handle).report), corrupted)
            << "sent after the rewrite, with the fault armed for its command";
        const auto log = device->wireLog(WireDirection::FromDevice);
        // Not exactly two: a write command is answered as well, so the host's rewrite can add a
        // record.
        ASSERT_GE(log.size(), 2u);
        EXPECT_GE(log[1].time - log[0].time, interval) << "at its command's pace";
        bus.unplug("pad");
    }
}

// A dropped reply's time passes unused: the replies after it keep their
// slots, and the extra reports after a read come at the same pace.
TEST_F(SimulatedBusTest, ADroppedReplyLeavesItsTimeSlotEmpty)
{
    const auto device = bus.plug(controllerInfo("pad"));
    // One chunk more than the command reads, so that the extra report, which goes on from where
    // the read ended, has a number of its own: 3.
    device->setMemory(0x0100, numberedChunks(4));
    constexpr auto interval = 30ms;
    device->setReplyTiming({0ms, interval});
    // Replies are counted from 0, so this drops the one with chunk 1.
    device->setMisbehaviour({.dropReadReply = 1, .extraReportsAfterRead = 1});
    auto handle = open("pad");
    ASSERT_TRUE(write(*handle, readCommand(0x0100, 3 * 32)));
    // Three replies less the dropped one, plus the extra report.
    ASSERT_TRUE(allSent(*device, 3));

    const auto log = device->wireLog(WireDirection::FromDevice);
    ASSERT_EQ(log.size(), 3u);
    const std::uint8_t chunks[] = {0, 2, 3}; // the last one is the extra report
    for (std::size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].bytes[1], chunks[i]) << i;
        EXPECT_EQ(readFrom(*handle, 0).report, log[i].bytes) << i;
    }
    // Due times after the first reply: the dropped one at 30 ms, chunk 2 at 60 and the extra
    // report at 90. Hence a gap of two intervals and then one of a single interval. Had the later
    // replies moved up, the first gap would be 30 ms.
    EXPECT_GE(log[1].time - log[0].time, 2 * interval);
    EXPECT_GE(log[2].time - log[1].time, interval);
}

// Unasked reports take the link among the replies at their own interval, one
// report per poll; a reply waits a poll for one rather than being lost, and
// the handle gets the reports in the order the link carried them.
TEST_F(SimulatedBusTest, UnaskedReportsTakeTheLinkAmongTheReplies)
{
    constexpr std::size_t kChunks = 30;
    const auto device = bus.plug(controllerInfo("pad"));
    device->setReplyTiming({0ms, 0ms});
    device->setMemory(0x0100, numberedChunks(kChunks));
    Bytes stick(49, 0x80);
    // Replies have report ID 0x01. This one is what the loop below tells the two kinds apart by.
    stick[0] = 0x02;
    auto handle = open("pad");
    device->setUnaskedReports(4ms, stick);
    ASSERT_TRUE(write(*handle, readCommand(0x0100, kChunks * 32)));

    std::vector<Bytes> received;
    std::size_t unaskedAmongReplies = 0;
    // Advances on replies alone, so it ends at the 30th however many unasked reports come between.
    for (std::size_t replies = 0; replies < kChunks;) {
        const Read next = readFrom(*handle);
        ASSERT_EQ(next.status, HidReadStatus::Report) << "waited for reply " << replies;
        if (next.report[0] == 0x01) {
            EXPECT_EQ(next.report[1], replies) << "the replies in order, none lost";
            ++replies;
        } else if (replies > 0) {
            // Reports from before the first reply are left out, as they don't show that the two
            // kinds share the link.
            ++unaskedAmongReplies;
        }
        received.push_back(next.report);
    }
    // Stops the unasked reports. Some may have gone out after the last reply was read, so the log
    // can be longer than what was received.
    device->setUnaskedReports(0ms, {});
    EXPECT_GE(unaskedAmongReplies, 3u);
    const auto log = device->wireLog(WireDirection::FromDevice);
    ASSERT_GE(log.size(), received.size());
    // The handle was open before the first report and lost none, so entry i of the log is its
    // report i.
    for (std::size_t i = 0; i < received.size(); ++i) {
        EXPECT_EQ(log[i].bytes, received[i]) << i;
        if (i > 0) {
            EXPECT_GE(log[i].time - log[i - 1].time, SimulatedDevice::PollInterval) << i;
        }
    }
    EXPECT_EQ(device->droppedReports(), 0u);
}

TEST_F(SimulatedBusTest, WireLogRecordsBothDirectionsInOrderAndDumpsAsReplayableText)
{
    const auto device = bus.plug(controllerInfo("pad"));
    device->setIdentity({0x054C, 0x0AB1, 0x1203});
    auto handle = open("pad");
    write(*handle, writeCommand(0x0100, 32));
    // Waiting for the answer before sending the data fixes the order of the records. Without it
    // the data report could be logged first.
    readFrom(*handle);
    write(*handle, dataReport(0x20));
    write(*handle, readCommand(0x1800, 32));
    const Read identity = readFrom(*handle);

    const auto log = device->wireLog();
    // The write command and its answer, the data report, which gets no answer, then the read
    // command and its reply.
    ASSERT_EQ(log.size(), 5u);
    const WireDirection expected[] = {WireDirection::ToDevice, WireDirection::FromDevice,
                                      WireDirection::ToDevice, WireDirection::ToDevice,
                                      WireDirection::FromDevice};
    for (std::size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].direction, expected[i]) << i;
        if (i > 0) {
            EXPECT_GE(log[i].time, log[i - 1].time) << i;
        }
    }
    EXPECT_EQ(log[3].bytes, readCommand(0x1800, 32));
    EXPECT_EQ(log[4].bytes, identity.report);
    EXPECT_EQ(device->wireLog(WireDirection::ToDevice).size(), 3u);

    const QString text = device->wireLogText();
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 5);
    // A ">" for the host's side, the time in seconds with six decimals, then the bytes in hex. The
    // last four spelled out are the address 18 00 and the length 00 20, which is 32; with the 40
    // zeros after them the report has 49 bytes.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^> \\d+\\.\\d{6} 01 33 CC 55 03 18 00 00 20"
                                                  "( 00){40}$"))
                    .match(lines[3])
                    .hasMatch())
        << lines[3].toStdString();
    EXPECT_TRUE(lines[4].startsWith(QLatin1String("< "))) << lines[4].toStdString();
    // Six decimals hold whole microseconds, the record's own unit, so the text loses nothing and
    // the times compare equal as well.
    EXPECT_EQ(WireLog::parse(text), log);

    device->clearWireLog();
    EXPECT_TRUE(device->wireLog().empty());
}

TEST(WireLog, ParseRefusesWhatItCannotReplay)
{
    // Comment lines and empty lines are skipped and lower-case hex is taken. 1.000002 seconds
    // become 1000002 microseconds.
    EXPECT_EQ(WireLog::parse(QStringLiteral("# captured\n\n> 1.000002 01 ff\n")),
              (std::vector<WireRecord>{{1000002us, WireDirection::ToDevice, {0x01, 0xFF}}}));
    // One fault to a line: an unknown direction, too few decimals, half a byte, bytes that aren't
    // hex, a time that is no number, nothing after the direction, two times too large and a
    // negative one. 9223372036855 seconds are just over 2^63 - 1 microseconds. The other large
    // time fits 64 bits as seconds and overflows when turned into microseconds.
    for (const char* line :
         {"? 0.000000 01", "> 0.5 01", "> 0.000000 1", "> 0.000000 01 zz", "> x.000000 01", ">",
          "> 9223372036855.000000 01", "> 9223372036854775807.000000 01", "> -1.000000 01"}) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(WireLog::parse(QString::fromLatin1(line)));
    }
    // The last time that fits 64-bit microseconds is still taken.
    EXPECT_EQ(
        WireLog::parse(QStringLiteral("< 9223372036853.775807 02")),
        (std::vector<WireRecord>{{9223372036853775807us, WireDirection::FromDevice, {0x02}}}));
}

} // namespace
} // namespace qxt::sim
