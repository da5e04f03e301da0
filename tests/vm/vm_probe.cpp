// Runs inside the test VM (run-vm-test.sh) as an ordinary user at the seat,
// with udevd running and the project's udev rule installed, and drives the
// HID layer and the main window against virtual controllers on the real
// kernel: hidraw, hidapi, udev's events and the node's permissions are all
// the real ones here. It starts and stops the virtual controllers itself, so
// it needs a /dev/uhid it may open, and no other device of vendor 054C.
//
// The suite WithoutTheRule runs on its own, after the VM has removed the rule.

#include "device/HidDeviceController.h"
#include "device/HidapiBackend.h"
#include "protocol/CommandSender.h"
#include "protocol/EventLoopPacer.h"
#include "protocol/Report.h"
#include "settings/IniSettingsStore.h"
#include "support/EventWait.h"
#include "support/RecordingDialogs.h"
#include "ui/TForm1.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <thread>
#include <vector>
// The control types of the windows' forms, which tests reach by object name.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>

// Readable failure messages for the window's texts.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace qxt::test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kVendor = 0x054C;
// Emulated machines are slow, and Qt programs start slowly on them; these
// limits only keep a broken run from hanging.
constexpr int kLimitMs = 60'000;

QString hex4(std::uint16_t value)
{
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')).toUpper();
}

// A virtual controller as a child process. Its standard input is a pipe, so
// closing it removes the device, and so does this process dying.
class VirtualController
{
public:
    explicit VirtualController(QStringList arguments)
    {
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput,
                         [this] { m_output += m_process.readAllStandardOutput(); });
        QObject::connect(&m_process, &QProcess::readyReadStandardError,
                         [this] { m_errors += m_process.readAllStandardError(); });
        const QByteArray program = qgetenv("QXT_VIRTUAL_CONTROLLER");
        m_process.start(program.isEmpty() ? QCoreApplication::applicationDirPath() +
                                                QStringLiteral("/qxt-bt-isp-virtual-controller")
                                          : QString::fromLocal8Bit(program),
                        arguments);
    }
    ~VirtualController()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.closeWriteChannel();
            if (!m_process.waitForFinished(kLimitMs))
                m_process.kill();
            m_process.waitForFinished(kLimitMs);
        }
    }

    // True once the kernel took the device; its hidraw node follows later.
    bool created()
    {
        return waitFor([this] { return m_output.contains("created") || finished(); }, kLimitMs) &&
               m_output.contains("created");
    }
    // Pulls the plug by closing the lifeline and waits for the program's end.
    bool unplug()
    {
        m_process.closeWriteChannel();
        return waitForEnd();
    }
    void terminate() { m_process.terminate(); }
    bool waitForEnd()
    {
        return waitFor([this] { return finished(); }, kLimitMs);
    }

    bool finished() const { return m_process.state() == QProcess::NotRunning; }
    int exitCode() const { return m_process.exitCode(); }
    QString output() const { return QString::fromLocal8Bit(m_output); }
    QString errors() const { return QString::fromLocal8Bit(m_errors); }

private:
    QProcess m_process;
    QByteArray m_output;
    QByteArray m_errors;
};

// What reached a device's data handler.
struct HandledReport
{
    std::uint8_t reportId = 0;
    std::vector<std::uint8_t> data;
};

