#include "device/HidapiBackend.h"
#include "device/UsbPort.h"

#include "support/EventWait.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>

// No HID device is attached where these run; the exchange with a real
// hidraw node is tested against a virtual controller in a VM.

namespace qxt {
namespace {

using namespace std::chrono_literals;

using test::settle;
using test::waitFor;

TEST(HidapiBackend, EnumeratesEachNodeOnceWithItsPath)
{
    HidapiBackend backend;
    const std::vector<HidDeviceInfo> devices = backend.enumerate();
    if (devices.empty())
        GTEST_SKIP() << "no HID device on this machine, so there is no list to check"
                     << (backend.listError().isEmpty() ? std::string()
                                                       : ": " + backend.listError().toStdString());
    std::set<std::string> paths;
    for (const HidDeviceInfo& device : devices) {
        EXPECT_FALSE(device.path.empty());
        EXPECT_TRUE(paths.insert(device.path).second) << "listed twice: " << device.path;
    }
}

// The port names the socket, so it must come from the USB device itself:
// not from its interface, the hub above it or the PCI controller.
TEST(UsbPort, IsTheUsbDeviceAboveTheNode)
{
    struct Case
    {
        const char* sysPath;
        const char* port;
    };
    const Case cases[] = {
        {"/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/0003:054C:0ABC.0005/hidraw/"
         "hidraw3",
         "1-2"},
        {"/sys/devices/pci0000:00/0000:00:14.0/usb3/3-1/3-1.4/3-1.4.2/3-1.4.2:1.1/"
         "0003:054C:0ABC.000A/hidraw/hidraw0",
         "3-1.4.2"},
        {"/sys/devices/virtual/misc/uhid/0003:054C:0ABC.0001/hidraw/hidraw1", ""},
        {"/sys/devices/pci0000:00/0000:00:14.0/usb1/1-0:1.0", ""},
        {"/sys/devices/platform/soc/1-2.x/hidraw/hidraw0", ""},
        {"1-2.3", "1-2.3"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(usbPortOfSysPath(c.sysPath), c.port) << c.sysPath;
    EXPECT_EQ(usbPortOfHidrawNode("/dev/sda"), "") << "not a hidraw node";
    EXPECT_EQ(usbPortOfHidrawNode("/dev/hidraw9999"), "") << "no such node";
}

// hidapi that does not start lists nothing and opens nothing, says why once,
// and is tried again by the next enumeration.
TEST(HidapiBackend, AFailedStartIsOneClearMessageAndTriedAgain)
{
    static int failures = 0;
    failures = 3; // the construction, the enumeration and the open
    QStringList warnings;
    static QStringList* captured = nullptr;
    captured = &warnings;
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            if (type == QtWarningMsg)
                *captured << text;
        });
    HidapiBackend backend({}, [] { return failures-- > 0 ? -1 : 0; });
    EXPECT_TRUE(backend.enumerate().empty());
    QString error;
    EXPECT_EQ(backend.open("/dev/hidraw0", &error), nullptr);
    qInstallMessageHandler(previous);

    ASSERT_EQ(warnings.size(), 1) << warnings.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(warnings.front().startsWith(QLatin1String("Cannot list the HID devices: ")))
        << warnings.front().toStdString();
    EXPECT_EQ(error, warnings.front());
    EXPECT_EQ(backend.listError(), warnings.front());

    // The next start succeeds: the list can be read again.
    static_cast<void>(backend.enumerate());
    EXPECT_TRUE(backend.listError().isEmpty());
}

struct OpenFailure
{
    const char* path;
    int expectedErrno; // 0: any reason will do, as long as there is one
};

class HidapiOpenFailure : public testing::TestWithParam<OpenFailure>
{
};

TEST_P(HidapiOpenFailure, ReturnsNoHandleAndSaysWhy)
{
    HidapiBackend backend;
    QString error;
    EXPECT_EQ(backend.open(GetParam().path, &error), nullptr);
    EXPECT_FALSE(error.isEmpty());
    if (GetParam().expectedErrno != 0) {
        EXPECT_TRUE(error.contains(QString::fromLocal8Bit(std::strerror(GetParam().expectedErrno))))
            << error.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, HidapiOpenFailure,
                         testing::Values(OpenFailure{"/dev/qxt-no-such-hidraw", ENOENT},
                                         OpenFailure{"/", 0},
                                         // A node that opens but is no hidraw node:
                                         // hidapi itself crashes on it.
                                         OpenFailure{"/dev/null", 0}));

TEST(HidapiBackend, FallbackNoticesComeFromTheEventLoopUntilCleared)
{
    HidapiBackend backend(UdevMonitorOptions{.useUdev = false, .fallbackInterval = 5ms});
    ASSERT_FALSE(backend.monitor().watchesUdev());

    // The first notice replaces itself; the running function must survive that.
    int first = 0;
    int second = 0;
    backend.setChangeNotice([&] {
        backend.setChangeNotice([&] { ++second; });
        ++first; // reaches its captures through the replaced function
    });
    EXPECT_EQ(first, 0) << "a notice was raised from inside setChangeNotice";

    ASSERT_TRUE(waitFor([&] { return second >= 2; }));
    EXPECT_EQ(first, 1);

    backend.setChangeNotice({});
    const int cleared = second;
    settle(50ms);
    EXPECT_EQ(second, cleared);
}

TEST(UdevMonitor, WithoutUdevDaemonFallsBackToPeriodicNotices)
{
    // A monitor on source "udev" opens fine without the daemon and then never
    // reports anything, as in most containers.
    if (QFileInfo::exists(QStringLiteral("/run/udev/control"))) {
        GTEST_SKIP() << "a udev daemon runs here";
    }
    UdevMonitor monitor(UdevMonitorOptions{.useUdev = true, .fallbackInterval = 5ms});
    EXPECT_FALSE(monitor.watchesUdev());
    int notices = 0;
    monitor.setChangeNotice([&] { ++notices; });
    EXPECT_TRUE(waitFor([&] { return notices >= 2; }));
}

} // namespace
} // namespace qxt
