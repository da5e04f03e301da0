#pragma once

#include "common/FileReplacement.h"
#include "device/DeviceConnection.h"
#include "device/HidDeviceController.h"
#include "image/FirmwareFile.h"
#include "image/ImageBuffers.h"
#include "image/ImageLayout.h"
#include "image/ImageLoad.h"
#include "protocol/CommandSender.h"
#include "protocol/FlashProcedure.h"
#include "protocol/Pacer.h"
#include "simulator/SimulatedBus.h"
#include "support/RecordingObserver.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QString>

#include <memory>
#include <vector>

namespace qxt::test {

// The controller the rig's users flash: the demo's identity at version 2105,
// and a file identity that fits it.
inline constexpr std::uint16_t RigVendor = 0x054C;
inline constexpr std::uint16_t RigProduct = 0x5210;

inline std::shared_ptr<sim::SimulatedDevice> plugRigController(sim::SimulatedBus& bus)
{
    HidDeviceInfo info;
    info.vendorId = RigVendor;
    info.productId = RigProduct;
    info.usagePage = 0xFF00;
    auto device = bus.plug(info);
    device->setIdentity({RigVendor, RigProduct, 0x2105});
    return device;
}

// Runs events until `done` or the limit. No sleep between rounds, unlike the
// tests' waitFor: the rig's users count flashes and executions per second.
template <typename Predicate> bool runEventsUntil(Predicate done, int limitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < limitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

inline FileIdentity rigFileIdentity()
{
    FileIdentity identity;
    identity.VendorID = RigVendor;
    identity.ProductID = RigProduct;
    identity.HardwareRevision = 0x20;
    identity.VersionText = QStringLiteral("2107");
    return identity;
}

// The flash procedure with the real HID layer and connection around it and
// no window: what the flash button's handler has, and nothing the widgets
// add. What it is told is recorded; the flash runs without forcing, so the
// file's identity must fit the controller. Runs on the thread of its event loop.
class FlashRig final : public RecordingObserver
{
public:
    FlashRig(HidBackend& bus, Pacer& pacer, QString path, FileIdentity identity)
        : m_path(std::move(path)), m_identity(std::move(identity)), m_controller(bus),
          m_sender(pacer, [this]() -> ReportChannel* { return m_connection.currentDevice(); }),
          m_connection(m_controller, m_sender, m_inputReport,
                       [this](HidDevice& device, std::uint8_t reportId, const std::uint8_t* data,
                              std::size_t size) {
                           m_flash.inputReport(&device, reportId,
                                               std::span<const std::uint8_t>(data, size));
                       }),
          m_flash(*this, m_sender, m_buffers)
    {
        m_controller.OnEnumerate = [this](HidDevice& device, int index) {
            m_connection.connect(device, index);
            return true;
        };
        m_controller.OnDeviceChange = [this] {
            if (!m_flash.isRunning())
                m_controller.EnumerateDevices();
        };
        m_controller.OnDeviceUnplug = [this](HidDevice& device) {
            m_connection.unplug(device);
            if (m_flash.isRunning() && !m_connection.currentDevice())
                m_flash.deviceLost();
        };
    }
    ~FlashRig() override { m_connection.close(); }

    FlashProcedure& flash() { return m_flash; }
    HidDeviceController& controller() { return m_controller; }
    bool deviceConnected() const { return m_connection.deviceConnected(); }

    // Every file the rig flashes stands for the identity it was given, so
    // that short images fit the controller as well: it is given as loaded.
    void startFlash()
    {
        FlashRequest request;
        request.firmwarePath = m_path;
        request.deviceConnected = m_connection.deviceConnected();
        request.deviceIdentity = m_connection.deviceIdentity();
        request.fileIdentity = m_identity;
        request.lastLoad = LoadedFile{m_path, readFlashFile(m_path).bytes};
        request.dumpPath = FlashProcedure::DumpFileName;
        m_flash.start(request);
    }

    void finished(const FlashOutcome& outcome) override
    {
        if (outcome.newIdentity)
            m_connection.setDeviceIdentity(*outcome.newIdentity);
        RecordingObserver::finished(outcome);
    }

private:
    QString m_path;
    FileIdentity m_identity;
    HidDeviceController m_controller;
    Report m_inputReport{};
    ImageBuffers m_buffers;
    CommandSender m_sender;
    DeviceConnection m_connection;
    FlashProcedure m_flash;
};

} // namespace qxt::test
