/*
 * Tests the simulated controller by itself, with no bus, handle or thread. A report goes in
 * through receive(), which returns at once with the replies, their delays and whether the device
 * unplugs, so timing is checked as plain values and nothing has to wait. What a report means
 * depends on the ones before it: after a write command the next reports are taken as data until
 * the announced chunks are in, and only then as commands again. Memory, identity and recorded
 * violations are looked at directly to see what a report has changed.
 */
#include "simulator/SimulatedController.h"

#include "WireBytes.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace std::chrono_literals;

namespace qxt::sim {
namespace {

using test::Bytes;
using test::commandReport;
using test::dataOf;
using test::dataReport;
using test::readCommand;
using test::writeCommand;

Bytes bytesOf(const SimulatedController::Reply& reply)
{
    return {reply.report.begin(), reply.report.end()};
}

// Keeps only the bytes of the replies. Tests that check delays or the unplug flag call receive()
// themselves.
std::vector<Bytes> send(SimulatedController& controller, const Bytes& report)
{
    std::vector<Bytes> replies;
    for (const auto& reply : controller.receive(report).replies)
        replies.push_back(bytesOf(reply));
    return replies;
}

Bytes memoryAt(const SimulatedController& controller, std::uint32_t address, std::size_t length)
{
    Bytes bytes;
    // Wraps at 64 KiB as the device does: from 0xFFF0 on, the 17th byte is the one at address 0.
    // The address is 32 bits wide, so a caller may pass a sum beyond 0xFFFF.
    for (std::size_t i = 0; i < length; ++i)
        bytes.push_back(controller.memory()[(address + i) % 0x10000]);
    return bytes;
}

// Chunk n of a test image starts with the byte 16 * n + 1, so chunks differ.
std::uint8_t chunkSeed(std::size_t n)
{
    // Gives 1, 17 and 33 for the first three chunks. The values repeat after 16 chunks, more than
    // any test here uses.
    return static_cast<std::uint8_t>(16 * n + 1);
}

TEST(SimulatedController, WritesWholeChunksAndReadsThemBack)
{
    struct Case
    {
        std::uint16_t address;
        std::uint16_t length;
        std::size_t chunks;
    };
    // Lengths are rounded up to whole chunks of 32 bytes: 1 and 32 take one data report, 33 takes
    // two, and 0 takes none, which leaves no write pending.
    const Case cases[] = {
        {0x0100, 0, 0},  {0x0100, 1, 1},  {0x0100, 32, 1},
        {0x0100, 33, 2}, {0x0100, 64, 2}, {0xFFF0, 64, 2}, // the last one wraps at 64 KiB
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "address " << c.address << " length " << c.length);
        // A new controller for each case, so that memory outside the written range is still zero
        // and no violation is left from an earlier case.
        SimulatedController controller;

        const auto ack = send(controller, writeCommand(c.address, c.length));
        ASSERT_EQ(ack.size(), 1u) << "a write command is answered once, whatever its length";
        EXPECT_EQ(ack[0][0], 0x01);
        EXPECT_EQ(controller.pendingDataReports(), c.chunks);

        Bytes expected;
        for (std::size_t n = 0; n < c.chunks; ++n) {
            const Bytes data = dataReport(chunkSeed(n));
            EXPECT_TRUE(send(controller, data).empty()) << "data reports get no answer";
            const Bytes chunk = dataOf(data);
            expected.insert(expected.end(), chunk.begin(), chunk.end());
        }
        EXPECT_EQ(controller.pendingDataReports(), 0u);
        // The tail of the last chunk past the length is stored too.
        EXPECT_EQ(memoryAt(controller, c.address, expected.size()), expected);
        // The chunk right after the written range must be untouched, which would show a write that
        // ran one report too far.
        EXPECT_EQ(memoryAt(controller, c.address + expected.size(), 32), Bytes(32, 0));

        const auto replies = send(controller, readCommand(c.address, c.length));
        // A read is rounded up in the same way, so the length 0 gets no reply at all.
        ASSERT_EQ(replies.size(), c.chunks);
        Bytes readBack;
        for (const Bytes& reply : replies) {
            EXPECT_EQ(reply[0], 0x01);
            // A reply is the report ID, 32 bytes of data and 16 bytes of zeros, 49 together.
            EXPECT_EQ(Bytes(reply.begin() + 33, reply.end()), Bytes(16, 0)) << "rest is zero";
            const Bytes chunk = dataOf(reply);
            readBack.insert(readBack.end(), chunk.begin(), chunk.end());
        }
        EXPECT_EQ(readBack, expected);
        EXPECT_TRUE(controller.violations().empty());
    }
}

TEST(SimulatedController, DataThatLooksLikeACommandIsStoredWhileAWriteIsPending)
{
    SimulatedController controller;
    send(controller, writeCommand(0x0200, 32));
    // Asks for 0x40 = 64 bytes, so once it counts as a command it gets two replies. The same bytes
    // are sent twice, and only the pending write makes the difference.
    const Bytes disguised = readCommand(0x1234, 0x0040);

    EXPECT_TRUE(send(controller, disguised).empty());
    EXPECT_EQ(memoryAt(controller, 0x0200, 32), dataOf(disguised));
    // Now it is a command again.
    EXPECT_EQ(send(controller, disguised).size(), 2u);
    EXPECT_TRUE(controller.violations().empty());
}

TEST(SimulatedController, IdentityBlockIsBigEndianAtItsAddressAndFollowsAFlash)
{
    SimulatedController controller({0x1234, 0x5678, 0x9ABC});
    // Each of the three values takes two bytes, high byte first, so 0x1234 is stored as 12 34.
    EXPECT_EQ(memoryAt(controller, 0x1800, 6), (Bytes{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}));
    EXPECT_EQ(memoryAt(controller, 0x1806, 26), Bytes(26, 0));

    const auto replies = send(controller, readCommand(0x1800, 32));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(dataOf(replies[0]), memoryAt(controller, 0x1800, 32));

    // A new firmware carries its own identity block; the version read after
    // the flash must be the new one.
    send(controller, writeCommand(0x1800, 32));
    Bytes data(49, 0);
    data[0] = 0x01;
    data[1] = 0x12;
    data[2] = 0x34;
    data[3] = 0x56;
    data[4] = 0x78;
    // Bytes 5 and 6 of the report are data bytes 4 and 5, the third value of the block. 9B 01
    // replaces 9A BC there, while the first two values stay the same.
    data[5] = 0x9B;
    data[6] = 0x01;
    send(controller, data);
    // The identity is taken from what memory now holds, not from the values given to the
    // constructor.
    EXPECT_EQ(controller.identity(), (SimulatedIdentity{0x1234, 0x5678, 0x9B01}));
}

TEST(SimulatedController, RejectsMalformedReportsLoudly)
{
    // The helpers take the report by value and return the changed copy, so each row starts from a
    // well-formed report and breaks one thing.
    const auto withByte = [](Bytes report, std::size_t index, std::uint8_t value) {
        report[index] = value;
        return report;
    };
    const auto withoutReportId = [](Bytes report) {
        report.erase(report.begin());
        return report;
    };
    const auto resized = [](Bytes report, std::size_t size) {
        report.resize(size);
        return report;
    };
    struct Case
    {
        const char* name;
        Bytes report;
        bool duringWrite;
    };
    // The rows marked true are sent while a write waits for its data. Size and report ID are
    // checked there too, although the content is free to be anything.
    const Case cases[] = {
        {"48 bytes", resized(readCommand(0, 32), 48), false},
        {"50 bytes", resized(readCommand(0, 32), 50), false},
        {"report ID missing (hidraw shift)", withoutReportId(readCommand(0, 32)), false},
        {"report ID 0", withByte(readCommand(0, 32), 0, 0x00), false},
        {"report ID 2", withByte(readCommand(0, 32), 0, 0x02), false},
        {"broken marker", withByte(readCommand(0, 32), 2, 0xCD), false},
        {"command 0", commandReport(0, 0, 32), false},
        {"command 4", commandReport(4, 0, 32), false},
        {"short data report", resized(dataReport(0x40), 33), true},
        {"data report with ID 0", withByte(dataReport(0x40), 0, 0x00), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedController controller;
        // Filled with a value that the test reports do not leave behind as a whole chunk, so
        // anything stored by mistake shows in the comparison below.
        controller.setMemory(0, Bytes(32, 0xAA));
        if (c.duringWrite)
            send(controller, writeCommand(0, 32));

        // Set up after the write command, so it holds only what the malformed report gives rise
        // to. That must be one warning, containing the text of the one violation.
        test::WarningCatcher warnings;
        EXPECT_TRUE(send(controller, c.report).empty());
        ASSERT_EQ(controller.violations().size(), 1u);
        ASSERT_EQ(warnings.messages().size(), 1u);
        EXPECT_TRUE(warnings.messages()[0].contains(controller.violations()[0]));

        // Nothing was stored, and a pending write still waits for its data.
        EXPECT_EQ(memoryAt(controller, 0, 32), Bytes(32, 0xAA));
        EXPECT_EQ(controller.pendingDataReports(), c.duringWrite ? 1u : 0u);
    }
}

TEST(SimulatedController, RepliesCarryTheConfiguredDelays)
{
    SimulatedController controller;
    controller.setReplyTiming({3ms, 1ms});
    controller.setMisbehaviour({.extraDelay = 10ms});

    const auto read = controller.receive(readCommand(0, 96)).replies;
    ASSERT_EQ(read.size(), 3u);
    // The extra delay is added to a command's first reply only: 3 + 10 = 13 ms. Later delays count
    // from the reply before, so they stay at 1 ms.
    EXPECT_EQ(read[0].delay, 13ms);
    EXPECT_EQ(read[1].delay, 1ms);
    EXPECT_EQ(read[2].delay, 1ms);

    const auto ack = controller.receive(writeCommand(0, 32)).replies;
    ASSERT_EQ(ack.size(), 1u);
    EXPECT_EQ(ack[0].delay, 13ms);
}

TEST(SimulatedController, StopsAnsweringAfterNReportsButKeepsStoring)
{
    SimulatedController controller;
    send(controller, readCommand(0, 32)); // before arming: not counted
    // Commands and data reports both count. The read and the write command are the two still
    // answered; the data report is the third, stored without an answer as always, and the last
    // read is the one that shows the silence.
    controller.setMisbehaviour({.stopAnsweringAfter = 2});

    EXPECT_EQ(send(controller, readCommand(0, 32)).size(), 1u);
    EXPECT_EQ(send(controller, writeCommand(0x0300, 32)).size(), 1u);
    EXPECT_TRUE(send(controller, dataReport(0x50)).empty());
    EXPECT_EQ(memoryAt(controller, 0x0300, 32), dataOf(dataReport(0x50)));
    EXPECT_TRUE(send(controller, readCommand(0x0300, 32)).empty());
}

TEST(SimulatedController, UnplugsOnTheNthReportWithoutAnsweringIt)
{
    SimulatedController controller;
    controller.setMisbehaviour({.unplugAfter = 2});

    const auto first = controller.receive(readCommand(0, 32));
    EXPECT_FALSE(first.unplug);
    EXPECT_EQ(first.replies.size(), 1u);
    // The count includes the report that causes the unplug: with 2, the first is answered as usual
    // and the second gets the flag and no reply.
    const auto second = controller.receive(readCommand(0, 32));
    EXPECT_TRUE(second.unplug);
    EXPECT_TRUE(second.replies.empty());
}

TEST(SimulatedController, CorruptsOrDropsOneReadReply)
{
    SimulatedController controller;
    for (std::size_t n = 0; n < 3; ++n)
        controller.setMemory(static_cast<std::uint16_t>(0x0400 + 32 * n),
                             dataOf(dataReport(chunkSeed(n))));
    const auto clean = send(controller, readCommand(0x0400, 96));
    // The identity read of a connection comes first; acknowledgements do not count.
    send(controller, writeCommand(0, 0));

    controller.setMisbehaviour({.corruptReadReply = ReplyCorruption{1, 5, 0x0F}});
    auto corrupted = send(controller, readCommand(0x0400, 96));
    ASSERT_EQ(corrupted.size(), 3u);
    EXPECT_EQ(corrupted[0], clean[0]);
    EXPECT_EQ(corrupted[1][5], clean[1][5] ^ 0x0F);
    // Puts the one changed byte back, so that comparing the whole report shows that nothing else
    // differs.
    corrupted[1][5] = clean[1][5];
    EXPECT_EQ(corrupted[1], clean[1]) << "only the one byte changes";
    EXPECT_EQ(corrupted[2], clean[2]);
    EXPECT_EQ(send(controller, readCommand(0x0400, 96)), clean) << "only once";
    // Chunk 1 starts at offset 32, and byte 5 of its report is byte 4 of its data because the
    // report ID comes first.
    EXPECT_EQ(memoryAt(controller, 0x0400, 96)[32 + 4], clean[1][5]) << "memory stays intact";

    controller.setReplyTiming({0ms, 2ms});
    controller.setMisbehaviour({.dropReadReply = 1});
    const auto dropped = controller.receive(readCommand(0x0400, 96)).replies;
    ASSERT_EQ(dropped.size(), 2u);
    EXPECT_EQ(bytesOf(dropped[0]), clean[0]);
    EXPECT_EQ(bytesOf(dropped[1]), clean[2]);
    // Reply 2 carries its own 2 ms and the 2 ms of the dropped reply 1, so it leaves when it would
    // have left anyway.
    EXPECT_EQ(dropped[1].delay, 4ms) << "the dropped reply leaves its slot empty";
}

TEST(SimulatedController, SendsExtraReportsAfterEachRead)
{
    SimulatedController controller;
    // 0x0520 is the first address after a 32-byte read from 0x0500, which is where the first extra
    // report takes its data from.
    controller.setMemory(0x0520, dataOf(dataReport(0x70)));
    controller.setMisbehaviour({.extraReportsAfterRead = 2});

    const auto replies = send(controller, readCommand(0x0500, 32));
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(dataOf(replies[1]), dataOf(dataReport(0x70))) << "the memory after the range";
    // Extra reports come once per command and not per chunk: two replies and two extras make four.
    // A read of length 0 gets neither.
    EXPECT_EQ(send(controller, readCommand(0x0500, 64)).size(), 4u);
    EXPECT_TRUE(send(controller, readCommand(0x0500, 0)).empty());
    EXPECT_EQ(send(controller, writeCommand(0x0500, 32)).size(), 1u) << "not after a write";
}

} // namespace
} // namespace qxt::sim
