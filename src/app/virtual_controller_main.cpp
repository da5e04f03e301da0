// The controller as a real HID device: the kernel's uhid interface makes a
// hidraw node for it, or with --udc the kernel's USB gadget side makes it a
// USB device that the host's own USB HID driver takes; the device-side core
// of the simulator answers the reports that arrive there. Lets the real
// tool, hidapi and udev be tried without the hardware.

#include "app/GadgetHostLink.h"
#include "app/UhidHostLink.h"
#include "app/VirtualController.h"
#include "app/VirtualControllerOptions.h"

#include <QCoreApplication>

#include <array>
#include <memory>

namespace {

using namespace qxt;

// One vendor-defined application collection with Report ID 1 and one
// 48-byte input and one 48-byte output report, so every report on the wire
// is 49 bytes with the ID first and hidraw passes them through untouched.
constexpr auto kReportDescriptor = std::to_array<std::uint8_t>({
    0x06, 0x00, 0xFF, // Usage Page (vendor-defined 0xFF00)
    0x09, 0x01,       // Usage (1)
    0xA1, 0x01,       // Collection (Application)
    0x85, 0x01,       //   Report ID (1)
    0x15, 0x00,       //   Logical Minimum (0)
    0x26, 0xFF, 0x00, //   Logical Maximum (255)
    0x75, 0x08,       //   Report Size (8 bits)
    0x95, 0x30,       //   Report Count (48)
    0x09, 0x01,       //   Usage (1)
    0x81, 0x02,       //   Input (Data, Variable, Absolute)
    0x09, 0x02,       //   Usage (2)
    0x91, 0x02,       //   Output (Data, Variable, Absolute)
    0xC0,             // End Collection
});

constexpr std::uint16_t kUsbVendorId = 0x054C;
constexpr std::uint16_t kDeviceRelease = 0x0100;

std::unique_ptr<app::HostLink> hostLink(const app::VirtualControllerOptions& options)
{
    const std::vector<std::uint8_t> descriptor(kReportDescriptor.begin(), kReportDescriptor.end());
    if (!options.udc.isEmpty()) {
        sim::HidGadgetParameters parameters;
        parameters.udc = options.udc.toStdString();
        parameters.vendorId = kUsbVendorId;
        parameters.productId = options.productId;
        parameters.version = kDeviceRelease;
        parameters.product = options.name.toStdString();
        parameters.reportDescriptor = descriptor;
        return std::make_unique<app::GadgetHostLink>(parameters);
    }
    sim::UhidDeviceParameters parameters;
    parameters.name = options.name.toStdString();
    parameters.vendorId = kUsbVendorId;
    parameters.productId = options.productId;
    parameters.version = kDeviceRelease;
    parameters.reportDescriptor = descriptor;
    return std::make_unique<app::UhidHostLink>(parameters, options.log);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qxt-bt-isp-virtual-controller"));
    const auto options = app::parseVirtualControllerOptions(application);
    if (!options)
        return app::kExitSetupFailed;
    return app::VirtualController(*options, hostLink(*options)).run();
}
