#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qxt::sim {

// What the host is told about a USB HID gadget: the device descriptor's
// numbers, its strings and the HID function's report descriptor.
struct HidGadgetParameters
{
    // The device controller (UDC) it plugs into, as /sys/class/udc names it,
    // e.g. dummy_udc.0.
    std::string udc;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::uint16_t version = 0; // bcdDevice, not the firmware version
    std::string product;
    std::vector<std::uint8_t> reportDescriptor;
    // The interrupt endpoints' packet size; each report fits one packet.
    std::uint16_t reportLength = 64;
};

// A USB HID device of our making on the device side of a USB controller,
// through configfs (libcomposite, usb_f_hid): the host sees a real USB
// device on its bus, usbhid drives it and gives it a hidraw node. Output
// reports come out of /dev/hidgN as the host's interrupt transfers left
// them, input reports go in there. The host's writes block while the
// gadget has taken none of the reports it already holds, as with hardware.
// Needs root and configfs mounted at /sys/kernel/config. One thread only;
// the destructor removes the gadget.
class HidGadget
{
public:
    enum class SendResult
    {
        Sent,
        Busy, // the host has not yet taken the report before; try again on POLLOUT
        Failed
    };

    HidGadget() = default;
    ~HidGadget();
    HidGadget(const HidGadget&) = delete;
    HidGadget& operator=(const HidGadget&) = delete;

    // Lays out the gadget in configfs and plugs it in. False with the reason
    // in *error; whatever was made is removed again.
    bool create(const HidGadgetParameters& parameters, QString* error);
    // Unplugs it and removes it from configfs.
    void destroy();

    // Binds to the device controller, as a plug goes into a socket, and
    // opens /dev/hidgN, which exists only while the gadget is bound.
    bool plug(QString* error);
    // Unbinds from the device controller: the host sees the device go, as
    // when the cable is pulled. The gadget stays laid out for plug().
    void unplug();
    bool isPlugged() const { return m_fd >= 0; }

    // For poll(): POLLIN when an output report waits, POLLOUT when the host
    // has taken the last input report. -1 while unplugged.
    int fd() const { return m_fd; }

    // The next output report as the host wrote it, report ID first; nullopt
    // when none waits (*error empty) or the read failed (reason in *error).
    std::optional<std::vector<std::uint8_t>> readReport(QString* error);
    SendResult sendInput(std::span<const std::uint8_t> report, QString* error);

private:
    bool layOut(const HidGadgetParameters& parameters, QString* error);
    bool openNode(QString* error);

    std::string m_root; // the gadget's folder in configfs; empty when none
    std::string m_udc;
    std::string m_node;
    int m_fd = -1;
};

} // namespace qxt::sim
