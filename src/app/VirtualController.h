#pragma once

#include "app/HostLink.h"
#include "app/VirtualControllerOptions.h"
#include "simulator/SimulatedController.h"

#include <QString>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <span>

namespace qxt::app {

// The device-side core of the simulator on a real host link: it takes the
// output reports that arrive there and sends the replies when they are due,
// one poll apart at the least, until a signal, the end of its lifeline on
// standard input, its time or a failure of the link ends it.
class VirtualController
{
public:
    using Clock = std::chrono::steady_clock;

    VirtualController(const VirtualControllerOptions& options, std::unique_ptr<HostLink> link);

    // The program's exit status.
    int run();

private:
    struct PendingReply
    {
        Clock::time_point due;
        sim::SimulatedController::Report report;
    };

    void configure(sim::SimulatedController& controller, bool unplugArmed) const;
    QString serve(int signalFd);
    void pollOnce(int signalFd, bool watchStdin, QString* why);
    int timeoutMs() const;
    bool readingPaused() const;
    void takeReports(QString* why);
    void receive(const std::vector<std::uint8_t>& bytes, QString* why);
    bool rejectMalformed(const std::vector<std::uint8_t>& bytes);
    void unplugAsAsked(QString* why);
    void replugWhenDue(QString* why);
    Clock::time_point nextSendTime() const;
    void sendDueReplies(QString* why);
    void logReport(Clock::time_point time, bool toDevice, std::span<const std::uint8_t> bytes);
    bool keepMemory() const;
    int finish(const QString& why);

    const VirtualControllerOptions m_options;
    std::unique_ptr<HostLink> m_link;
    sim::SimulatedController m_controller;
    std::deque<PendingReply> m_pending;
    std::optional<Clock::time_point> m_lastSent;
    bool m_sendBusy = false;
    std::optional<Clock::time_point> m_readFrom; // reading paused until then
    std::optional<Clock::time_point> m_replugAt;
    std::optional<Clock::time_point> m_deadline;
    const Clock::time_point m_start = Clock::now();
    std::size_t m_received = 0;
    std::size_t m_rejected = 0;
    std::size_t m_earlierViolations = 0; // those of the core before a replug
};

} // namespace qxt::app
