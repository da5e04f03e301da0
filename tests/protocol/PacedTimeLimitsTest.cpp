// The time limits of the flash and of the reply reads are counted on the
// pacer's clock. On a virtual clock each ends at exactly its length after
// the moment it is counted from, and nothing waits in real time.

#include "VirtualFlashRig.h"

#include "protocol/Reply.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

namespace qxt::test {
namespace {

using namespace std::chrono_literals;
using Clock = Pacer::Clock;
using std::chrono::microseconds;
using std::chrono::milliseconds;

// Stick and button state: eight bytes under report ID 2.
const std::vector<std::uint8_t> kStickReport{0x02, 0x80, 0x80, 0x7F, 0x81, 0x00, 0x00, 0x08};

TEST(ReplyReadLimit, RunsOnThePacersClockForTheWholeReadWhateverIsPassedOver)
{
    struct Case
    {
        const char* name;
        milliseconds limit;
        // Passed over are the unasked reports due up to and including the end of the read: 20 ms
        // at 1 ms gives 20, 2000 ms at 7 ms gives 285, and a reply at 10.5 ms has those of 4 and 8
        // ms before it. With no time left, none is taken.
        microseconds unaskedEvery; // zero: none
        std::optional<microseconds> replyAfter;
        ReadOutcome outcome;
        microseconds elapsed;
        std::size_t passedOver;
    };
    const Case cases[] = {
        {"a silent controller", 20ms, 0us, std::nullopt, ReadOutcome::TimedOut, 20ms, 0},
        {"only unasked reports", 20ms, 1ms, std::nullopt, ReadOutcome::TimedOut, 20ms, 20},
        {"unasked reports all through a long limit", 2000ms, 7ms, std::nullopt,
         ReadOutcome::TimedOut, 2000ms, 285},
        {"a reply behind unasked reports", 2000ms, 4ms, 10500us, ReadOutcome::Data, 10500us, 2},
        {"no time left", 0ms, 1ms, std::nullopt, ReadOutcome::TimedOut, 0ms, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualClockPacer pacer;
        SimulatedWire wire(pacer, {0x054C, 0x5210, 0x2105});
        if (c.unaskedEvery.count() > 0) {
            wire.setUnaskedReports(c.unaskedEvery, kStickReport);
            // A limit restarted by every report would otherwise never end.
            pacer.schedule(pacer.now() + 10s, [&] { wire.stopUnaskedReports(); });
        }
        if (c.replyAfter) {
            // Set before the command is written, so that it applies to that command's reply.
            wire.controller().setReplyTiming({*c.replyAfter, 0us});
            ASSERT_TRUE(wire.writeReport(makeCommandReport(Command::Read, 0x1800, 32)));
        }

        // Taken after the write, yet the reply case expects exactly the reply delay of 10.5 ms:
        // writing the command takes no time on the virtual clock.
        const Clock::time_point start = pacer.now();
        Report reply{};
        std::size_t passedOver = 0;
        // The limit covers the whole call. If each unasked report restarted it, the silent case
        // would still pass, but those with reports closer together than the limit would run on.
        EXPECT_EQ(readReply(pacer, wire, reply, c.limit, &passedOver), c.outcome);
        EXPECT_EQ(std::chrono::duration_cast<microseconds>(pacer.now() - start), c.elapsed);
        EXPECT_EQ(passedOver, c.passedOver);
        if (c.outcome == ReadOutcome::Data) {
            EXPECT_EQ(reply[0], 0x01);
            // The identity given to the wire above, high byte first: 0x054C, 0x5210, 0x2105.
            EXPECT_EQ((std::vector<std::uint8_t>(reply.begin() + 1, reply.begin() + 7)),
                      (std::vector<std::uint8_t>{0x05, 0x4C, 0x52, 0x10, 0x21, 0x05}));
        }
    }
}

TEST(FlashTimeLimits, EachEndsTheFlashItsLengthAfterWhatItWaitsFrom)
{
    // The moments a limit may be counted from. Each is noted on the virtual clock by the wire
    // hooks below.
    enum class Since
    {
        WriteCommand,
        ReadBackCommand,
        LastReadBackReply, // the last reply the read-back took
        IdentityCommand,
    };
    struct Case
    {
        const char* name;
        // With 8 data reports, answering stops after 9 to leave the read-back unanswered, and
        // after 10 to let the read-back through and leave the identity read unanswered.
        sim::Misbehaviour misbehaviour; // reports: the write command, 8 data, read-back, identity
        sim::ReplyTiming timing;
        FlashOutcome::Kind outcome;
        Since since;
        // Measured from `since` to the reported end, so it includes any pause in between: 50 ms
        // and 5 s make 5050 ms.
        milliseconds after;
    };
    const Case cases[] = {
        {"no acknowledgement: its 5 s, after the 50 ms pause",
         {.stopAnsweringAfter = 0},
         {},
         FlashOutcome::Kind::NotResponding,
         Since::WriteCommand,
         5050ms},
        {"no read-back reply at all",
         {.stopAnsweringAfter = 9},
         {},
         FlashOutcome::Kind::NotResponding,
         Since::ReadBackCommand,
         3000ms},
        {"a read-back reply lost: counted from the last that came",
         {.dropReadReply = 5},
         {},
         FlashOutcome::Kind::NotResponding,
         Since::LastReadBackReply,
         3000ms},
        {"no reply to the new version's read",
         {.stopAnsweringAfter = 10},
         {},
         FlashOutcome::Kind::VersionUnread,
         Since::IdentityCommand,
         2000ms},
        {"a controller that never stops answering",
         {.extraReportsAfterRead = 5000},
         {0us, 1ms},
         FlashOutcome::Kind::VersionUnread,
         Since::LastReadBackReply,
         2000ms},
        {"a healthy controller, for comparison: the version read ends it",
         {},
         {},
         FlashOutcome::Kind::Flashed,
         Since::IdentityCommand,
         0ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualFlashRig rig;
        VirtualClockPacer& pacer = rig.pacer;
        SimulatedWire& wire = rig.wire;
        wire.controller().setReplyTiming(c.timing);
        wire.controller().setMisbehaviour(c.misbehaviour);

        std::optional<Clock::time_point> writeCommand, readBackCommand, identityCommand;
        std::optional<Clock::time_point> lastReadBackReply;
        std::size_t readBackReplies = 0;
        wire.onWritten = [&](const Report& report) {
            // Bytes 1 to 3 mark a command. Without this check, data whose payload happened to hold
            // a 2 or 3 in the right place could be taken for one.
            const bool command = report[1] == 0x33 && report[2] == 0xCC && report[3] == 0x55;
            // Byte 4 tells write (2) from read (3). Both reads share the 3, so the high byte of
            // the address separates them: 0x01 for the read-back from 0x0100, 0x18 for the
            // identity at 0x1800.
            if (command && report[4] == 2)
                writeCommand = pacer.now();
            else if (command && report[4] == 3 && report[5] == 0x01)
                readBackCommand = pacer.now();
            else if (command && report[4] == 3 && report[5] == 0x18)
                identityCommand = pacer.now();
        };
        wire.onCarried = [&](const SimulatedWire::InputReport&) {
            // Leaves out the acknowledgement, which comes before the read-back command, and
            // anything past the 8 replies that read is due, such as the extra reports. With one
            // reply lost, the time kept is that of the last one that did arrive.
            if (readBackCommand && !identityCommand && readBackReplies < 8) {
                ++readBackReplies;
                lastReadBackReply = pacer.now();
            }
        };

        ASSERT_TRUE(rig.flashToTheEnd()) << "the flash did not end on the pacer's clock";

        const VirtualFlashHost& host = rig.host;
        ASSERT_EQ(host.outcomes.size(), 1u);
        EXPECT_STREQ(outcomeName(host.outcomes[0].kind), outcomeName(c.outcome));
        // Picked after the flash has ended, because the hooks fill these times while it runs.
        const std::optional<Clock::time_point> since = [&] {
            switch (c.since) {
            case Since::WriteCommand:
                return writeCommand;
            case Since::ReadBackCommand:
                return readBackCommand;
            case Since::LastReadBackReply:
                return lastReadBackReply;
            case Since::IdentityCommand:
                break;
            }
            return identityCommand;
        }();
        // A moment that never came leaves its time empty, so a flash that ended too early fails
        // here instead of reading an empty optional.
        ASSERT_TRUE(since && host.endedAt);
        // Exact equality works because the clock is virtual. The cast drops fractions of a
        // millisecond, so the healthy case's 0 ms means less than one.
        EXPECT_EQ(std::chrono::duration_cast<milliseconds>(*host.endedAt - *since), c.after);
    }
}

} // namespace
} // namespace qxt::test
