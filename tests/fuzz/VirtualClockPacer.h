#pragma once

#include "protocol/Pacer.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace qxt::test {

// A pacer on a clock of its own that only its waits move on: a flash that
// takes a minute of protocol time runs in a moment, and a time limit ends at
// exactly its length. What is scheduled (a report arriving, an alarm, a
// click) runs from whichever wait reaches its time, nested waits included,
// as Qt runs events inside a local event loop. Nothing sleeps and nothing
// is thread-safe: everything runs on the thread that waits.
class VirtualClockPacer final : public Pacer
{
public:
    using Event = std::function<void()>;

    // Starts at an arbitrary point, as a monotonic clock does.
    VirtualClockPacer() : m_now(std::chrono::hours(1)) {}

    Clock::time_point now() const override { return m_now; }

    void pause(std::chrono::milliseconds minimum, Input input) override
    {
        ++m_pauses;
        run([] { return false; }, minimum, input == Input::Process);
    }

    bool wait(const std::function<bool()>& done, std::chrono::milliseconds limit, Waker*,
              Input input) override
    {
        // Every event is followed by a look at done(), so a waker adds nothing.
        return run(done, limit, input == Input::Process);
    }

    std::unique_ptr<Alarm> makeAlarm(std::function<void()> expired) override
    {
        return std::make_unique<VirtualAlarm>(*this, std::move(expired));
    }

    // `event` runs once the clock reaches `due` (at the next event, when that
    // has passed); events due at the same time run in the order scheduled.
    void schedule(Clock::time_point due, Event event) { push(due, std::move(event), false); }
    // The same for user input (a click, the window closing): it stays queued
    // through waits that leave user input for later.
    void scheduleUserInput(Clock::time_point due, Event event)
    {
        push(due, std::move(event), true);
    }

    // Runs what is due in time order, moving the clock on to each, until
    // done() holds or `limit` has passed; the clock then stands at the limit
    // (or later, when a nested wait went past it). Returns done().
    bool run(const std::function<bool()>& done, std::chrono::milliseconds limit, bool userInput)
    {
        const Clock::time_point deadline = m_now + limit;
        for (;;) {
            if (done())
                return true;
            if (userInput && !m_deferredInput.empty()) {
                Event event = std::move(m_deferredInput.front());
                m_deferredInput.erase(m_deferredInput.begin());
                event();
                continue;
            }
            if (m_events.empty() || m_events.front().due > deadline) {
                m_now = std::max(m_now, deadline);
                return done();
            }
            std::pop_heap(m_events.begin(), m_events.end(), later);
            const Scheduled next = m_events.back();
            m_events.pop_back();
            Event event = std::move(m_slots[next.slot]);
            m_freeSlots.push_back(next.slot);
            m_now = std::max(m_now, next.due);
            if (next.userInput && !userInput)
                m_deferredInput.push_back(std::move(event));
            else
                event();
        }
    }

    std::size_t pauses() const { return m_pauses; }

private:
    // The heap holds small entries; the calls wait in slots of their own, so
    // that keeping the heap in order never moves them.
    struct Scheduled
    {
        Clock::time_point due;
        std::uint64_t order = 0;
        std::size_t slot = 0;
        bool userInput = false;
    };

    // A min-heap on (due, order).
    static bool later(const Scheduled& a, const Scheduled& b)
    {
        return a.due != b.due ? a.due > b.due : a.order > b.order;
    }

    void push(Clock::time_point due, Event event, bool userInput)
    {
        std::size_t slot = m_slots.size();
        if (m_freeSlots.empty()) {
            m_slots.push_back(std::move(event));
        } else {
            slot = m_freeSlots.back();
            m_freeSlots.pop_back();
            m_slots[slot] = std::move(event);
        }
        m_events.push_back({due, m_nextOrder++, slot, userInput});
        std::push_heap(m_events.begin(), m_events.end(), later);
    }

    // At most one call is scheduled per alarm: arming anew only moves the
    // deadline, and a call that comes before it schedules the next. A
    // read-back arms its limit again for every report, and a heap of
    // thousands of stale calls would slow every wait down.
    class VirtualAlarm final : public Alarm
    {
    public:
        VirtualAlarm(VirtualClockPacer& pacer, std::function<void()> expired)
            : m_pacer(pacer), m_state(std::make_shared<State>())
        {
            m_state->expired = std::move(expired);
        }

        void arm(std::chrono::milliseconds limit) override
        {
            State& state = *m_state;
            state.armed = true;
            state.deadline = m_pacer.now() + limit;
            if (!state.pending || *state.pending > state.deadline)
                scheduleCheck(m_pacer, m_state);
        }
        void disarm() override { m_state->armed = false; }

    private:
        struct State
        {
            bool armed = false;
            Clock::time_point deadline;
            std::optional<Clock::time_point> pending; // the call scheduled last
            std::function<void()> expired;
        };

        static void scheduleCheck(VirtualClockPacer& pacer, const std::shared_ptr<State>& state)
        {
            const Clock::time_point at = state->deadline;
            state->pending = at;
            pacer.schedule(at, [&pacer, weak = std::weak_ptr<State>(state), at] {
                const std::shared_ptr<State> alive = weak.lock();
                if (!alive || alive->pending != at)
                    return; // the alarm is gone, or an earlier call took over
                alive->pending.reset();
                if (!alive->armed)
                    return;
                if (pacer.now() < alive->deadline) {
                    scheduleCheck(pacer, alive);
                    return;
                }
                alive->armed = false;
                alive->expired();
            });
        }

        VirtualClockPacer& m_pacer;
        std::shared_ptr<State> m_state;
    };

    Clock::time_point m_now;
    std::vector<Scheduled> m_events;
    std::vector<Event> m_slots;
    std::vector<std::size_t> m_freeSlots;
    std::vector<Event> m_deferredInput;
    std::uint64_t m_nextOrder = 0;
    std::size_t m_pauses = 0;
};

} // namespace qxt::test
