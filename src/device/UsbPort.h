#pragma once

#include <string>
#include <string_view>

namespace qxt {

// The USB port path of the USB device that a sysfs device path lies under:
// the last component that names a USB device rather than an interface or a
// root hub ("1-2.3" in ".../usb1/1-2/1-2.3/1-2.3:1.0/0003:054C:0ABC.0005/
// hidraw/hidraw3"). Empty when there is none.
std::string usbPortOfSysPath(std::string_view sysPath);

// The USB port path of a hidraw node such as "/dev/hidraw3", from sysfs;
// empty when it has none or sysfs does not say.
std::string usbPortOfHidrawNode(const std::string& node);

} // namespace qxt
