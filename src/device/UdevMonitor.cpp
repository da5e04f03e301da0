#include "device/UdevMonitor.h"

#include <libudev.h>

#include <utility>

namespace qxt {

UdevMonitor::UdevMonitor(UdevMonitorOptions options) : m_options(options)
{
    m_burst.setSingleShot(true);
    m_burst.setInterval(0);
    QObject::connect(&m_burst, &QTimer::timeout, &m_burst, [this] { raiseNotice(); });

    m_fallback.setInterval(m_options.fallbackInterval);
    QObject::connect(&m_fallback, &QTimer::timeout, &m_fallback, [this] { raiseNotice(); });

    if (m_options.useUdev && !startUdev()) {
        stopUdev();
    }
}

UdevMonitor::~UdevMonitor()
{
    stopUdev();
}

bool UdevMonitor::startUdev()
{
    m_udev = udev_new();
    if (m_udev == nullptr) {
        return false;
    }

    // A monitor on source "udev" is fed by the daemon; without one running it
    // would open fine and then never report anything.
    udev_queue* queue = udev_queue_new(m_udev);
    const bool daemonRunning = queue != nullptr && udev_queue_get_udev_is_active(queue) != 0;
    udev_queue_unref(queue);
    if (!daemonRunning) {
        return false;
    }

    m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
    if (m_monitor == nullptr) {
        return false;
    }
    if (udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "hidraw", nullptr) < 0 ||
        udev_monitor_enable_receiving(m_monitor) < 0) {
        return false;
    }
    const int fd = udev_monitor_get_fd(m_monitor);
    if (fd < 0) {
        return false;
    }

    m_notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(),
                     [this] { drainEvents(); });
    return true;
}

void UdevMonitor::stopUdev()
{
    // The notifier must go before the socket it watches is closed.
    m_notifier.reset();
    if (m_monitor != nullptr) {
        udev_monitor_unref(m_monitor);
        m_monitor = nullptr;
    }
    if (m_udev != nullptr) {
        udev_unref(m_udev);
        m_udev = nullptr;
    }
}

void UdevMonitor::setChangeNotice(std::function<void()> notice)
{
    m_notice = std::move(notice);
    if (!m_notice) {
        m_burst.stop();
        m_fallback.stop();
    } else if (!watchesUdev() && !m_fallback.isActive()) {
        m_fallback.start();
    }
}

void UdevMonitor::drainEvents()
{
    // The socket is non-blocking. What the events say does not matter: the
    // rescan compares the whole list, so even an overrun receive buffer (lost
    // events) is harmless as long as a notice follows.
    while (udev_device* device = udev_monitor_receive_device(m_monitor)) {
        udev_device_unref(device);
    }
    if (m_notice && !m_burst.isActive()) {
        m_burst.start();
    }
}

void UdevMonitor::raiseNotice()
{
    // A copy, so that a notice which replaces or clears itself does not
    // destroy the function that is running.
    if (std::function<void()> notice = m_notice) {
        notice();
    }
}

} // namespace qxt
