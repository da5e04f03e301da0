# The Debian package (scripts/package): qxt-bt-isp_<version>_<arch>.deb with
# everything the install rules lay out under /usr.

set(QXT_PACKAGE_MAINTAINER
    "QXT_BT_ISP maintainers <maintainers@users.noreply.c-seed-248cfc0a.example>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qxt-bt-isp)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT ${QXT_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QXT_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "http://${WebSiteHost}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "firmware update tool for the Korvi Bluetooth game controller")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "A window that writes a firmware file into the Bluetooth game controller
over USB HID, reads it back, compares it and shows the new firmware
version. The udev rule gives the user at the seat access to the
controller. The command line flashes several controllers at once and runs
as a station, also as the systemd service qxt-bt-isp-station@NAME under a
user of its own, flashing each controller as it is plugged in and keeping a
record that its shift report reads. The package also holds a demo on a
simulated controller and a virtual controller on the kernel's uhid, for
trying the tool without hardware.")
# The libraries come from the binaries; what they load at run time does not:
# Qt's Chinese texts for the standard buttons and dialogs, and the SVG icon
# engine for the window icon.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-translations-l10n, libqt6svg6")
# The window's texts are Chinese; without a CJK font they show as boxes. The
# two links open the browser through xdg-open; without it the window says that
# it cannot open them, and flashing needs neither.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-wqy-microhei | fonts-noto-cjk, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_SOURCE_DIR}/debian/postinst ${CMAKE_CURRENT_SOURCE_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# One package for all components (the rule and the virtual controller are
# components only so that a plain install can pick them alone).
set(CPACK_DEB_COMPONENT_INSTALL OFF)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)

include(CPack)
