#include "protocol/PacedWriter.h"
#include "protocol/EventLoopPacer.h"

#include "SenderRig.h"

#include <QDeadlineTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <ctime>
#include <memory>
#include <vector>

namespace qxt {
namespace {

using test::SenderRig;
using test::waitFor;

std::vector<std::uint8_t> numberedImage(std::uint8_t seed)
{
    std::vector<std::uint8_t> image(0x10000);
    for (std::size_t index = 0; index < image.size(); ++index)
        image[index] = static_cast<std::uint8_t>(index * 13 + seed);
    return image;
}

// What reached the simulated controller, the write command first: bytes and
// times.
std::vector<sim::WireRecord> toDevice(const SenderRig& rig)
{
    return rig.simulated->wireLog(sim::WireDirection::ToDevice);
}

std::chrono::nanoseconds threadTime()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

struct Written
{
    std::unique_ptr<PacedWriter> write;
    std::atomic<int> news{0}; // on the writer's thread: under its lock, so no asking back
};

void start(std::shared_ptr<ReportSink> sink, const std::vector<std::uint8_t>& image,
           std::uint32_t length, Written& written)
{
    written.write = std::make_unique<PacedWriter>(
        PacedWriter::Request{std::move(sink), image, 0x100, length, std::chrono::milliseconds(20),
                             [&written] { ++written.news; }});
}

// The write command first, as the controller expects it.
void start(SenderRig& rig, const std::vector<std::uint8_t>& image, std::uint32_t length,
           Written& written)
{
    ASSERT_TRUE(rig.current->WriteReport(makeCommandReport(Command::Write, 0x100, length)));
    start(rig.current->concurrentSink(), image, length, written);
}

// Real time, lower bounds only: a loaded machine may stretch every gap.
TEST(PacedWriter, WritesUnderWayTogetherEachKeepTheirGapsAndBytes)
{
    std::array<SenderRig, 3> rigs;
    const std::array images{numberedImage(1), numberedImage(2), numberedImage(3)};
    // 10 reports, 9 and a part, 3: the last report's bytes past the image
    // come from the buffer, as the sender's own loop sends them.
    const std::array<std::uint32_t, 3> lengths{320, 300, 96};
    std::array<Written, 3> written;
    const auto startOne = [&](int n) { start(rigs[n], images[n], lengths[n], written[n]); };
    startOne(0);
    test::settle(7);
    startOne(1);
    test::settle(30);
    startOne(2);

    ASSERT_TRUE(waitFor([&] {
        return written[0].write->ended() && written[1].write->ended() && written[2].write->ended();
    })) << "waited for the three writes to end";
    for (std::size_t n = 0; n < rigs.size(); ++n) {
        SCOPED_TRACE(n);
        written[n].write->cancel();
        // Each report is a new percent of these lengths, and then the end.
        EXPECT_EQ(written[n].news, 1 + int(lengths[n] + 31) / 32);
        EXPECT_FALSE(written[n].write->failed());
        EXPECT_EQ(written[n].write->sent(), (lengths[n] + 31) / 32 * 32);
        // The command first, then the data reports.
        const std::vector<sim::WireRecord> wire = toDevice(rigs[n]);
        ASSERT_EQ(wire.size(), 1 + (lengths[n] + 31) / 32);
        for (std::size_t report = 1; report < wire.size(); ++report) {
            const std::vector<std::uint8_t>& bytes = wire[report].bytes;
            ASSERT_EQ(bytes.size(), 49u);
            EXPECT_EQ(bytes[0], 1);
            for (std::size_t byte = 0; byte < 32; ++byte)
                ASSERT_EQ(bytes[1 + byte], images[n][0x100 + (report - 1) * 32 + byte]) << report;
            if (report > 1) {
                EXPECT_GE((wire[report].time - wire[report - 1].time).count(), 20000) << report;
            }
        }
    }
}

TEST(PacedWriter, ACancelledWriteSendsNothingMoreAndIsNotToldItsEnd)
{
    SenderRig rig;
    const std::vector<std::uint8_t> image = numberedImage(4);
    Written written;
    start(rig, image, 100 * 32, written);
    ASSERT_TRUE(waitFor([&] { return toDevice(rig).size() >= 1 + 3; }))
        << "waited for three data reports";
    written.write->cancel();
    const std::size_t sentByThen = toDevice(rig).size();
    const int newsByThen = written.news;
    test::settle(100);
    EXPECT_EQ(toDevice(rig).size(), sentByThen);
    EXPECT_EQ(written.news, newsByThen);
    EXPECT_FALSE(written.write->ended());
}

// A controller that goes away ends its own write there, with the reason and
// the address of the report that did not go out; the others write on.
TEST(PacedWriter, AWriteWhoseChannelClosesEndsThereAloneWithItsReason)
{
    struct Case
    {
        const char* what;
        bool unplug;
        const char* reason;
    };
    for (const Case& each : {Case{"released", false, "the connection was closed"},
                             Case{"unplugged", true, "the controller was unplugged"}}) {
        SCOPED_TRACE(each.what);
        std::array<SenderRig, 2> rigs;
        const std::vector<std::uint8_t> image = numberedImage(5);
        std::array<Written, 2> written;
        start(rigs[0], image, 40 * 32, written[0]);
        start(rigs[1], image, 8 * 32, written[1]);
        ASSERT_TRUE(waitFor([&] { return toDevice(rigs[0]).size() >= 1 + 4; }))
            << "waited for four data reports";
        if (each.unplug) {
            rigs[0].bus.unplug(rigs[0].simulated->info().path);
            ASSERT_TRUE(waitFor([&] { return !rigs[0].current; })) << "waited for the unplug";
        } else {
            rigs[0].current->Release();
        }
        ASSERT_TRUE(waitFor([&] { return written[0].write->ended(); }))
            << "waited for the closed write to end";
        EXPECT_TRUE(written[0].write->failed());
        const std::size_t sent = toDevice(rigs[0]).size() - 1;
        EXPECT_LT(sent, 40u);
        EXPECT_EQ(written[0].write->failedAt(), 0x100 + sent * 32);
        // Unplugged, the write may also meet the device gone before the
        // notice closes the sink.
        if (!each.unplug || written[0].write->failure() != QStringLiteral("No such device")) {
            EXPECT_EQ(written[0].write->failure(), QString::fromUtf8(each.reason));
        }
        EXPECT_EQ(written[0].news, int(sent) + 1); // a percent each report, then the end

        ASSERT_TRUE(waitFor([&] { return written[1].write->ended(); }))
            << "waited for the other write";
        EXPECT_FALSE(written[1].write->failed());
        EXPECT_EQ(toDevice(rigs[1]).size(), 1 + 8u);
        for (Written& each : written)
            each.write->cancel();
        if (!each.unplug)
            rigs[0].current.reset();
    }
}

// Once a thread is told to quit, its loops refuse to run; a write under way
// is still seen through to its end, its gaps kept, as the sender's own
// pauses would sleep out theirs.
TEST(PacedWriter, AWriteGoesOnToItsEndWhenTheSendersThreadIsToldToQuit)
{
    struct Result
    {
        SendOutcome outcome = SendOutcome::NoDevice;
        std::vector<sim::WireRecord> wire;
        // The thread's own time and the clock's from the quit to the end.
        std::chrono::nanoseconds busy{};
        std::chrono::nanoseconds wall{};
    } result;
    std::unique_ptr<QThread> sender(QThread::create([&result] {
        SenderRig rig;
        EventLoopPacer pacer;
        CommandSender commands(pacer, [&rig]() -> ReportChannel* { return rig.current.get(); });
        test::RecordingProgress progress;
        std::chrono::nanoseconds busyAtQuit{};
        std::chrono::steady_clock::time_point quitAt;
        progress.onPosition = [&](int position) {
            if (position != 3 * 32)
                return;
            QThread::currentThread()->exit(0);
            busyAtQuit = threadTime();
            quitAt = std::chrono::steady_clock::now();
        };
        const std::vector<std::uint8_t> image = numberedImage(6);
        Report ack{};
        result.outcome = commands.WriteData(0x100, 10 * 32, image, ack, &progress);
        result.busy = threadTime() - busyAtQuit;
        result.wall = std::chrono::steady_clock::now() - quitAt;
        result.wire = toDevice(rig);
    }));
    sender->start();
    ASSERT_TRUE(sender->wait(QDeadlineTimer(test::kPatience))) << "waited for the write's thread";
    EXPECT_EQ(result.outcome, SendOutcome::Done);
    ASSERT_EQ(result.wire.size(), 1 + 10u);
    for (std::size_t report = 2; report < result.wire.size(); ++report)
        EXPECT_GE((result.wire[report].time - result.wire[report - 1].time).count(), 20000)
            << report;
    // Waiting, not spinning: a thread that polled its refusing loop until the
    // end would be on a core for most of those 140 ms.
    EXPECT_LT(result.busy * 2, result.wall);
}

} // namespace
} // namespace qxt
