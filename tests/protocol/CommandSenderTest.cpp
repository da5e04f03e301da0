/*
 * Runs CommandSender against a simulated controller and checks the exact reports, pauses, progress
 * and outcomes of its reads and writes. SenderRig supplies the channel, a recording of the calls
 * made on it, and the wire log of the simulated device, while FastPacer records the pauses asked
 * for. A successful write goes through a fixed order: command, pause, acknowledgement, then data
 * reports with a pause and a progress step for each. The later tests break that path with no
 * channel, a silent controller or an unplugged one, and check how far it got. Each scenario builds
 * its own rig, so logs and counts start empty.
 */
#include "protocol/CommandSender.h"

#include "SenderRig.h"
#include "support/FastPacer.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace std::chrono_literals;

namespace qxt {
namespace {

using test::Bytes;
using test::padded;
using test::RecordingChannel;
using test::RecordingProgress;
using test::SenderRig;
using test::waitFor;

// ImageBuffer: 64 KiB whose index is the device address, every byte telling
// its index apart from its neighbours.
std::vector<std::uint8_t> patternedBuffer()
{
    std::vector<std::uint8_t> buffer(0x10000);
    // Since 7 is odd, the values repeat only after 256 bytes: any two indices less than 256 apart
    // hold different values, which exposes a report taken from a slightly wrong place.
    for (std::size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return buffer;
}

// The range is half open and has to lie within the buffer, as nothing here checks it.
Bytes slice(const std::vector<std::uint8_t>& buffer, std::size_t first, std::size_t count)
{
    return {buffer.begin() + static_cast<long>(first),
            buffer.begin() + static_cast<long>(first + count)};
}

// Takes a full 32 bytes even where the image ends earlier, as the sender does for its last report.
// That makes 33 bytes with the leading one, and padded() brings them to the length of a report.
Bytes dataReportOf(const std::vector<std::uint8_t>& buffer, std::size_t first)
{
    Bytes head{0x01};
    const Bytes data = slice(buffer, first, 32);
    head.insert(head.end(), data.begin(), data.end());
    return padded(head);
}

TEST(CommandSender, WriteDataSendsCommandThenAckThenOneDataReportPer32Bytes)
{
    struct Case
    {
        std::uint32_t address;
        std::uint32_t length;
        Bytes command;
        std::size_t dataReports;
    };
    // The last four command bytes are address and length, high byte first: 256 is 01 00 and 4096
    // is 10 00. The number of data reports is the length divided by 32, rounded up, so 33 bytes
    // take 2 reports, 100 take 4 and 0 take none.
    const Case cases[] = {
        {256, 0, {0x01, 0x33, 0xCC, 0x55, 0x02, 0x01, 0x00, 0x00, 0x00}, 0},
        {0, 32, {0x01, 0x33, 0xCC, 0x55, 0x02, 0x00, 0x00, 0x00, 0x20}, 1},
        {256, 33, {0x01, 0x33, 0xCC, 0x55, 0x02, 0x01, 0x00, 0x00, 0x21}, 2},
        {256, 64, {0x01, 0x33, 0xCC, 0x55, 0x02, 0x01, 0x00, 0x00, 0x40}, 2},
        {256, 100, {0x01, 0x33, 0xCC, 0x55, 0x02, 0x01, 0x00, 0x00, 0x64}, 4},
        {256, 4096, {0x01, 0x33, 0xCC, 0x55, 0x02, 0x01, 0x00, 0x10, 0x00}, 128},
    };
    const std::vector<std::uint8_t> buffer = patternedBuffer();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.address << "+" << c.length);
        SenderRig rig;
        test::FastPacer pacer;
        CommandSender sender(pacer, rig.source());
        RecordingProgress progress;
        Report ack{};

        ASSERT_EQ(sender.WriteData(c.address, c.length, buffer, ack, &progress), SendOutcome::Done);

        const std::vector<Bytes> sent = rig.toDevice();
        // An ASSERT, because the checks below index into the list and would read past its end if
        // reports were missing.
        ASSERT_EQ(sent.size(), 1 + c.dataReports);
        EXPECT_EQ(sent[0], padded(c.command));
        for (std::size_t n = 0; n < c.dataReports; ++n)
            EXPECT_EQ(sent[1 + n], dataReportOf(buffer, c.address + 32 * n)) << "data report " << n;

        // One synchronous read, the acknowledgement, before any data report.
        ASSERT_GE(rig.recording.calls.size(), 2u);
        // Call 0 is the write of the command, so the read at 1 comes ahead of all data. The count
        // below then rules out further reads between data reports.
        EXPECT_EQ(rig.recording.calls[1].kind, RecordingChannel::Kind::Read);
        EXPECT_EQ(rig.recording.count(RecordingChannel::Kind::Read), 1u);
        const std::vector<Bytes> replies = rig.fromDevice();
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(Bytes(ack.begin(), ack.end()), replies[0]);

        // Progress moves in whole reports: a length of 33 gives "range 0..33", "32", "64", so the
        // last position can lie beyond the range.
        std::vector<std::string> expectedProgress{"range 0.." + std::to_string(c.length)};
        for (std::size_t n = 1; n <= c.dataReports; ++n)
            expectedProgress.push_back(std::to_string(32 * n));
        EXPECT_EQ(progress.events, expectedProgress);

        // The 50 ms come between command and acknowledgement, and resize() appends 20 ms for each
        // data report, the last included: 33 bytes give 50, 20, 20.
        std::vector<std::chrono::milliseconds> pauses{50ms};
        pauses.resize(1 + c.dataReports, 20ms);
        EXPECT_EQ(pacer.pauses, pauses);

        // Compares whole reports, not just the requested length: for 33 bytes at 256 the device
        // holds 64 bytes of the buffer.
        EXPECT_EQ(rig.simulated->memory(static_cast<std::uint16_t>(c.address), 32 * c.dataReports),
                  slice(buffer, c.address, 32 * c.dataReports));
        EXPECT_TRUE(rig.simulated->violations().empty());
    }
}

TEST(CommandSender, LastDataReportCarriesWhatTheBufferHoldsPastTheImage)
{
    // A 33-byte file at 256 over the remains of a longer one flashed before:
    // the second data report carries indices 288-319, only 288 from the file.
    std::vector<std::uint8_t> buffer(0x10000, 0);
    std::fill(buffer.begin() + 256, buffer.begin() + 256 + 4096, 0xEE);
    // The file's bytes run from 0x40 at index 256 to 0x60 at index 288, the one byte that falls
    // into the second report.
    for (std::size_t i = 0; i < 33; ++i)
        buffer[256 + i] = static_cast<std::uint8_t>(0x40 + i);

    SenderRig rig;
    test::FastPacer pacer;
    CommandSender sender(pacer, rig.source());
    Report ack{};
    ASSERT_EQ(sender.WriteData(256, 33, buffer, ack, nullptr), SendOutcome::Done);

    const std::vector<Bytes> sent = rig.toDevice();
    ASSERT_EQ(sent.size(), 3u);
    // One byte of the file, then 31 left over from the longer image. The sender does not blank the
    // rest of a report, so a caller who wants other bytes there must put them into the buffer
    // beforehand.
    Bytes second{0x01, 0x60};
    second.insert(second.end(), 31, 0xEE);
    EXPECT_EQ(sent[2], padded(second));
    EXPECT_EQ(rig.simulated->memory(256, 64), slice(buffer, 256, 64));
}

TEST(CommandSender, ReadData2ReadsAndReturnsTheIdentityReply)
{
    SenderRig rig;
    rig.simulated->setIdentity({0x1234, 0x5678, 0x9ABC});
    test::FastPacer pacer;
    CommandSender sender(pacer, rig.source());
    Report input{};

    ASSERT_EQ(sender.ReadData2(IdentityAddress, 32, input), SendOutcome::Done);

    // A read differs from a write in the fifth byte, 03 instead of 02; address and length follow
    // in the same layout, with 32 as 00 20.
    EXPECT_EQ(rig.toDevice(),
              std::vector<Bytes>{padded({0x01, 0x33, 0xCC, 0x55, 0x03, 0x18, 0x00, 0x00, 0x20})});
    const std::vector<Bytes> replies = rig.fromDevice();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(Bytes(input.begin(), input.end()), replies[0]);
    // The first three values are those set above, while the 0x90 comes from the simulated
    // controller's own reply.
    EXPECT_EQ(decodeIdentityBlock(inputData(input)),
              (DeviceIdentity{0x1234, 0x5678, 0x9ABC, 0x90}));
    // Every input report goes to the data handler as well.
    EXPECT_TRUE(waitFor([&] { return rig.handled.size() == 1; }));
    EXPECT_EQ(rig.handled, replies);
}

TEST(CommandSender, ReadDataLeavesTheRepliesToTheDataHandler)
{
    SenderRig rig;
    test::FastPacer pacer;
    CommandSender sender(pacer, rig.source());

    ASSERT_EQ(sender.ReadData(512, 64), SendOutcome::Done);

    EXPECT_EQ(rig.toDevice(),
              std::vector<Bytes>{padded({0x01, 0x33, 0xCC, 0x55, 0x03, 0x02, 0x00, 0x00, 0x40})});
    // Unlike ReadData2(), this call does no read of its own and returns after a 5 ms pause,
    // possibly before the replies are in. The test therefore waits for both of them, 64 bytes at
    // 32 each, before comparing.
    EXPECT_EQ(rig.recording.count(RecordingChannel::Kind::Read), 0u);
    EXPECT_EQ(pacer.pauses, std::vector<std::chrono::milliseconds>{5ms});
    ASSERT_TRUE(waitFor([&] { return rig.handled.size() == 2; }));
    EXPECT_EQ(rig.handled, rig.fromDevice());
}

TEST(CommandSender, NothingIsSentWithoutAController)
{
    SenderRig rig; // plugged in and checked out, but not the current device
    test::FastPacer pacer;
    // The source is asked for the channel and answers null, which is how the sender learns that
    // there is no current device.
    CommandSender sender(pacer, [] { return static_cast<ReportChannel*>(nullptr); });
    RecordingProgress progress;
    const std::vector<std::uint8_t> buffer = patternedBuffer();
    Report input{};

    EXPECT_EQ(sender.ReadData(512, 32), SendOutcome::NoDevice);
    EXPECT_EQ(sender.ReadData2(IdentityAddress, 32, input), SendOutcome::NoDevice);
    EXPECT_EQ(sender.WriteData(0, 32, buffer, input, &progress), SendOutcome::NoDevice);

    // The device is refused before anything else happens: no report in either direction, no pause,
    // and not even the progress range is announced.
    EXPECT_TRUE(rig.simulated->wireLog().empty());
    EXPECT_TRUE(pacer.pauses.empty());
    EXPECT_TRUE(progress.events.empty());
}

TEST(CommandSender, SilentControllerTimesOutAndNothingFollows)
{
    // Waits for the real limits of 2 s and 5 s.
    SenderRig rig(false);
    test::FastPacer pacer;
    CommandSender sender(pacer, rig.source());
    RecordingProgress progress;
    const std::vector<std::uint8_t> buffer = patternedBuffer();
    Report input{};

    EXPECT_EQ(sender.ReadData2(IdentityAddress, 32, input), SendOutcome::TimedOut);
    EXPECT_EQ(rig.toDevice().size(), 1u);

    EXPECT_EQ(sender.WriteData(256, 64, buffer, input, &progress), SendOutcome::TimedOut);
    const std::vector<Bytes> sent = rig.toDevice();
    // The log still holds the read command from above, so two reports mean that the write added
    // its command and nothing more.
    ASSERT_EQ(sent.size(), 2u) << "no data report without an acknowledgement";
    EXPECT_EQ(sent[1], padded({0x01, 0x33, 0xCC, 0x55, 0x02, 0x01, 0x00, 0x00, 0x40}));
    // The range is announced only after the acknowledgement, so a write that times out waiting for
    // it leaves the progress untouched.
    EXPECT_TRUE(progress.events.empty());
}

TEST(CommandSender, UnplugDuringAWriteStopsItAtOnce)
{
    struct Case
    {
        const char* name;
        // Counts all reports the device has received, the command being the first: 1 means before
        // any data, 2 means after the first data report.
        std::optional<std::size_t> unplugAfter; // the device leaves after this report
        // 0 stands for not pulling it here, as the first position reported is 32.
        int pullAtPosition;                     // or is pulled out from the progress sink
        // The two counts differ only where a write fails: in the last case the command and two
        // data reports arrive, and the fourth attempt finds the device gone. In the other cases
        // the sender stops without trying again.
        std::size_t onWire;
        std::size_t writeAttempts;
        std::vector<std::string> progress;
    };
    const Case cases[] = {
        {"device leaves after the command", 1, 0, 1, 1, {}},
        {"device leaves after the first data report", 2, 0, 2, 2, {"range 0..128", "32"}},
        // Before the controller has seen the notice: the write itself fails.
        {"pulled out after the second data report",
         std::nullopt,
         64,
         3,
         4,
         {"range 0..128", "32", "64"}},
    };
    const std::vector<std::uint8_t> buffer = patternedBuffer();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SenderRig rig;
        test::FastPacer pacer;
        CommandSender sender(pacer, rig.source());
        RecordingProgress progress;
        // Runs inside WriteData(), after a data report has gone out and before the next one, which
        // places the unplugging at an exact point of the write.
        progress.onPosition = [&](int position) {
            if (position == c.pullAtPosition)
                rig.bus.unplug("ctl");
        };
        if (c.unplugAfter)
            rig.simulated->setMisbehaviour({.unplugAfter = c.unplugAfter});
        Report ack{};

        // However the device leaves, the outcome has to be DeviceGone and not TimedOut, even when
        // it goes while the acknowledgement is still awaited.
        EXPECT_EQ(sender.WriteData(256, 128, buffer, ack, &progress), SendOutcome::DeviceGone);

        EXPECT_EQ(rig.toDevice().size(), c.onWire);
        EXPECT_EQ(rig.recording.count(RecordingChannel::Kind::Write), c.writeAttempts);
        EXPECT_EQ(progress.events, c.progress);
    }
}

} // namespace
} // namespace qxt
