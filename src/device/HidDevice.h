#pragma once

#include "device/HidBackend.h"
#include "protocol/ReportChannel.h"

#include <QEventLoop>
#include <QObject>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace qxt {

class HidDeviceController;
class DataChannel;

// One HID interface in the controller's list. Owned by the controller through
// shared_ptr; callers that keep a device beyond an event (the connected
// controller) keep a shared_ptr too, so a device that left the list is never
// a dangling reference. Everything here runs on the thread that made the
// controller.
class HidDevice : public ReportChannel, public std::enable_shared_from_this<HidDevice>
{
public:
    // Data is the report after its ID byte, valid during the call only.
    using DataHandler = std::function<void(HidDevice& device, std::uint8_t reportId,
                                           const std::uint8_t* data, std::size_t size)>;

    HidDevice(HidDeviceController& controller, HidBackend& backend, HidDeviceInfo info);
    ~HidDevice() override;
    HidDevice(const HidDevice&) = delete;
    HidDevice& operator=(const HidDevice&) = delete;

    std::uint16_t VendorID() const { return m_info.vendorId; }
    std::uint16_t ProductID() const { return m_info.productId; }
    const HidDeviceInfo& info() const { return m_info; }

    // The caller's own value; 0 for a device nobody has marked yet.
    std::int32_t UserTag = 0;

    bool isCheckedOut() const { return m_checkedOut; }
    bool isPluggedIn() const { return m_pluggedIn; }

    // Installs the handler and starts this device's reader thread (or, with an
    // empty handler, stops it and drops what it had queued). The reader
    // drains the handle continuously and never waits for the taker's thread;
    // each input report then runs the handler on the taker's thread, in
    // arrival order, whenever that thread processes events. Calls never nest: while one
    // runs (and processes events, e.g. in a modal box) the next report of
    // this device waits until it has returned. A replaced handler gets no
    // report after its replacement, and a released device none at all.
    // False, with no handler installed, when the device is not checked out,
    // its controller is gone, or its channel cannot be opened (the reason
    // stays in openError()).
    bool SetDataHandler(DataHandler handler);
    const QString& openError() const { return m_openError; }

    // One 49-byte output report, report ID first. False at once on a device
    // that is unplugged, whose controller is gone, or that is neither checked
    // out nor inside OnEnumerate. A channel opened inside OnEnumerate on a
    // device that stays not checked out is closed when the enumeration ends.
    bool WriteReport(const Report& report);
    // Input reports the synchronous channel keeps, the newest. Each exchange
    // starts by discarding what came before it, so what piles up between two
    // exchanges (a flash's read-back, which the data handler takes, and the
    // controller's own reports) is of use to nobody, and the one exchange
    // that reads many replies here (a range read) asks for 32 at a time.
    // Four times what a handle keeps: a taker would have to leave the
    // channel alone for a quarter second of reports a millisecond apart to
    // lose one, and a controller holds 12 KiB here rather than a whole
    // read-back's 100 KiB.
    static constexpr std::size_t SyncQueueLimit = 256;

    // The oldest input report on the synchronous channel, waiting at most
    // `limit`. That channel opens with the first WriteReport/ReadReport after
    // check-out and from then on queues the newest SyncQueueLimit input
    // reports. *size, when asked for, receives the report's length as it
    // came, report ID included.
    // TimedOut means that nothing was waiting at the device once the limit
    // had passed, not only that the reader queued nothing: the read waits, at
    // most SilenceLookLimit longer, for the reader to look once more.
    // *goneReason, when asked for, receives the reason of a DeviceGone: the
    // device may be gone too once the read returns.
    // User input runs inside the wait only where `input` says so.
    ReadOutcome ReadReport(Report& report, std::chrono::milliseconds limit,
                           std::size_t* size = nullptr, QString* goneReason = nullptr,
                           Pacer::Input input = Pacer::Input::Defer);

    // Check-in: stops and joins the readers (within one read slice; it never
    // waits for the taker's thread), closes the channels and drops the reports
    // they had queued. A device that is still present reappears in the list
    // as a fresh object (UserTag 0). Safe inside OnDeviceUnplug and inside
    // the data handler.
    void Release();

    // ReportChannel
    bool writeReport(const Report& report) override { return WriteReport(report); }
    ReadOutcome readReport(Report& report, std::chrono::milliseconds limit, ReadDetails& details,
                           Pacer::Input input) override
    {
        return ReadReport(report, limit, &details.size, &details.goneReason, input);
    }
    void discardQueuedReports() override;
    // The handle's reason for a failed write or a read that found the device
    // gone; for a device that is unplugged or released before the handle had
    // a say, "the controller was unplugged" or "the connection was closed";
    // for a channel that cannot be opened, openError().
    QString failureReason() const override { return m_failureReason; }
    // Over the synchronous channel's handle, the one thing here that another
    // thread may use; it closes with the channel (release, unplug), with
    // the reason failureReason() would give.
    std::shared_ptr<ReportSink> concurrentSink() override;
    // Of the data handler's handle and the synchronous channel's together.
    std::uint64_t fullHandles() const override;

private:
    friend class HidDeviceController;
    class SyncChannel;

    static constexpr std::chrono::milliseconds SilenceLookLimit{1000};

    bool mayTransfer() const;
    // Why no transfer may happen, in our own words: nothing of the system's
    // is known then.
    QString whyNoTransfer() const;
    bool openSyncChannel();
    void confirmSilence(SyncChannel& sync, QEventLoop::ProcessEventsFlags events);
    ReadOutcome readGone(const QString& reason, QString* goneReason);
    void closeChannels();
    void markUnplugged();
    // Hands the reports queued by the data reader to the handler.
    void deliverQueued();
    void channelBroke();

    HidDeviceController* m_controller; // null once the controller is gone
    HidBackend& m_backend;
    HidDeviceInfo m_info;
    bool m_checkedOut = false;
    bool m_pluggedIn = true;
    // A handle reported the device gone; the next rescan takes it as unplugged.
    bool m_channelBroken = false;
    QString m_openError;
    QString m_failureReason;
    DataHandler m_handler;
    bool m_delivering = false; // a handler call is running
    std::unique_ptr<DataChannel> m_data;
    std::shared_ptr<SyncChannel> m_sync;
};

} // namespace qxt
