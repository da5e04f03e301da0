#pragma once

#include "device/DeviceConnection.h"
#include "device/HidDevice.h"
#include "device/HidDeviceController.h"
#include "image/ImageBuffers.h"
#include "protocol/CommandSender.h"
#include "protocol/FlashProcedure.h"
#include "protocol/Pacer.h"
#include "protocol/Report.h"

#include <QObject>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace qxt {

// A controller's link, wired once for every front end: the sender talks to
// the connected controller, the connection takes what the HID controller
// finds, and the flash procedure gets the controller's reports and its loss.
// Around a flash it keeps two rules: from the write's start to the flash's
// end the connection is held, and no rescan runs (a device change is put off
// until the link is idle, then scanned once). Lives on its front end's thread.
class ControllerLink final : private FlashObserver
{
public:
    // `observer` is told every event of the flash, after the link has taken
    // what it needs from it. `dataHandler` is what the connected device's
    // reports go to; empty: deliver(). The references outlive the link.
    ControllerLink(HidDeviceController& controller, Pacer& pacer, FlashObserver& observer,
                   ImageBuffers& buffers, FlashFiles files = {},
                   HidDevice::DataHandler dataHandler = {});

    CommandSender& sender() { return m_sender; }
    DeviceConnection& connection() { return m_connection; }
    const DeviceConnection& connection() const { return m_connection; }
    FlashProcedure& flash() { return m_flash; }
    const FlashProcedure& flash() const { return m_flash; }
    // InputReport: where the synchronous reads leave their report.
    Report& inputReport() { return m_inputReport; }
    const Report& inputReport() const { return m_inputReport; }
    // The controller the senders talk to; null when none is connected.
    ReportChannel* channel() const { return m_connection.currentDevice(); }

    // The front end's own reasons to keep rescans off for now (a message box
    // open, a backup under way), beside the flash; unset: none.
    std::function<bool()> busy;

    // OnDeviceChange. Enumerates at once unless a flash runs or the front end
    // is busy; then once the link is idle again. True when it enumerated.
    bool deviceChange();
    // OnDeviceUnplug: the unplug procedure; a flash whose controller left is
    // told so. True when the current controller was let go.
    bool deviceUnplug(HidDevice& device);
    // Every report of the connected controller, to the flash procedure.
    void deliver(HidDevice& device, std::uint8_t reportId, const std::uint8_t* data,
                 std::size_t size);
    // A rescan that was put off runs now, after the caller's handler has
    // returned, if nothing keeps it off any more. For a front end whose
    // business ended (its message box closed).
    void enumerateWhenIdle();
    // The front end closes: the flash stops at once, telling nobody, the
    // controller is let go, and no rescan runs any more.
    void close();

private:
    bool idle() const;

    // FlashObserver
    void loaded(const QString& path, const QByteArray& bytes, const ImageLoad& load) override
    {
        m_observer.loaded(path, bytes, load);
    }
    void imageSized(qint64 bytes) override { m_observer.imageSized(bytes); }
    void phaseStarted(FlashPhase phase, qint64 total) override;
    void progressed(FlashPhase phase, qint64 done, qint64 total) override
    {
        m_observer.progressed(phase, done, total);
    }
    void verified() override { m_observer.verified(); }
    void dumpNotWritten(const DumpResult& dump) override { m_observer.dumpNotWritten(dump); }
    void finished(const FlashOutcome& outcome) override;

    HidDeviceController& m_controller;
    FlashObserver& m_observer;
    QObject m_context;
    Report m_inputReport{};
    CommandSender m_sender;
    DeviceConnection m_connection;
    FlashProcedure m_flash;
    bool m_enumerationDeferred = false;
    bool m_closed = false;
};

} // namespace qxt
