#pragma once

#include "simulator/SimulatedDevice.h"
#include "support/WindowFixture.h"
#include "ui/ShapeWidget.h"

#include <QApplication>
#include <QLabel>
#include <QTimer>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

// Readable failures: gtest finds this through the argument's namespace.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QColor& color, std::ostream* out)
{
    *out << color.name().toStdString();
}
QT_END_NAMESPACE

namespace qxt::test {

// Identity block bytes as the controller stores them at 0x1800.
inline std::vector<std::uint8_t> identityBytes(std::uint16_t vendor, std::uint16_t product,
                                               std::uint16_t version)
{
    return {std::uint8_t(vendor >> 8), std::uint8_t(vendor),       std::uint8_t(product >> 8),
            std::uint8_t(product),     std::uint8_t(version >> 8), std::uint8_t(version)};
}

// Read commands for the identity block that reached the device, taken from the
// wire bytes by hand rather than through the protocol's encoder.
inline int identityReads(const sim::SimulatedDevice& device)
{
    int reads = 0;
    for (const sim::WireRecord& record : device.wireLog(sim::WireDirection::ToDevice)) {
        const std::vector<std::uint8_t>& bytes = record.bytes;
        const std::vector<std::uint8_t> head(
            bytes.begin(), bytes.begin() + std::min<std::size_t>(9, bytes.size()));
        if (bytes.size() == 49 &&
            head == std::vector<std::uint8_t>{0x01, 0x33, 0xCC, 0x55, 0x03, 0x18, 0x00, 0x00, 0x20})
            ++reads;
    }
    return reads;
}

// Records every text lConnect shows, also the ones that last only inside one
// rescan, which a test cannot see from its own frame: a zero timer runs
// whenever any event loop (also the connection's nested ones) passes by.
class ConnectionTextRecorder
{
public:
    explicit ConnectionTextRecorder(const QLabel* label) : m_label(label)
    {
        m_timer.setInterval(0);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { sample(); });
        sample();
        m_timer.start();
    }
    const std::vector<QString>& texts()
    {
        sample();
        return m_texts;
    }

private:
    void sample()
    {
        if (m_texts.empty() || m_texts.back() != m_label->text())
            m_texts.push_back(m_label->text());
    }
    const QLabel* m_label;
    QTimer m_timer;
    std::vector<QString> m_texts;
};

// The window on the simulated bus, with the display read back as a whole so
// that "nothing changed" can be compared in one go.
class WindowTest : public WindowFixture
{
protected:
    // One line per display control: name, text, text colour (Shape1: brush).
    std::vector<std::string> display() const
    {
        std::vector<std::string> lines;
        for (const char* name : {"lConnect", "Label19", "Label21", "Label24", "lPID", "lVID_FW",
                                 "lPID_FW", "lVerFW", "lVerISP", "Label17"}) {
            lines.push_back(std::string(name) + " '" + text(name).toStdString() + "' " +
                            color(name).name().toStdString());
        }
        lines.push_back("Shape1 " +
                        child<ShapeWidget>("Shape1")->brushColor().name().toStdString());
        return lines;
    }

    // Plugs a controller whose identity block holds `block` (first six bytes).
    std::shared_ptr<sim::SimulatedDevice>
    plugController(const std::vector<std::uint8_t>& block = identityBytes(0x054C, 0x1234, 0x2107),
                   std::uint16_t usbVendor = 0x054C, std::uint16_t usbProduct = 0x5210,
                   std::string path = {})
    {
        auto device = bus.plug(controllerInfo(usbVendor, usbProduct, std::move(path)));
        device->setMemory(0x1800, block);
        return device;
    }

    // A device of another vendor that never answers, e.g. a keyboard.
    std::shared_ptr<sim::SimulatedDevice> plugOtherVendor(std::uint16_t vendor = 0x046D)
    {
        return bus.plugSilent(controllerInfo(vendor, 0xC52B));
    }

    // The whole of a rescan runs inside one pass of the event loop as seen
    // from the test, so once the identity read is on the wire the connect
    // procedure has finished.
    bool waitForIdentityReads(const sim::SimulatedDevice& device, int count)
    {
        return waitFor([&] { return identityReads(device) >= count; });
    }

    // Waits until the HID layer lists exactly `count` devices, i.e. the rescan
    // of the last plug or unplug, with its enumeration, is over.
    bool waitForListed(std::size_t count)
    {
        return waitFor([&] { return window->JvHidDeviceController1->devices().size() == count; });
    }

    static QColor highlight() { return QApplication::palette().color(QPalette::Highlight); }
};

} // namespace qxt::test
