# Installs Debian packages that are missing, so each script works on a fresh
# Debian 12 machine by itself. As root it runs apt-get; as anyone else it
# prints the exact line to run and stops.

# Qt's Chinese texts and its SVG icon engine are loaded at run time, by name.
BUILD_PACKAGES=(cmake ninja-build g++ pkg-config qt6-base-dev libhidapi-dev libudev-dev
    qt6-translations-l10n libqt6svg6)
# Under Xvfb: the window title as the X server shows it, and input sent
# during a pause by a second X client (xcb's development files). The window
# tests draw with each Chinese font the package recommends.
TEST_PACKAGES=(googletest libgtest-dev libgmock-dev dbus-daemon
    xvfb xauth x11-utils libxcb1-dev fonts-wqy-microhei fonts-noto-cjk)
# scripts/package: CPack's dependency list needs dpkg-shlibdeps and file; the
# manual pages come from the programs' --help.
PACKAGE_PACKAGES=(dpkg-dev file help2man)
# The checks of the package and its desktop files in scripts/test.
CHECK_PACKAGES=(lintian desktop-file-utils appstream)
# scripts/check-format: the code style held by .clang-format.
STYLE_PACKAGES=(clang-format)
# scripts/check-functions: the length and complexity of each function.
FUNCTION_PACKAGES=(pmccabe)
# The fuzz harnesses: clang and its runtime libraries, libFuzzer among them.
FUZZ_PACKAGES=(clang libclang-rt-14-dev)
# The vm test: qemu and the guest's busybox, plus the libraries of Debian's
# udevadm, which runs in the guest from an unpacked package on the host's
# libraries. The kernel, udev and systemd packages themselves are downloaded
# by the test into the build folder, never installed.
VM_PACKAGES=(qemu-system-x86 busybox-static cpio libacl1 libblkid1 libcap2 libkmod2 libselinux1)

missing_packages() {
    local package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
            printf '%s\n' "$package"
        fi
    done
}

ensure_packages() {
    local missing
    mapfile -t missing < <(missing_packages "$@")
    [ "${#missing[@]}" -eq 0 ] && return 0
    if [ "$(id -u)" -eq 0 ]; then
        echo "Installing: ${missing[*]}"
        DEBIAN_FRONTEND=noninteractive apt-get update -q
        DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
    else
        echo "These Debian packages are missing. Install them with:" >&2
        echo "  sudo apt-get install -y --no-install-recommends ${missing[*]}" >&2
        exit 1
    fi
}
