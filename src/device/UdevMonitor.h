#pragma once

#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

struct udev;
struct udev_monitor;

namespace qxt {

struct UdevMonitorOptions
{
    // False skips udev altogether and raises the periodic notice instead
    // (tests, and systems whose udev is known to stay silent).
    bool useUdev = true;
    // How often the fallback raises a notice when there is no udev to listen to.
    std::chrono::milliseconds fallbackInterval{1000};
};

// Tells the HID layer when the set of hidraw nodes may have changed.
//
// It listens to udev's own event stream (source "udev", not "kernel") because
// udev announces a node only after its rules have run, so the node's
// permissions are already final when the rescan opens it. Where no such
// stream exists (no udev context, no netlink socket, or no udev daemon running,
// as in most containers) it falls back to a notice every fallbackInterval;
// the rescan that follows finds changes by comparing lists, so the only cost
// is latency.
//
// Lives on the thread that made it and needs that thread's event loop: every
// notice is raised
// from the event loop, never from inside a call into this class. A burst of
// udev events (one unplug removes several nodes) is collapsed into one notice.
class UdevMonitor
{
public:
    explicit UdevMonitor(UdevMonitorOptions options = {});
    ~UdevMonitor();
    UdevMonitor(const UdevMonitor&) = delete;
    UdevMonitor& operator=(const UdevMonitor&) = delete;

    // An empty function stops the notices. The notice may replace or clear
    // itself while it runs.
    void setChangeNotice(std::function<void()> notice);

    // True when notices come from udev, false when from the fallback timer.
    bool watchesUdev() const { return m_monitor != nullptr; }

private:
    bool startUdev();
    void stopUdev();
    void drainEvents();
    void raiseNotice();

    UdevMonitorOptions m_options;
    udev* m_udev = nullptr;
    udev_monitor* m_monitor = nullptr;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer m_burst;    // zero-interval: one notice per burst of udev events
    QTimer m_fallback; // periodic notice without udev
    std::function<void()> m_notice;
};

} // namespace qxt
