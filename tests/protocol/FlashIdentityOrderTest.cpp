// The flash's last phase, with the two channels' copies of the identity reply
// arriving in the order a busy machine may give them: the data handler first,
// while the synchronous read is still waiting for its own copy.

#include "image/ImageBuffers.h"
#include "protocol/FlashProcedure.h"
#include "support/EventWait.h"
#include "support/FastPacer.h"
#include "support/RecordingObserver.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <optional>
#include <thread>
#include <vector>

namespace qxt::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A controller that answers as a real one does, decoded by hand from the wire
// bytes. Every reply goes to both channels: queued for readReport, and posted
// to the data handler. The identity reply reaches the data handler from inside
// the synchronous read, before that read returns its own copy.
class OrderedController final : public ReportChannel
{
public:
    // The controller has to exist before the procedure that talks to it, so it holds a reference
    // to the test's pointer, which is still null here. The test must set that pointer before any
    // report is exchanged, because replies go through it unchecked.
    explicit OrderedController(FlashProcedure*& procedure) : m_procedure(procedure) {}

    bool writeReport(const Report& report) override
    {
        // Data reports carry no marker that this code looks at: the count from the last write
        // command alone decides. While it is above zero, a report is stored as payload, even if it
        // looks like a command.
        if (m_dataPending > 0) {
            std::copy_n(report.begin() + 1, 32, m_memory.begin() + m_writeAt);
            m_writeAt += 32;
            --m_dataPending;
            return true;
        }
        // Address and length are sent high byte first: 0x18 and 0x00 give 0x1800.
        const unsigned address = report[5] << 8 | report[6];
        const unsigned length = report[7] << 8 | report[8];
        if (report[4] == 2) {
            m_writeAt = address;
            // Rounded up, so a partly filled last report is awaited too: 64 bytes need 2 reports,
            // 65 would need 3. The acknowledgement is the command echoed back, given before the
            // data arrives.
            m_dataPending = (length + 31) / 32;
            reply(Bytes(report.begin(), report.end()), false);
        } else if (report[4] == 3) {
            // One 49-byte reply per 32 bytes asked for: report ID 1, the payload in bytes 1 to 32,
            // then zeros.
            for (unsigned offset = 0; offset < length; offset += 32) {
                Bytes input(49, 0);
                input[0] = 1;
                std::copy_n(m_memory.begin() + address + offset, 32, input.begin() + 1);
                // The read at 0x1800 is the identity read, the one whose handler copy must come
                // first.
                reply(input, address == 0x1800);
            }
        }
        return true;
    }

    ReadOutcome readReport(Report& report, std::chrono::milliseconds limit, ReadDetails& details,
                           Pacer::Input /*input*/) override
    {
        if (m_queue.empty()) {
            settle(limit);
            return ReadOutcome::TimedOut;
        }
        const auto [input, handlerFirst] = m_queue.front();
        m_queue.pop_front();
        if (handlerFirst)
            m_procedure->inputReport(this, input[0], std::span(input).subspan(1));
        std::copy(input.begin(), input.end(), report.begin());
        details.size = input.size();
        return ReadOutcome::Data;
    }

    void discardQueuedReports() override { m_queue.clear(); }

    std::array<std::uint8_t, 0x10000> m_memory{};

private:
    // The synchronous copy is queued in both cases. The handler's copy is either posted to the
    // event loop here or, for handlerFirst, delivered by readReport. The lambda holds its own
    // bytes because the caller's buffer is gone by the time it runs.
    void reply(const Bytes& input, bool handlerFirst)
    {
        m_queue.push_back({input, handlerFirst});
        if (!handlerFirst)
            QTimer::singleShot(0, [this, input] {
                m_procedure->inputReport(this, input[0], std::span(input).subspan(1));
            });
    }

    FlashProcedure*& m_procedure;
    std::deque<std::pair<Bytes, bool>> m_queue;
    unsigned m_writeAt = 0;
    unsigned m_dataPending = 0;
};

