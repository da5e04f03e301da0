#pragma once

#include "support/WindowFixture.h"

#include <QByteArray>
#include <QFile>
#include <QProgressBar>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

namespace qxt::test {

using Bytes = std::vector<std::uint8_t>;

// The demo's controller, and the newer firmware the tests flash into it.
inline constexpr std::uint16_t kVendor = 0x054C;
inline constexpr std::uint16_t kProduct = 0x5210;
inline constexpr std::uint16_t kOldVersion = 0x2105;
inline constexpr std::uint16_t kNewVersion = 0x2107;

inline constexpr std::size_t kFlashAddress = 0x100;
inline constexpr std::size_t kFileIdentityOffset = 0x1700;
// The end of the identity's six bytes in the file: a shorter file has no identity.
inline constexpr std::size_t kShortestWithIdentity = 0x1706;
// The image most flash tests write: whole data reports, identity block included.
inline constexpr qsizetype kImageSize = 0x1800;
inline constexpr std::size_t kReports = kImageSize / 32; // 192

// Every byte tells its offset apart from its neighbours; `seed` tells files apart.
inline QByteArray patternFile(qsizetype size, std::uint8_t seed = 3)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i * 7 + seed);
    return bytes;
}

// A firmware file carrying an identity block at 0x1700 (when it is long enough).
inline QByteArray firmwareFile(qsizetype size, std::uint16_t vendor = kVendor,
                               std::uint16_t product = kProduct,
                               std::uint16_t version = kNewVersion, std::uint8_t seed = 3)
{
    QByteArray bytes = patternFile(size, seed);
    if (size >= qsizetype(kShortestWithIdentity)) {
        const std::uint16_t words[] = {vendor, product, version};
        for (std::size_t i = 0; i < 3; ++i) {
            bytes[qsizetype(kFileIdentityOffset + 2 * i)] = static_cast<char>(words[i] >> 8);
            bytes[qsizetype(kFileIdentityOffset + 2 * i + 1)] = static_cast<char>(words[i]);
        }
    }
    return bytes;
}

inline Bytes toBytes(const QByteArray& bytes)
{
    return {bytes.begin(), bytes.end()};
}

// One command on the wire as the controller saw it, decoded by hand from the
// byte layout, with what followed it up to the next command.
struct WireCommand
{
    std::uint8_t code = 0; // 2 write, 3 read, 0 not a command
    std::uint16_t address = 0;
    std::uint16_t length = 0;
    std::size_t dataReports = 0; // after a write command
    std::size_t replies = 0;     // input reports sent before the next command

    friend bool operator==(const WireCommand&, const WireCommand&) = default;
    friend std::ostream& operator<<(std::ostream& out, const WireCommand& command)
    {
        return out << "{code " << int(command.code) << ", address 0x" << std::hex << command.address
                   << std::dec << ", length " << command.length << ", " << command.dataReports
                   << " data, " << command.replies << " replies}";
    }
};

inline WireCommand writeCommand(std::uint16_t address, std::uint16_t length, std::size_t data)
{
    return {2, address, length, data, 1};
}
inline WireCommand readCommand(std::uint16_t address, std::uint16_t length, std::size_t replies)
{
    return {3, address, length, 0, replies};
}
inline WireCommand identityRead()
{
    return readCommand(0x1800, 32, 1);
}

inline std::vector<WireCommand> commandsOnWire(const sim::SimulatedDevice& device)
{
    std::vector<WireCommand> commands;
    std::size_t dataPending = 0;
    for (const sim::WireRecord& record : device.wireLog()) {
        const Bytes& bytes = record.bytes;
        if (record.direction == sim::WireDirection::FromDevice) {
            if (!commands.empty())
                ++commands.back().replies;
            continue;
        }
        if (dataPending > 0) {
            --dataPending;
            ++commands.back().dataReports;
            continue;
        }
        WireCommand command;
        if (bytes.size() == 49 && bytes[0] == 0x01 && bytes[1] == 0x33 && bytes[2] == 0xCC &&
            bytes[3] == 0x55) {
            command.code = bytes[4];
            command.address = static_cast<std::uint16_t>(bytes[5] << 8 | bytes[6]);
            command.length = static_cast<std::uint16_t>(bytes[7] << 8 | bytes[8]);
        }
        if (command.code == 2)
            dataPending = (command.length + 31u) / 32u;
        commands.push_back(command);
    }
    return commands;
}

// The bytes 1-32 of every data report on the wire, in order.
inline Bytes dataOnWire(const sim::SimulatedDevice& device)
{
    Bytes data;
    std::size_t dataPending = 0;
    for (const sim::WireRecord& record : device.wireLog(sim::WireDirection::ToDevice)) {
        if (dataPending > 0) {
            data.insert(data.end(), record.bytes.begin() + 1, record.bytes.begin() + 33);
            --dataPending;
        } else if (record.bytes[4] == 2) {
            dataPending = (std::size_t(record.bytes[7] << 8 | record.bytes[8]) + 31) / 32;
        }
    }
    return data;
}

// A connection that a test makes to watch the window, cut when it ends.
struct ScopedConnection
{
    ScopedConnection() = default;
    ScopedConnection(QMetaObject::Connection connection) : connection(connection) {}
    ScopedConnection& operator=(QMetaObject::Connection other)
    {
        QObject::disconnect(connection);
        connection = other;
        return *this;
    }
    ScopedConnection(const ScopedConnection&) = delete;
    ~ScopedConnection() { QObject::disconnect(connection); }
    QMetaObject::Connection connection;
};