class HidLayerOnHidraw : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(backend.monitor().watchesUdev()) << "udevd is not running in the VM";
        controller.OnDeviceChange = [this] { ++changes; };
        controller.OnArrival = [this](HidDevice& device) {
            if (device.VendorID() == kVendor)
                arrivals.push_back(device.info());
        };
        controller.OnDeviceUnplug = [this](HidDevice& device) {
            if (device.VendorID() != kVendor)
                return;
            unplugs.push_back(device.info());
            unpluggedWhileMarkedGone = unpluggedWhileMarkedGone && !device.isPluggedIn();
            if (device.isCheckedOut())
                device.Release();
        };
        ASSERT_TRUE(waitFor([this] { return changes > 0; }, kLimitMs)) << "no first rescan";
    }

    // Waits for the controller's hidraw node to reach the device list.
    std::shared_ptr<HidDevice> waitForController()
    {
        std::shared_ptr<HidDevice> found;
        waitFor(
            [&] {
                for (const std::shared_ptr<HidDevice>& device : controller.devices()) {
                    if (device->VendorID() == kVendor)
                        found = device;
                }
                return found != nullptr;
            },
            kLimitMs);
        return found;
    }

    // Checks out the controller the way the connection does: by vendor ID in
    // an enumeration, never by interface number (uhid has none).
    std::shared_ptr<HidDevice> checkOutController()
    {
        if (!waitForController())
            return nullptr;
        index = -1;
        controller.OnEnumerate = [&](HidDevice& device, int position) {
            if (device.VendorID() == kVendor)
                index = position;
            return true;
        };
        controller.EnumerateDevices();
        controller.OnEnumerate = nullptr;
        if (index < 0 || !controller.CheckOutDevice(index))
            return nullptr;
        std::shared_ptr<HidDevice> device =
            controller.devices().at(static_cast<std::size_t>(index));
        const bool handlerSet = device->SetDataHandler(
            [this](HidDevice&, std::uint8_t reportId, const std::uint8_t* data, std::size_t size) {
                handled.push_back({reportId, std::vector<std::uint8_t>(data, data + size)});
            });
        EXPECT_TRUE(handlerSet) << device->openError().toStdString();
        return device;
    }

    HidapiBackend backend;
    HidDeviceController controller{backend};
    int changes = 0;
    std::vector<HidDeviceInfo> arrivals;
    std::vector<HidDeviceInfo> unplugs;
    bool unpluggedWhileMarkedGone = true;
    std::vector<HandledReport> handled;
    int index = -1; // list position of the checked-out controller
};

TEST_F(HidLayerOnHidraw, FindsTheControllerAndReadsItsIdentityOnBothChannels)
{
    VirtualController virtualController(
        {QStringLiteral("--product"), QStringLiteral("1234"), QStringLiteral("--identity-product"),
         QStringLiteral("5678"), QStringLiteral("--firmware-version"), QStringLiteral("9ABC")});
    ASSERT_TRUE(virtualController.created()) << virtualController.errors().toStdString();

    std::shared_ptr<HidDevice> device = checkOutController();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->ProductID(), 0x1234);
    EXPECT_EQ(device->info().usagePage, 0xFF00);
    EXPECT_FALSE(controller.CheckOutDevice(index));

    // The rule grants the seat's user an ACL entry; the node itself stays
    // closed to everyone else.
    struct stat node = {};
    ASSERT_EQ(::stat(device->info().path.c_str(), &node), 0);
    EXPECT_EQ(node.st_mode & 0007, 0u) << std::oct << node.st_mode;

    ASSERT_TRUE(device->WriteReport(makeCommandReport(Command::Read, IdentityAddress, 32)));
    Report reply{};
    ASSERT_EQ(device->ReadReport(reply, std::chrono::milliseconds(kLimitMs)), ReadOutcome::Data);
    EXPECT_EQ(reply[0], kReportId);
    const std::optional<DeviceIdentity> identity = decodeIdentityBlock(inputData(reply));
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(identity->VendorID, kVendor);
    EXPECT_EQ(identity->ProductID, 0x5678);
    EXPECT_EQ(identity->Version, 0x9ABC);
    EXPECT_EQ(identity->HardwareRevision, 0x90);

    // hidraw gives each open handle its own copy: the data handler sees the
    // very reply the synchronous read took.
    ASSERT_TRUE(waitFor([&] { return !handled.empty(); }, kLimitMs));
    ASSERT_EQ(handled.size(), 1u);
    EXPECT_EQ(handled[0].reportId, kReportId);
    EXPECT_TRUE(
        std::equal(handled[0].data.begin(), handled[0].data.end(), reply.begin() + 1, reply.end()));
    EXPECT_EQ(handled[0].data.size(), kReportSize - 1);

    device->Release();
    EXPECT_TRUE(virtualController.unplug());
    EXPECT_EQ(virtualController.exitCode(), 0) << virtualController.errors().toStdString();
}

