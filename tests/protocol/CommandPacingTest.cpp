#include "protocol/CommandSender.h"
#include "protocol/EventLoopPacer.h"

#include "SenderRig.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <iostream>
#include <vector>

namespace qxt {
namespace {

using Clock = std::chrono::steady_clock;
using test::RecordingChannel;
using test::RecordingProgress;
using test::SenderRig;

long long micros(Clock::duration duration)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
}

// The real pauses, with a write's data reports paced on the sender's own
// thread, as they are for a channel that offers no sink to another thread.
class SenderThreadPacer final : public EventLoopPacer
{
public:
    bool writesFromAWriterThread() const override { return false; }
};

// The data reports from a writer thread of the write's own, as the window
// and the command line send them, or from the sender's thread.
struct PacingCase
{
    const char* name;
    bool writer;
};

class CommandSenderPacing : public testing::TestWithParam<PacingCase>
{
};

// The one test that takes real time: the pauses are minimums, so only lower
// bounds are checked (a loaded machine may stretch them at will).
TEST_P(CommandSenderPacing, RealPausesAreNeverShorterThanTheMinimums)
{
    SenderRig rig;
    EventLoopPacer writerPacer;
    SenderThreadPacer senderPacer;
    Pacer& pacer = GetParam().writer ? static_cast<Pacer&>(writerPacer) : senderPacer;
    CommandSender sender(pacer, rig.source());
    const std::vector<std::uint8_t> buffer(0x10000, 0xA5);

    // The window stays live during a write: queued work runs inside the pauses.
    bool queuedWorkRan = false;
    QTimer::singleShot(0, [&] { queuedWorkRan = true; });
    bool liveDuringWrite = false;
    RecordingProgress progress;
    progress.onPosition = [&](int position) {
        if (position == 32)
            liveDuringWrite = queuedWorkRan;
    };

    Report ack{};
    ASSERT_EQ(sender.WriteData(256, 96, buffer, ack, &progress), SendOutcome::Done);
    const Clock::time_point writeReturned = Clock::now();
    EXPECT_TRUE(liveDuringWrite);

    // Command, acknowledgement, three data reports.
    const std::vector<RecordingChannel::Call> calls = rig.recording.calls;
    ASSERT_EQ(calls.size(), 5u);
    ASSERT_EQ(calls[1].kind, RecordingChannel::Kind::Read);
    const long long ackDelay = micros(calls[1].begin - calls[0].end);
    EXPECT_GE(ackDelay, 50000);
    std::vector<long long> gaps;
    for (std::size_t n = 2; n + 1 < calls.size(); ++n)
        gaps.push_back(micros(calls[n + 1].begin - calls[n].end));
    gaps.push_back(micros(writeReturned - calls.back().end));
    for (const long long gap : gaps)
        EXPECT_GE(gap, 20000);

    // The same seen from the device's side of the wire.
    const std::vector<sim::WireRecord> wire = rig.simulated->wireLog(sim::WireDirection::ToDevice);
    ASSERT_EQ(wire.size(), 4u);
    EXPECT_GE((wire[1].time - wire[0].time).count(), 50000);
    for (std::size_t n = 1; n + 1 < wire.size(); ++n)
        EXPECT_GE((wire[n + 1].time - wire[n].time).count(), 20000);

    rig.recording.calls.clear();
    ASSERT_EQ(sender.ReadData(512, 32), SendOutcome::Done);
    const long long readGap = micros(Clock::now() - rig.recording.calls.at(0).end);
    EXPECT_GE(readGap, 5000);

    std::cout << "measured pauses (us): ack " << ackDelay << ", data gaps";
    for (const long long gap : gaps)
        std::cout << ' ' << gap;
    std::cout << ", after read command " << readGap << '\n';
}

INSTANTIATE_TEST_SUITE_P(Pacings, CommandSenderPacing,
                         testing::Values(PacingCase{"WriterThread", true},
                                         PacingCase{"SenderThread", false}),
                         [](const testing::TestParamInfo<PacingCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace qxt
