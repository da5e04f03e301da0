#pragma once

#include "VirtualClockPacer.h"

#include "protocol/ReportChannel.h"
#include "simulator/SimulatedController.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <iterator>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace qxt::test {

// The thread-free simulated controller behind the report channel seam, on a
// virtual clock: what the HID layer and the simulated bus do, without their
// threads. Every input report reaches both of the tool's channels, as a
// controller's reach both of its hidraw handles: queued for readReport()
// (at most QueueLimit, the oldest dropped first, as the HID layer's
// synchronous channel keeps them) and handed to the data handler, each at
// the time the link carries it.
// The link carries one input report per poll, in the order they are due:
// unasked reports take their place on it among the replies.
class SimulatedWire final : public ReportChannel
{
public:
    static constexpr std::chrono::microseconds PollInterval{1000};
    static constexpr std::size_t QueueLimit = 256; // HidDevice::SyncQueueLimit
    static constexpr std::size_t MaxReportSize = 64;

    // An input report as it came, report ID first.
    struct InputReport
    {
        std::array<std::uint8_t, MaxReportSize> bytes{};
        std::size_t size = 0;
        std::span<const std::uint8_t> view() const { return {bytes.data(), size}; }
    };

    using DataHandler = std::function<void(std::uint8_t reportId, std::span<const std::uint8_t>)>;

    SimulatedWire(VirtualClockPacer& pacer, const sim::SimulatedIdentity& identity)
        : m_pacer(pacer), m_controller(identity)
    {
    }
    SimulatedWire(const SimulatedWire&) = delete;
    SimulatedWire& operator=(const SimulatedWire&) = delete;

    sim::SimulatedController& controller() { return m_controller; }
    const sim::SimulatedController& controller() const { return m_controller; }
    bool isPlugged() const { return m_plugged; }

    // The data handler gets each report `lag` after the synchronous channel
    // could take it; with no lag, `handlerFirst` says which of the two comes
    // first. The two channels' reader threads give either order.
    void setDataHandler(DataHandler handler, std::chrono::microseconds lag = {},
                        bool handlerFirst = false)
    {
        m_handler = std::move(handler);
        m_handlerLag = lag;
        m_handlerFirst = handlerFirst;
    }

    // From now on `report` (any size up to MaxReportSize) every `interval`,
    // without being asked, as a game controller sends its stick state.
    void setUnaskedReports(std::chrono::microseconds interval, std::span<const std::uint8_t> report)
    {
        m_unasked = toInput(report);
        m_unaskedInterval = interval;
        m_nextUnasked = m_pacer.now() + interval;
        ++m_unaskedGeneration;
        scheduleUnasked();
    }
    void stopUnaskedReports()
    {
        m_nextUnasked.reset();
        ++m_unaskedGeneration;
    }

    // The controller leaves the bus now: what is on its way is lost, and
    // every further write or read fails. `onUnplug` runs, for the hot-plug
    // notice that follows.
    void unplug()
    {
        if (!m_plugged)
            return;
        m_plugged = false;
        m_queue.clear();
        if (onUnplug)
            onUnplug();
    }

    // Every output report the controller took, and every input report as the
    // link carries it, in link order (before either channel has it).
    std::function<void(const Report&)> onWritten;
    std::function<void(const InputReport&)> onCarried;
    std::function<void()> onUnplug;

    std::size_t droppedReports() const { return m_dropped; }
    // Replies sent (or due) that a channel has yet to get.
    bool repliesOnTheirWay() const { return m_link.holdsReplies() || m_lagging.holdsReplies(); }

    bool writeReport(const Report& report) override
    {
        if (!m_plugged)
            return false;
        if (onWritten)
            onWritten(report);
        const sim::SimulatedController::Outcome outcome = m_controller.receive(report);
        if (outcome.unplug) {
            unplug();
            return true; // taken, then gone: its unplug notice tells the rest
        }
        auto due = m_pacer.now();
        for (const sim::SimulatedController::Reply& reply : outcome.replies) {
            due += reply.delay;
            carry(due, toInput(reply.report));
        }
        return true;
    }

    ReadOutcome readReport(Report& report, std::chrono::milliseconds limit, ReadDetails& details,
                           Pacer::Input /*input*/) override
    {
        if (!m_plugged) {
            details.goneReason = failureReason();
            return ReadOutcome::DeviceGone;
        }
        m_pacer.run([&] { return !m_queue.empty() || !m_plugged; }, limit, false);
        if (!m_plugged) {
            details.goneReason = failureReason();
            return ReadOutcome::DeviceGone;
        }
        if (m_queue.empty())
            return ReadOutcome::TimedOut;
        const InputReport& oldest = m_queue.front();
        report.fill(0);
        std::copy_n(oldest.bytes.begin(), std::min(oldest.size, report.size()), report.begin());
        details.size = oldest.size;
        m_queue.pop_front();
        return ReadOutcome::Data;
    }

    void discardQueuedReports() override { m_queue.clear(); }

    // Every failure here is the unplug's, which hidraw reports as ENODEV.
    QString failureReason() const override
    {
        return m_plugged ? QString() : QString::fromLocal8Bit(std::strerror(ENODEV));
    }

private:
    using Clock = Pacer::Clock;

    static InputReport toInput(std::span<const std::uint8_t> bytes)
    {
        InputReport input;
        input.size = std::min(bytes.size(), MaxReportSize);
        std::copy_n(bytes.begin(), input.size, input.bytes.begin());
        return input;
    }

