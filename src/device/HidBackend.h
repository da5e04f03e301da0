#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qxt {

// One HID interface as the system lists it. `path` identifies it for as long
// as it stays plugged in; a replug may give the same path to a new device.
struct HidDeviceInfo
{
    std::string path;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t usagePage = 0;
    QString productName;
    // Where the device is plugged in, as the USB port path of its USB device
    // (e.g. "1-2.3": bus 1, port 2 of the root hub, port 3 of the hub there).
    // Unlike `path` it stays the same when the device is pulled out and
    // plugged in again at the same socket. Empty for a device that has no
    // USB parent (uhid, Bluetooth).
    std::string port = {};
    // The USB serial number the device reports; empty where it has none.
    // Unlike `port` it follows the controller from socket to socket.
    QString serial = {};

    friend bool operator==(const HidDeviceInfo&, const HidDeviceInfo&) = default;
};

enum class HidReadStatus
{
    Report,   // `size` bytes were stored
    TimedOut, // nothing within the limit
    Gone      // the device went away or the handle broke; no further read succeeds
};

struct HidReadResult
{
    HidReadStatus status = HidReadStatus::TimedOut;
    std::size_t size = 0;
    // With Gone: why, in the system's words (an errno text, or the HID
    // library's own). Never empty then, so the layers above can always name
    // a cause.
    QString error;
};

struct HidWriteResult
{
    bool written = false; // every byte went
    // When not written: why, in the same words as HidReadResult::error.
    QString error;
};

// An open channel to one device. Every open handle of a path receives its own
// copy of every input report arriving after it was opened (as hidraw does).
// write() and read() may be called at the same time from two threads; each of
// them is only ever called from one thread at a time. That is why a
// failure's reason comes back with the call that failed rather than from the
// handle afterwards: a read ending on the reader thread would overwrite the
// reason of a write that just failed on the other. wakeRead() may be called
// from any thread.
class HidHandle
{
public:
    virtual ~HidHandle() = default;

    // One output report; data[0] is the report ID and must be sent (hidraw
    // silently shifts every byte when it is missing).
    virtual HidWriteResult write(const std::uint8_t* data, std::size_t size) = 0;

    // The oldest input report queued on this handle, report ID first. Waits at
    // most timeoutMs milliseconds (0: do not wait). Never blocks longer.
    virtual HidReadResult read(std::uint8_t* buffer, std::size_t capacity, int timeoutMs) = 0;

    // Ends the read under way, or else the next one, at once: with a report
    // if one is queued, else as timed out, which then says that none was
    // queued at that moment. Any thread may call it, at any time. It is what
    // lets a reader sleep until a report comes or it is asked to stop,
    // instead of waking up every few milliseconds to look.
    virtual void wakeRead() = 0;
};

// The seam between our HID layer and the system (hidapi + udev) or the
// simulated controller. All calls except HidHandle I/O come from one thread,
// that of the HidDeviceController above it (the window's UI thread, or a
// command-line session's thread).
class HidBackend
{
public:
    virtual ~HidBackend() = default;

    // Every HID interface present now.
    virtual std::vector<HidDeviceInfo> enumerate() = 0;

    // Opens a new handle on `path`; nullptr when it cannot be opened (on Linux
    // usually missing permission on the hidraw node), with the reason in *error.
    virtual std::unique_ptr<HidHandle> open(const std::string& path, QString* error) = 0;

    // Installs the receiver of system device-change notices. It is called on
    // that thread, from its event loop, whenever the set of devices may
    // have changed; the backend never calls it from inside enumerate() or open().
    virtual void setChangeNotice(std::function<void()> notice) = 0;
};

} // namespace qxt