// The readers sleep in reads far longer than any exchange and are woken to
// look or to stop: on the real node a wake ends the read under way, once.
TEST_F(HidLayerOnHidraw, AWakeEndsAReadOfTheNodeOnce)
{
    VirtualController virtualController({});
    ASSERT_TRUE(virtualController.created()) << virtualController.errors().toStdString();
    std::shared_ptr<HidDevice> found = waitForController();
    ASSERT_NE(found, nullptr);
    QString error;
    std::unique_ptr<HidHandle> handle = backend.open(found->info().path, &error);
    ASSERT_NE(handle, nullptr) << error.toStdString();
    std::vector<std::uint8_t> buffer(64);

    std::atomic<bool> ended{false};
    HidReadStatus status = HidReadStatus::Report;
    std::thread reader([&] {
        status = handle->read(buffer.data(), buffer.size(), 3 * kLimitMs).status;
        ended = true;
    });
    handle->wakeRead();
    EXPECT_TRUE(waitFor([&] { return ended.load(); }, kLimitMs)) << "the woken read ended";
    reader.join();
    EXPECT_EQ(status, HidReadStatus::TimedOut);

    // The wake was used up: the next read waits for the reply.
    const Report command = makeCommandReport(Command::Read, IdentityAddress, 32);
    ASSERT_TRUE(handle->write(command.data(), command.size()).written);
    const HidReadResult reply = handle->read(buffer.data(), buffer.size(), kLimitMs);
    ASSERT_EQ(reply.status, HidReadStatus::Report);
    EXPECT_EQ(reply.size, kReportSize);
    handle.reset();
    EXPECT_TRUE(virtualController.unplug());
}

TEST_F(HidLayerOnHidraw, WritesThirtyThreeBytesAndReadsThemBack)
{
    VirtualController virtualController({});
    ASSERT_TRUE(virtualController.created()) << virtualController.errors().toStdString();
    std::shared_ptr<HidDevice> device = checkOutController();
    ASSERT_NE(device, nullptr);

    // The 33 bytes of the image, then what the buffer holds after it: the
    // second data report carries those too, and the read-back returns them.
    std::vector<std::uint8_t> image(0x10000, 0);
    for (std::size_t i = 0; i < 33; ++i)
        image[256 + i] = static_cast<std::uint8_t>(0xA0 + i);
    std::fill(image.begin() + 256 + 33, image.begin() + 256 + 64, 0x5E);

    EventLoopPacer pacer;
    CommandSender sender(pacer, [&]() -> ReportChannel* { return device.get(); });
    Report acknowledgement{};
    ASSERT_EQ(sender.WriteData(256, 33, image, acknowledgement, nullptr), SendOutcome::Done);
    // The controller echoes the command's header: it came through unshifted.
    const std::array<std::uint8_t, 9> header{kReportId, 0x33, 0xCC, 0x55, 0x02,
                                             0x01,      0x00, 0x00, 0x21};
    EXPECT_TRUE(std::equal(header.begin(), header.end(), acknowledgement.begin()));

    ASSERT_EQ(sender.ReadData(256, 64), SendOutcome::Done);
    ASSERT_TRUE(waitFor([&] { return handled.size() >= 3; }, kLimitMs)) << handled.size();
    std::vector<std::uint8_t> readBack;
    for (std::size_t n = 1; n < handled.size(); ++n) {
        const auto& data = handled[n].data;
        readBack.insert(readBack.end(), data.begin(), data.begin() + kChunkSize);
    }
    EXPECT_EQ(readBack, std::vector<std::uint8_t>(image.begin() + 256, image.begin() + 256 + 64));

    device->Release();
    ASSERT_TRUE(virtualController.unplug());
    // The write command, exactly two data reports and the read command.
    EXPECT_TRUE(virtualController.output().contains(QStringLiteral("4 reports received, 0 "
                                                                   "rejected, 0 protocol")))
        << virtualController.output().toStdString();
    EXPECT_EQ(virtualController.exitCode(), 0);
}