TEST(FlashIdentityOrder, AReplyTheDataHandlerGetsBeforeTheSynchronousReadIsTheNewIdentity)
{
    FlashProcedure* procedure = nullptr;
    OrderedController controller(procedure);
    const std::uint8_t identity[] = {0x05, 0x4C, 0x52, 0x10, 0x21, 0x07};
    // Planted directly, since the 64-byte file is too short to put an identity there. The last two
    // bytes, 0x21 and 0x07, are the version expected below as 0x2107.
    std::copy(std::begin(identity), std::end(identity), controller.m_memory.begin() + 0x1800);
    RecordingObserver observer;
    const QByteArray file(64, '\x5A');
    FastPacer pacer;
    CommandSender sender(pacer, [&]() -> ReportChannel* { return &controller; });
    ImageBuffers buffers;
    FlashFiles files;
    files.replaceOnWorker = false;
    files.read = [&](const QString&) { return FlashFile{file, file.size(), false}; };
    files.replace = [](const QString&, QByteArrayView, QString*) { return true; };
    FlashProcedure flash(observer, sender, buffers, files);
    procedure = &flash;

    flash.start(forcedRequestFor(file));
    ASSERT_TRUE(waitFor([&] { return !flash.isRunning(); }));

    ASSERT_TRUE(observer.outcome().has_value());
    EXPECT_STREQ(outcomeName(observer.outcome()->kind), "flashed")
        << "the identity reply was taken for a stale report";
    ASSERT_TRUE(observer.outcome()->newIdentity.has_value());
    EXPECT_EQ(observer.outcome()->newIdentity->Version, 0x2107);
}

TEST(FlashDump, IsWrittenOnAWorkerWhileTheProceduresEventsRunAndToldOnlyOnceOnDisk)
{
    FlashProcedure* procedure = nullptr;
    OrderedController controller(procedure);
    RecordingObserver observer;
    const QByteArray file(64, '\x5A');
    FastPacer pacer;
    CommandSender sender(pacer, [&]() -> ReportChannel* { return &controller; });
    ImageBuffers buffers;
    // A slow disk: the replacement takes 200 ms.
    std::atomic<bool> replacing = false;
    // Atomic because the worker sets these flags while the ticker reads them on the test's thread.
    std::atomic<bool> replaced = false;
    std::thread::id replacedOn;
    FlashFiles files;
    files.read = [&](const QString&) { return FlashFile{file, file.size(), false}; };
    files.replace = [&](const QString&, QByteArrayView, QString*) {
        replacedOn = std::this_thread::get_id();
        replacing = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        replaced = true;
        return true;
    };
    FlashProcedure flash(observer, sender, buffers, files);
    procedure = &flash;
    int ticksWhileReplacing = 0;
    QTimer ticker;
    // Ticks count only between the two flags, so time spent on the rest of the flash cannot make a
    // blocked event loop look alive.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (replacing && !replaced)
            ++ticksWhileReplacing;
    });
    ticker.start(10);
    bool toldBeforeOnDisk = false;
    observer.whenFinished = [&](const FlashOutcome&) { toldBeforeOnDisk = !replaced; };

    flash.start(forcedRequestFor(file));
    ASSERT_TRUE(waitFor([&] { return !flash.isRunning(); }));

    EXPECT_NE(replacedOn, std::this_thread::get_id());
    // A 10 ms ticker could fire about 20 times in 200 ms; asking for 5 leaves room for a loaded
    // machine.
    EXPECT_GE(ticksWhileReplacing, 5) << "the procedure's thread stood still for the disk";
    EXPECT_FALSE(toldBeforeOnDisk);
    ASSERT_TRUE(observer.outcome().has_value());
    ASSERT_TRUE(observer.outcome()->dump.has_value());
    EXPECT_TRUE(observer.outcome()->dump->written);
}

} // namespace
} // namespace qxt::test
