#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qxt::sim {

// What the kernel is told about a device made through /dev/uhid.
struct UhidDeviceParameters
{
    std::string name;
    std::uint16_t bus = 0x03; // BUS_USB
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t version = 0; // bcdDevice, not the firmware version
    std::vector<std::uint8_t> reportDescriptor;
};

// One event from the kernel that the device has to act on.
struct UhidEvent
{
    enum class Kind
    {
        Output,    // the host wrote an output report; bytes as written, report ID first
        GetReport, // the host asked for a report; answer with replyGetReport(id)
        SetReport, // the host sent a feature report; answer with replySetReport(id)
        Other      // start, stop, open, close: nothing to do
    };
    Kind kind = Kind::Other;
    std::uint32_t requestId = 0; // GetReport and SetReport
    std::uint8_t reportNumber = 0;
    std::vector<std::uint8_t> bytes;
    QString name; // the kernel's event name, for logs
};

// A HID device of our making through the kernel's uhid interface. The kernel
// attaches hid-generic and a hidraw node to it a moment after create()
// returns, so users wait for udev's event rather than for create().
// One thread only; the destructor destroys the device.
class UhidDevice
{
public:
    UhidDevice() = default;
    ~UhidDevice();
    UhidDevice(const UhidDevice&) = delete;
    UhidDevice& operator=(const UhidDevice&) = delete;

    // Opens /dev/uhid (usually root only) and creates the device. False with
    // the reason in *error.
    bool create(const UhidDeviceParameters& parameters, QString* error);
    // Removes the device; its hidraw node goes and its readers see a hang-up.
    void destroy();
    bool isCreated() const { return m_fd >= 0; }

    // For poll(): readable when an event is waiting.
    int fd() const { return m_fd; }

    // One input report, report ID first as on the wire.
    bool sendInput(std::span<const std::uint8_t> report, QString* error);

    // The next event; nullopt when none could be read (reason in *error).
    std::optional<UhidEvent> readEvent(QString* error);

    // This device has no feature reports: every request is refused.
    bool refuseGetReport(std::uint32_t requestId, QString* error);
    bool refuseSetReport(std::uint32_t requestId, QString* error);

private:
    int m_fd = -1;
};

} // namespace qxt::sim