TEST_F(HidLayerOnHidraw, AWriteWithoutTheReportIdIsTakenByHidrawAndRejectedByTheController)
{
    VirtualController virtualController({});
    ASSERT_TRUE(virtualController.created());
    std::shared_ptr<HidDevice> found = waitForController();
    ASSERT_NE(found, nullptr);

    QString error;
    std::unique_ptr<HidHandle> handle = backend.open(found->info().path, &error);
    ASSERT_NE(handle, nullptr) << error.toStdString();
    const Report command = makeCommandReport(Command::Read, IdentityAddress, 32);
    EXPECT_TRUE(handle->write(command.data() + 1, command.size() - 1).written);

    ASSERT_TRUE(waitFor([&] { return virtualController.errors().contains("REJECTED"); }, kLimitMs));
    EXPECT_TRUE(virtualController.errors().contains(QStringLiteral("48 bytes starting with 33")))
        << virtualController.errors().toStdString();
    ASSERT_TRUE(virtualController.unplug());
    EXPECT_EQ(virtualController.exitCode(), 2);

    // On a handle that outlived its device, hidraw refuses the write.
    const HidWriteResult late = handle->write(command.data(), command.size());
    EXPECT_FALSE(late.written);
    EXPECT_EQ(late.error, QString::fromLocal8Bit(std::strerror(ENODEV)));
}

TEST_F(HidLayerOnHidraw, PlugAndUnplugReachTheControllersEvents)
{
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const int changesBefore = changes;
        VirtualController virtualController({});
        ASSERT_TRUE(virtualController.created());
        ASSERT_TRUE(waitFor([&] { return arrivals.size() == std::size_t(round) + 1; }, kLimitMs));
        EXPECT_GT(changes, changesBefore);
        std::shared_ptr<HidDevice> device = checkOutController();
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(device->info(), arrivals.back());

        const int changesPlugged = changes;
        ASSERT_TRUE(virtualController.unplug());
        ASSERT_TRUE(waitFor([&] { return unplugs.size() == std::size_t(round) + 1; }, kLimitMs));
        EXPECT_EQ(unplugs.back(), arrivals.back());
        EXPECT_TRUE(waitFor([&] { return changes > changesPlugged; }, kLimitMs));
        EXPECT_FALSE(device->isCheckedOut());
        EXPECT_FALSE(device->WriteReport(makeCommandReport(Command::Read, IdentityAddress, 32)));
        for (const std::shared_ptr<HidDevice>& listed : controller.devices())
            EXPECT_NE(listed->VendorID(), kVendor);
    }
    EXPECT_TRUE(unpluggedWhileMarkedGone);
}

TEST_F(HidLayerOnHidraw, UnplugWhileAReadWaitsEndsTheRead)
{
    VirtualController virtualController({QStringLiteral("--no-answer")});
    ASSERT_TRUE(virtualController.created());
    std::shared_ptr<HidDevice> device = checkOutController();
    ASSERT_NE(device, nullptr);

    ASSERT_TRUE(device->WriteReport(makeCommandReport(Command::Read, IdentityAddress, 32)));
    // The read waits in a local event loop, where this timer pulls the plug.
    QTimer::singleShot(500ms, [&] { virtualController.terminate(); });
    Report reply{};
    EXPECT_EQ(device->ReadReport(reply, std::chrono::milliseconds(4 * kLimitMs)),
              ReadOutcome::DeviceGone);
    // A hang-up tells no more than that the device is gone.
    EXPECT_EQ(device->failureReason(), QString::fromLocal8Bit(std::strerror(ENODEV)));

    EXPECT_TRUE(waitFor([&] { return !unplugs.empty(); }, kLimitMs));
    EXPECT_FALSE(device->WriteReport(makeCommandReport(Command::Read, IdentityAddress, 32)));
    if (device->isCheckedOut())
        device->Release();
    ASSERT_TRUE(virtualController.waitForEnd());
    EXPECT_TRUE(virtualController.output().contains(QStringLiteral("signal 15")))
        << virtualController.output().toStdString();
    EXPECT_TRUE(handled.empty());
}

// The real main window on the real backend, as the tool runs it.
class WindowOnHidraw : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        window = std::make_unique<TForm1>(TForm1::Services{backend, pacer, dialogs, settings});
        window->show();
    }
    void TearDown() override { window.reset(); }

    QString label21() const
    {
        return window->findChild<QLabel*>(QStringLiteral("Label21"))->text();
    }

    HidapiBackend backend;
    EventLoopPacer pacer;
    RecordingDialogs dialogs;
    QTemporaryDir folder;
    IniSettingsStore settings{folder.filePath(QStringLiteral("settings.ini"))};
    std::unique_ptr<TForm1> window;
};

