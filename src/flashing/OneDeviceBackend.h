#pragma once

#include "device/HidBackend.h"

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qxt {

// One controller's share of the system's devices, for a session that runs on
// a thread of its own: the session's HidDeviceController sees this one device
// while it is plugged in, and nothing else. The main thread owns the real
// backend, its enumeration and its hot-plug notices, and passes on what it saw.
//
// open() runs on the main thread too, whichever thread asks: neither hidapi's
// open nor the simulated bus may run beside an enumeration of the same
// backend. Handle I/O stays on the session's threads; both backends allow that.
class OneDeviceBackend final : public HidBackend
{
public:
    // Runs a call on the session's thread, or drops it once that thread's
    // loop has ended.
    using PostToSession = std::function<void(std::function<void()>)>;

    // Constructed on the main thread, which owns `backend`; the notices reach
    // the session through `postToSession`.
    OneDeviceBackend(HidBackend& backend, HidDeviceInfo info, PostToSession postToSession);
    ~OneDeviceBackend() override;

    const HidDeviceInfo& info() const { return m_info; }

    // Main thread: whether the device is still listed by the real backend. A
    // change reaches the session as a device-change notice.
    void setPresent(bool present);

    // The session's thread.
    std::vector<HidDeviceInfo> enumerate() override;
    std::unique_ptr<HidHandle> open(const std::string& path, QString* error) override;
    void setChangeNotice(std::function<void()> notice) override;

private:
    HidBackend& m_backend;
    const HidDeviceInfo m_info;
    // Lives on the main thread, where open() runs.
    QObject m_mainContext;
    const PostToSession m_postToSession;
    std::atomic<bool> m_present{true};
    std::mutex m_noticeMutex;
    std::function<void()> m_notice;
};

} // namespace qxt