// The fast pacer, with a hook that runs after every pause: the write's
// message processing, where the window lets other events in.
class HookedPacer : public FastPacer
{
public:
    void pause(std::chrono::milliseconds minimum, Input input) override
    {
        FastPacer::pause(minimum, input);
        if (minimum == std::chrono::milliseconds(20))
            ++dataPauses;
        if (onPause)
            onPause(minimum);
    }
    // Pauses after data reports so far: the data reports sent.
    std::size_t dataPauses = 0;
    std::function<void(std::chrono::milliseconds)> onPause;
};

// The main window on the simulated bus with the demo's controller plugged in.
class FlashFixture : public WindowFixture
{
protected:
    void TearDown() override
    {
        hookedPacer.onPause = nullptr;
        dialogs.onMessage = nullptr;
        dialogs.onQuestion = nullptr;
        WindowFixture::TearDown();
        // The simulated handles drop what does not fit, as hidraw does; a
        // test that lost reports that way would otherwise fail for a reason
        // it does not name, or pass by luck.
        if (controller) {
            EXPECT_EQ(controller->droppedReports(), 0u) << "input reports lost at a full handle";
        }
    }

    // Plugs the controller (before the window's first scan) and waits until
    // the window has read its identity.
    std::shared_ptr<sim::SimulatedDevice> openWithController(std::uint16_t vendor = kVendor,
                                                             std::uint16_t product = kProduct,
                                                             std::uint16_t version = kOldVersion)
    {
        controller = bus.plug(controllerInfo(kVendor, kProduct));
        controller->setIdentity({vendor, product, version});
        openWindow();
        EXPECT_TRUE(waitFor([&] { return window->DeviceConnected(); }, kPatience));
        EXPECT_TRUE(waitFor([&] { return text("lVID_FW") != QStringLiteral(" "); }, kPatience));
        return controller;
    }

    // As createWindow(), with the hooked pacer unless a test gives another.
    TForm1& openWindow()
    {
        Pacer& pacer = windowPacer ? *windowPacer : hookedPacer;
        window = std::make_unique<TForm1>(TForm1::Services{bus, pacer, dialogs, settings});
        QDir::setCurrent(folder.path());
        settle(50);
        return *window;
    }

    QString writeFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_EQ(file.write(bytes), bytes.size());
        return path;
    }

    // Button4 with the open dialog answering `path`.
    void load(const QString& path)
    {
        dialogs.chosenFiles.push_back(path);
        child<QPushButton>("Button4")->click();
    }

    // Button5; the wire log starts afresh so that it shows this flash only.
    void pressFlash()
    {
        if (controller)
            controller->clearWireLog();
        child<QPushButton>("Button5")->click();
    }

    // Ends one case of a test that runs several in a row: the window goes
    // first, as when the user quits, then the controller, and what the unplug
    // queued has run before the next case opens a window. The controller's
    // handles must have dropped no report, as at the end of every test.
    void closeAndUnplug()
    {
        window.reset();
        if (controller) {
            EXPECT_EQ(controller->droppedReports(), 0u) << "input reports lost at a full handle";
            bus.unplug(controller->info().path);
            controller.reset();
        }
        settle(20);
    }

    // Until the flash has ended, however it ended.
    bool waitForFlashEnd()
    {
        return waitFor([&] { return !window->flash().isRunning(); }, kPatience);
    }

    QByteArray dump() const
    {
        QFile file(folder.filePath(QStringLiteral("test.bin")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return file.readAll();
    }
    bool dumpExists() const { return QFile::exists(folder.filePath(QStringLiteral("test.bin"))); }

    // The actions that would interleave with a flash.
    std::vector<QWidget*> guardedActions() const
    {
        return {child<QPushButton>("Button4"),   child<QPushButton>("Button5"),
                child<QPushButton>("btRead"),    child<QPushButton>("btWriter"),
                child<QPushButton>("btSaveVID"), child<QPushButton>("BeginISP"),
                child<QPushButton>("Button1"),   child<QPushButton>("Button3")};
    }
    bool allEnabled(bool enabled) const
    {
        for (QWidget* action : guardedActions()) {
            if (action->isEnabled() != enabled)
                return false;
        }
        return true;
    }

    std::vector<QString> messages() const { return dialogs.messages; }

    // Output reports on the wire since the flash was pressed.
    std::size_t reportsSent() const
    {
        return controller->wireLog(sim::WireDirection::ToDevice).size();
    }
    // Yes to the close question, `sentWhenAnswered` reports into a write: the
    // window is gone without a result, and the controller let go. The
    // writer's thread may have had one report under way as Yes was clicked;
    // nothing follows the controller's release.
    void expectClosedByYes(std::size_t sentWhenAnswered) const
    {
        EXPECT_FALSE(window->isVisible());
        EXPECT_THAT(messages(), ::testing::IsEmpty());
        EXPECT_LE(reportsSent(), sentWhenAnswered + 1) << "nothing after Yes";
        EXPECT_EQ(controller->openHandleCount(), 0u);
    }

    HookedPacer hookedPacer;
    // For tests that check the real pace of the wire.
    Pacer* windowPacer = nullptr;
    std::shared_ptr<sim::SimulatedDevice> controller;
};

} // namespace qxt::test