// The newest hidraw node, in milliseconds since the epoch: when devtmpfs
// made it (its modification time) and when udev last changed its owner or
// ACL (its change time), which is when the user could open it.
struct NodeTimes
{
    qint64 madeMs = 0;
    qint64 openableMs = 0;
};

qint64 milliseconds(const timespec& time)
{
    return qint64(time.tv_sec) * 1000 + time.tv_nsec / 1000000;
}

std::optional<NodeTimes> newestHidrawNode()
{
    std::optional<NodeTimes> newest;
    const QStringList nodes =
        QDir(QStringLiteral("/dev")).entryList({QStringLiteral("hidraw*")}, QDir::System);
    for (const QString& node : nodes) {
        struct stat status = {};
        if (::stat(qPrintable(QStringLiteral("/dev/") + node), &status) != 0)
            continue;
        const NodeTimes times{milliseconds(status.st_mtim), milliseconds(status.st_ctim)};
        if (!newest || times.madeMs > newest->madeMs)
            newest = times;
    }
    return newest;
}

TEST_F(WindowOnHidraw, ShowsTheConnectedControllerAndThenTheDisconnectedState)
{
    QElapsedTimer sinceStarted;
    sinceStarted.start();
    std::optional<qint64> shownMs;
    VirtualController virtualController(
        {QStringLiteral("--product"), QStringLiteral("2345"), QStringLiteral("--identity-product"),
         QStringLiteral("6789"), QStringLiteral("--firmware-version"), QStringLiteral("1A05")});
    ASSERT_TRUE(virtualController.created());
    ASSERT_TRUE(waitFor(
        [&] {
            if (window->findChild<QLabel*>(QStringLiteral("lVerFW"))->text() !=
                QStringLiteral("1A05"))
                return false;
            shownMs = QDateTime::currentMSecsSinceEpoch();
            return true;
        },
        kLimitMs))
        << window->findChild<QLabel*>(QStringLiteral("Label24"))->text().toStdString();
    // Figures for the record, not limits. The window usually shows the
    // identity before the virtual controller has said that its node is
    // there, so the first includes the program's own start.
    std::printf("hot-plug on the real kernel: virtual controller started -> identity shown: "
                "%lld ms\n",
                static_cast<long long>(sinceStarted.elapsed()));
    if (const std::optional<NodeTimes> node = newestHidrawNode())
        std::printf("hot-plug on the real kernel: node made -> identity shown: %lld ms "
                    "(target <= 100 ms), of which udev's rules until it could be opened: "
                    "%lld ms\n",
                    static_cast<long long>(*shownMs - node->madeMs),
                    static_cast<long long>(node->openableMs - node->madeMs));
    EXPECT_TRUE(window->DeviceConnected());
    EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("lConnect"))->text(),
              QStringLiteral("  Connect"));
    EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("lPID"))->text(), hex4(0x2345));
    EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("lVID_FW"))->text(), hex4(kVendor));
    EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("lPID_FW"))->text(), hex4(0x6789));
    EXPECT_EQ(label21(), QStringLiteral("Quillon蓝牙游戏手柄"));
    EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("Label24"))->text(),
              QStringLiteral("没有加载刷机文件"));

    ASSERT_TRUE(virtualController.unplug());
    // Only the disconnected state names no controller; the start text pads it.
    ASSERT_TRUE(waitFor([&] { return label21() == QStringLiteral("无"); }, kLimitMs));
    EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("lConnect"))->text(),
              QStringLiteral("DisConnect"));
    EXPECT_FALSE(window->DeviceConnected());
    EXPECT_EQ(window->CurrentDevice(), nullptr);
    EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("Label24"))->text(),
              QStringLiteral("设备没有插入"));
    EXPECT_TRUE(dialogs.messages.empty());
    EXPECT_TRUE(dialogs.errors.empty());
    EXPECT_EQ(virtualController.exitCode(), 0) << virtualController.errors().toStdString();
}

