#pragma once

#include "app/cli/PlugSchedule.h"
#include "simulator/SimulatedBus.h"

#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace qxt::cli {

// Pulls the simulated controllers out and plugs each back into its own port
// on a schedule, so that a shift can be rehearsed without hardware. A
// controller comes back with its memory (a flashed one is up to date), its
// timing and its identity, as the same controller would; the kernel names it
// anew, so it comes back under a fresh device path. Main thread only.
class SimulatedPlugs
{
public:
    // How long a controller stays out: a hand's swap, and long enough for
    // whoever watches the bus to see it gone before it is back.
    static constexpr std::chrono::milliseconds OutFor{500};

    // `keys` is read for a key schedule (a descriptor that stays open as
    // long as this lives); `note` tells what a key could not do.
    SimulatedPlugs(sim::SimulatedBus& bus, const PlugSchedule& schedule, int keys,
                   std::function<void(const QString&)> note);
    ~SimulatedPlugs();
    SimulatedPlugs(const SimulatedPlugs&) = delete;
    SimulatedPlugs& operator=(const SimulatedPlugs&) = delete;

private:
    void readKeys();
    void line(const QString& text);
    void replugAll();
    // False when no simulated controller is plugged into `port` now.
    bool replug(const std::string& port);

    sim::SimulatedBus& m_bus;
    const PlugSchedule m_schedule;
    const int m_keys;
    const std::function<void(const QString&)> m_note;
    QObject m_context;
    QTimer m_timer;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QByteArray m_typed; // a line not yet ended
    int m_rounds = 0;
};

} // namespace qxt::cli
