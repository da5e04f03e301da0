#pragma once

#include "SimulatedWire.h"
#include "VirtualClockPacer.h"

#include "image/ImageBuffers.h"
#include "protocol/CommandSender.h"
#include "protocol/FlashProcedure.h"

#include <QByteArray>

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace qxt::test {

// The procedure's user as a window is one: a forced flash of `file`, loaded
// already, into the one controller; what it is told is recorded, and the
// moment the flash ends is taken on the clock.
class VirtualFlashHost final : public FlashHost
{
public:
    using Clock = Pacer::Clock;

    VirtualFlashHost(VirtualClockPacer& pacer, ReportChannel& channel)
        : m_pacer(pacer), m_channel(channel)
    {
    }

    QByteArray file = QByteArray(256, '\x5A'); // eight data reports
    bool connected = true;
    std::vector<FlashMessage> messages;
    std::vector<FlashStatus> statuses;
    int ends = 0;
    std::optional<Clock::time_point> endedAt;
    // What runs while a message box would be open: a dump that was not
    // written says so in one (unless null), as every message does.
    std::function<void()> whileDumpFailureShown;
    std::function<void(FlashMessage)> whileMessageShown;

    FlashInputs inputs() const override
    {
        FlashInputs inputs;
        inputs.firmwarePath = QStringLiteral("firmware.bin");
        inputs.forceUpgrade = true;
        inputs.deviceConnected = connected;
        inputs.deviceIdentity = DeviceIdentity{};
        inputs.lastLoad = LoadedFile{inputs.firmwarePath, file};
        inputs.channel = connected ? &m_channel : nullptr;
        return inputs;
    }
    FlashFile readFirmware(const QString&) override { return {file, file.size(), false}; }
    std::optional<FileIdentity> takeAsLoaded(const QString&, const QByteArray&) override
    {
        return std::nullopt;
    }
    void writeDump(std::span<const std::uint8_t>) override
    {
        if (whileDumpFailureShown)
            whileDumpFailureShown();
    }
    void showMessage(FlashMessage message) override
    {
        messages.push_back(message);
        if (whileMessageShown)
            whileMessageShown(message);
    }
    void showStatus(FlashStatus status) override { statuses.push_back(status); }
    void showNewIdentity(const DeviceIdentity&) override {}
    void flashRunning(bool running) override
    {
        if (running)
            return;
        ++ends;
        endedAt = m_pacer.now();
    }
    void setRange(int, int) override {}
    void setPosition(int) override {}

private:
    VirtualClockPacer& m_pacer;
    ReportChannel& m_channel;
};

// The flash procedure over the thread-free simulated controller on a virtual
// clock: the connection's part is left out (the host gives the identity), so
// a test arms the controller's misbehaviour before the press.
struct VirtualFlashRig
{
    VirtualClockPacer pacer;
    SimulatedWire wire{pacer, {0x054C, 0x5210, 0x2105}};
    VirtualFlashHost host{pacer, wire};
    CommandSender sender{pacer,
                         [this]() -> ReportChannel* { return host.connected ? &wire : nullptr; }};
    ImageBuffers buffers;
    FlashProcedure flash{host, sender, buffers};

    VirtualFlashRig()
    {
        wire.setDataHandler([this](std::uint8_t reportId, std::span<const std::uint8_t> data) {
            if (host.connected)
                flash.DeviceData(&wire, reportId, data);
        });
    }

    // The controller leaves: the channels fail at once, and the notice that
    // tells the window comes from its event loop.
    void unplug()
    {
        wire.unplug();
        pacer.schedule(pacer.now(), [this] {
            host.connected = false;
            if (flash.isRunning())
                flash.deviceLost();
        });
    }

    // Presses the flash button and runs the event loop until the flash is over.
    bool flashToTheEnd()
    {
        flash.Button5Click();
        return pacer.run([this] { return !flash.isRunning(); }, std::chrono::minutes(10), true);
    }
};

} // namespace qxt::test