// A flash as a user makes it: a firmware of more than six thousand bytes whose
// identity fits, written at the real pace and read back as fast as the
// controller answers, one report each millisecond of its USB polling. hidraw
// keeps 64 unread reports per handle, so a reader that falls behind shows up
// here as a read-back that never completes.
TEST_F(WindowOnHidraw, FlashesAFirmwareReadBackAtTheControllersFullPace)
{
    constexpr qsizetype kSize = 6177; // 194 reports each way
    VirtualController virtualController(
        {QStringLiteral("--product"), QStringLiteral("5210"), QStringLiteral("--firmware-version"),
         QStringLiteral("2105"), QStringLiteral("--reply-interval"), QStringLiteral("1")});
    ASSERT_TRUE(virtualController.created()) << virtualController.errors().toStdString();
    ASSERT_TRUE(waitFor(
        [&] {
            return window->findChild<QLabel*>(QStringLiteral("lVerFW"))->text() ==
                   QStringLiteral("2105");
        },
        kLimitMs))
        << window->findChild<QLabel*>(QStringLiteral("Label24"))->text().toStdString();

    QByteArray firmware(kSize, Qt::Uninitialized);
    for (qsizetype i = 0; i < kSize; ++i)
        firmware[i] = static_cast<char>(i * 7 + 3);
    const char identity[] = {'\x05', '\x4C', '\x52', '\x10', '\x21', '\x07'};
    firmware.replace(0x1700, 6, QByteArray(identity, 6));
    const QString path = folder.filePath(QStringLiteral("firmware.bin"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(firmware), kSize);
    file.close();
    dialogs.chosenFiles.push_back(path);
    window->findChild<QPushButton*>(QStringLiteral("Button4"))->click();
    ASSERT_EQ(window->findChild<QLabel*>(QStringLiteral("Label24"))->text(),
              QStringLiteral("可刷入"));

    QElapsedTimer clock;
    clock.start();
    window->findChild<QPushButton*>(QStringLiteral("Button5"))->click();
    ASSERT_TRUE(waitFor([&] { return !window->flash().isRunning(); }, 4 * kLimitMs));
    const double seconds = clock.elapsed() / 1000.0;
    std::printf("flash of %lld bytes: %.1f s\n", static_cast<long long>(kSize), seconds);
    std::fflush(stdout);

    EXPECT_EQ(dialogs.messages, std::vector<QString>{QStringLiteral("写入完成")});
    EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("lVerFW"))->text(), QStringLiteral("2107"));
    EXPECT_EQ(window->findChild<QLabel*>(QStringLiteral("Label17"))->text(),
              QStringLiteral("校验......"));
    // Whole chunks come back: the last one carries the zero buffer past the image.
    QFile dump(QDir::current().filePath(QStringLiteral("test.bin")));
    ASSERT_TRUE(dump.open(QIODevice::ReadOnly)) << dump.fileName().toStdString();
    const QByteArray expected = QByteArray(256, '\0') + firmware + QByteArray(6208 - kSize, '\0');
    EXPECT_TRUE(dump.readAll() == expected);

    ASSERT_TRUE(virtualController.unplug());
    EXPECT_TRUE(virtualController.output().contains(QStringLiteral("0 rejected, 0 protocol")))
        << virtualController.output().toStdString();
    EXPECT_EQ(virtualController.exitCode(), 0) << virtualController.errors().toStdString();
}

// Runs once the VM has removed the project's rule: the node keeps root's
// 0600 and nothing else gives this user access.
using WithoutTheRule = WindowOnHidraw;

TEST_F(WithoutTheRule, TheUserCannotOpenTheNodeAndTheWindowSaysSo)
{
    VirtualController virtualController({});
    ASSERT_TRUE(virtualController.created());
    ASSERT_TRUE(waitFor(
        [&] {
            return window->findChild<QLabel*>(QStringLiteral("Label24"))->text() ==
                   QStringLiteral("无法打开设备，请检查权限");
        },
        kLimitMs))
        << window->findChild<QLabel*>(QStringLiteral("Label24"))->text().toStdString();
    EXPECT_FALSE(window->DeviceConnected());

    std::string path;
    for (const HidDeviceInfo& info : backend.enumerate()) {
        if (info.vendorId == kVendor)
            path = info.path;
    }
    ASSERT_FALSE(path.empty());
    QString error;
    EXPECT_EQ(backend.open(path, &error), nullptr);
    EXPECT_TRUE(error.contains(QStringLiteral("Permission denied"))) << error.toStdString();
}

} // namespace
} // namespace qxt::test