    // The controller sends its reports in the order they are due, one per
    // poll at most: a report goes on the link at its time, or a poll after
    // the one before it. An unasked report due before a reply still waiting
    // for its time goes first, however long before it the reply was known.
    void carry(Clock::time_point due, const InputReport& input, bool unasked = false)
    {
        m_link.add(due, input, m_handlerLag.count() == 0 ? Stream::Both : Stream::Channel, unasked);
    }

    void sendUnaskedUntil(Clock::time_point until)
    {
        while (m_nextUnasked && *m_nextUnasked <= until) {
            carry(*m_nextUnasked, m_unasked, true);
            *m_nextUnasked += m_unaskedInterval;
        }
    }

    void scheduleUnasked()
    {
        if (!m_nextUnasked || m_unaskedInterval.count() <= 0) {
            m_nextUnasked.reset();
            return;
        }
        m_pacer.schedule(*m_nextUnasked, [this, generation = m_unaskedGeneration] {
            if (!m_plugged || generation != m_unaskedGeneration)
                return;
            sendUnaskedUntil(m_pacer.now());
            scheduleUnasked();
        });
    }

    void arrive(const InputReport& input, bool atChannel, bool atHandler)
    {
        if (!m_plugged)
            return;
        if (atChannel) {
            if (onCarried)
                onCarried(input);
            if (m_handlerLag.count() > 0)
                m_lagging.add(m_pacer.now() + m_handlerLag, input, Stream::Handler);
        }
        const auto toChannel = [&] {
            if (m_queue.size() == QueueLimit) {
                m_queue.pop_front();
                ++m_dropped;
            }
            m_queue.push_back(input);
        };
        if (atHandler && m_handlerFirst)
            toHandler(input);
        if (atChannel)
            toChannel();
        if (atHandler && !m_handlerFirst)
            toHandler(input);
    }

    void toHandler(const InputReport& input)
    {
        if (m_plugged && m_handler && input.size > 0)
            m_handler(input.bytes[0], input.view().subspan(1));
    }

    // Reports on their way, in the order they are due (in the order added
    // among equals), each handed over no sooner than `spacing` after the one
    // before. Only the next hand-over is on the clock, so that its heap stays
    // small however many replies a read-back has under way. Replies and
    // unasked reports wait in lanes of their own: unasked reports come in
    // the order they are due, and one due now passes thousands of replies
    // known in advance, which a single queue would have to shift each time.
    class Stream
    {
    public:
        enum Kind
        {
            Channel,
            Handler,
            Both
        };

        Stream(SimulatedWire& wire, std::chrono::microseconds spacing)
            : m_wire(wire), m_spacing(spacing)
        {
        }

        bool holdsReplies() const { return !m_replies.empty(); }

        void add(Clock::time_point due, const InputReport& input, Kind kind, bool unasked = false)
        {
            std::deque<Pending>& lane = unasked ? m_unasked : m_replies;
            auto at = lane.end();
            while (at != lane.begin() && std::prev(at)->due > due)
                --at; // a reply due before one of an earlier command
            const bool front = at == lane.begin();
            lane.insert(at, {due, m_added++, input, kind});
            if (front && next() == &lane)
                scheduleNext(); // it comes before the one on the clock
        }

    private:
        struct Pending
        {
            Clock::time_point due;
            std::uint64_t order;
            InputReport input;
            Kind kind;
        };

        std::deque<Pending>* next()
        {
            if (m_replies.empty())
                return m_unasked.empty() ? nullptr : &m_unasked;
            if (m_unasked.empty())
                return &m_replies;
            const Pending& reply = m_replies.front();
            const Pending& unasked = m_unasked.front();
            const bool replyFirst =
                reply.due != unasked.due ? reply.due < unasked.due : reply.order < unasked.order;
            return replyFirst ? &m_replies : &m_unasked;
        }

        void scheduleNext()
        {
            Clock::time_point at = next()->front().due;
            if (m_last)
                at = std::max(at, *m_last + m_spacing);
            m_wire.m_pacer.schedule(at, [this, token = ++m_token] {
                if (token != m_token)
                    return; // another report came to the front meanwhile
                std::deque<Pending>& lane = *next();
                const Pending report = lane.front();
                lane.pop_front();
                m_last = m_wire.m_pacer.now();
                // The next one is on the clock before this one is handed
                // over, since handling it may wait for the next.
                if (next())
                    scheduleNext();
                m_wire.arrive(report.input, report.kind != Handler, report.kind != Channel);
            });
        }

        SimulatedWire& m_wire;
        const std::chrono::microseconds m_spacing;
        std::deque<Pending> m_replies;
        std::deque<Pending> m_unasked;
        std::uint64_t m_added = 0;
        std::optional<Clock::time_point> m_last;
        std::uint64_t m_token = 0;
    };

    VirtualClockPacer& m_pacer;
    sim::SimulatedController m_controller;
    bool m_plugged = true;
    std::deque<InputReport> m_queue;
    Stream m_link{*this, PollInterval};
    // With a lag, the data handler's copies follow in a stream of their own.
    Stream m_lagging{*this, std::chrono::microseconds{0}};
    DataHandler m_handler;
    std::chrono::microseconds m_handlerLag{0};
    bool m_handlerFirst = false;
    InputReport m_unasked;
    std::chrono::microseconds m_unaskedInterval{0};
    std::optional<Clock::time_point> m_nextUnasked;
    std::uint64_t m_unaskedGeneration = 0;
    std::size_t m_dropped = 0;
};

} // namespace qxt::test
