/*
 * Finds the USB port path of a hidraw node by resolving its sysfs class link to the real device
 * path, then testing that path's components from the end until one is shaped like a USB device
 * name.
 */
#include "device/UsbPort.h"

#include <climits>
#include <cstdlib>
#include <memory>

namespace qxt {

namespace {

// "<bus>-<port>[.<port>...]", as the kernel names a USB device; interfaces
// add ":<config>.<interface>", root hubs are "usb<bus>".
bool namesUsbDevice(std::string_view name)
{
    // True at the start and after each separator, so an empty number fails, as in "-2", "1-" or
    // "1-2..3".
    bool digitExpected = true;
    bool dashSeen = false;
    for (const char c : name) {
        if (c >= '0' && c <= '9') {
            digitExpected = false;
            continue;
        }
        if (digitExpected)
            return false;
        // One dash, and dots only after it: "1-2.3" passes, while "1-2.3:1.0" stops at the colon.
        if (c == '-' && !dashSeen) {
            dashSeen = true;
        } else if (c != '.' || !dashSeen) {
            return false;
        }
        digitExpected = true;
    }
    return dashSeen && !digitExpected;
}

} // namespace

std::string usbPortOfSysPath(std::string_view sysPath)
{
    // Going from the end meets the device before the hubs above it: "1-2.3" is returned before
    // "1-2" is tried.
    while (!sysPath.empty()) {
        const std::size_t slash = sysPath.find_last_of('/');
        const std::string_view name =
            slash == std::string_view::npos ? sysPath : sysPath.substr(slash + 1);
        if (namesUsbDevice(name))
            return std::string(name);
        if (slash == std::string_view::npos)
            break;
        sysPath = sysPath.substr(0, slash);
    }
    return {};
}

std::string usbPortOfHidrawNode(const std::string& node)
{
    const std::size_t slash = node.find_last_of('/');
    const std::string name = slash == std::string::npos ? node : node.substr(slash + 1);
    if (name.rfind("hidraw", 0) != 0)
        return {};
    const std::string link = "/sys/class/hidraw/" + name;
    // realpath() allocates the result with malloc, hence the free() deleter; null means the link
    // did not resolve.
    const std::unique_ptr<char, decltype(&std::free)> resolved(realpath(link.c_str(), nullptr),
                                                               &std::free);
    return resolved ? usbPortOfSysPath(resolved.get()) : std::string();
}

} // namespace qxt
