#include "device/HidDevice.h"

#include "common/LocalWait.h"
#include "device/HidDeviceController.h"
#include "device/ReportReader.h"
#include "device/WireTrace.h"

#include <QMetaObject>

#include <algorithm>
#include <mutex>
#include <optional>

namespace qxt {

namespace {
// Reports one wake-up hands to the data handler before it lets other events
// in again, so that a stream the handler cannot keep up with does not starve
// the window.
constexpr std::size_t kDeliveriesPerWakeUp = 64;
} // namespace

// The data handler's side: a reader thread drains the handle into its queue,
// and one queued wake-up per batch (at most one per ReportReader::
// NoticeInterval while reports stream in) lets the taker's thread hand the
// reports to the handler. The reader never waits for the taker's thread, so a
// release (from anywhere, a handler or a modal box inside one included) only
// waits for the reader's current read slice.
class DataChannel
{
public:
    std::unique_ptr<HidHandle> handle;
    // Lives on the thread that made the device; the reader posts its wake-ups
    // to it.
    std::unique_ptr<QObject> context = std::make_unique<QObject>();
    std::unique_ptr<ReportReader> reader;

    void stop()
    {
        // The reader ends before its handle and the wake-ups' context go;
        // wake-ups still queued for the context go with it.
        if (reader)
            reader->stop();
        reader.reset();
        handle.reset();
        context.reset();
    }
};

// The synchronous channel's handle, for a writer that sends a controller's
// data reports from a thread of its own. Closed with the channel: no send
// starts after the close. One under way is not waited for: a busy endpoint
// holds a write call up to the kernel's USB time limit (5 s), and the thread
// that closes (the window's, on an unplug or a close) must not stand still
// for it. The call keeps the handle open until it returns.
class SyncSink final : public ReportSink
{
public:
    SyncSink(std::shared_ptr<HidHandle> handle, std::string path)
        : m_handle(std::move(handle)), m_path(std::move(path))
    {
    }

    bool send(const Report& report, QString& reason) override
    {
        std::shared_ptr<HidHandle> handle;
        {
            const std::lock_guard lock(m_mutex);
            if (!m_handle) {
                reason = m_closedReason;
                return false;
            }
            handle = m_handle;
        }
        traceWire(m_path, WireTraceDirection::ToDevice, report);
        const HidWriteResult result = handle->write(report.data(), report.size());
        if (!result.written) {
            reason = result.error;
            traceFailedWrite(m_path, result.error);
        }
        return result.written;
    }

    void close(const QString& reason)
    {
        const std::lock_guard lock(m_mutex);
        m_handle.reset();
        m_closedReason = reason;
    }

private:
    std::mutex m_mutex;
    std::shared_ptr<HidHandle> m_handle;
    const std::string m_path;
    QString m_closedReason;
};

// The synchronous channel: a second handle whose reports queue up for
// ReadReport. Its reader moves them from the handle into its queue, so a read
// on the taker's thread waits in an event loop instead of blocking in the OS, and
// the handle never fills up while nobody reads.
class HidDevice::SyncChannel
{
public:
    // Shared with the sink: a write call under way there closes it on return.
    std::shared_ptr<HidHandle> handle;
    Waker waker;
    std::unique_ptr<ReportReader> reader;
    std::shared_ptr<SyncSink> sink; // made when a writer asks for it
    bool stopped = false;

    bool hasReportOrEnded() const { return stopped || reader->hasReports() || reader->isGone(); }

    // `reason`: what a writer still holding the sink is told.
    void stop(const QString& reason)
    {
        if (sink)
            sink->close(reason);
        // The reader stays, so a read waiting on it can still look at it.
        reader->stop();
        handle.reset();
        stopped = true;
        waker.wake();
    }
};

HidDevice::HidDevice(HidDeviceController& controller, HidBackend& backend, HidDeviceInfo info)
    : m_controller(&controller), m_backend(backend), m_info(std::move(info))
{
}

HidDevice::~HidDevice()
{
    closeChannels();
}

bool HidDevice::mayTransfer() const
{
    // A device whose controller is gone may outlive the backend as well.
    if (!m_controller || !m_pluggedIn)
        return false;
    return m_checkedOut || (m_controller->isEnumerating() && m_controller->isListed(*this));
}

QString HidDevice::whyNoTransfer() const
{
    return m_pluggedIn ? QStringLiteral("the connection was closed")
                       : QStringLiteral("the controller was unplugged");
}

bool HidDevice::SetDataHandler(DataHandler handler)
{
    if (!handler) {
        if (m_data)
            m_data->stop();
        m_data.reset();
        m_handler = nullptr;
        return true;
    }
    if (!m_checkedOut || !m_pluggedIn || !m_controller)
        return false;
    if (!m_data) {
        auto data = std::make_unique<DataChannel>();
        data->handle = m_backend.open(m_info.path, &m_openError);
        if (!data->handle)
            return false;
        m_openError.clear();
        QObject* context = data->context.get();
        std::weak_ptr<HidDevice> weakSelf = weak_from_this();
        auto reportsWaiting = [context, weakSelf] {
            QMetaObject::invokeMethod(
                context,
                [weakSelf] {
                    if (std::shared_ptr<HidDevice> self = weakSelf.lock())
                        self->deliverQueued();
                },
                Qt::QueuedConnection);
        };
        auto gone = [context, weakSelf] {
            QMetaObject::invokeMethod(
                context,
                [weakSelf] {
                    if (std::shared_ptr<HidDevice> self = weakSelf.lock())
                        self->channelBroke();
                },
                Qt::QueuedConnection);
        };
        data->reader = std::make_unique<ReportReader>(*data->handle, m_info.path + " (data)",
                                                      std::move(reportsWaiting), std::move(gone));
        m_data = std::move(data);
    }
    m_handler = std::move(handler);
    return true;
}

void HidDevice::deliverQueued()
{
    // A handler call is running further up (it may have opened a modal box):
    // its loop below takes this batch once the call has returned.
    if (m_delivering)
        return;
    // The handler may replace itself, release this device or drop the last
    // reference to it while it runs.
    std::shared_ptr<HidDevice> keepAlive = shared_from_this();
    m_delivering = true;
    for (std::size_t delivered = 0; m_data;) {
        if (delivered == kDeliveriesPerWakeUp) {
            // The queue stays disarmed while it holds reports: wake up again.
            QMetaObject::invokeMethod(
                m_data->context.get(),
                [weakSelf = weak_from_this()] {
                    if (std::shared_ptr<HidDevice> self = weakSelf.lock())
                        self->deliverQueued();
                },
                Qt::QueuedConnection);
            break;
        }
        // Taken from whichever channel is current: a release or a cleared
        // handler inside the call below ends the loop, and the reports of a
        // channel opened inside it wait for this loop rather than nesting.
        std::optional<ReportReader::Report> report = m_data->reader->take();
        if (!report)
            break;
        ++delivered;
        if (report->empty() || !m_handler)
            continue;
        DataHandler handler = m_handler;
        handler(*this, (*report)[0], report->data() + 1, report->size() - 1);
    }
    m_delivering = false;
}

bool HidDevice::openSyncChannel()
{
    if (m_sync)
        return true;
    auto sync = std::make_shared<SyncChannel>();
    sync->handle = m_backend.open(m_info.path, &m_openError);
    if (!sync->handle)
        return false;
    m_openError.clear();
    Waker* waker = &sync->waker;
    auto reportsWaiting = [waker] {
        QMetaObject::invokeMethod(
            waker, [waker] { waker->wake(); }, Qt::QueuedConnection);
    };
    std::weak_ptr<HidDevice> weakSelf = weak_from_this();
    auto gone = [waker, weakSelf] {
        QMetaObject::invokeMethod(
            waker,
            [waker, weakSelf] {
                waker->wake();
                if (std::shared_ptr<HidDevice> self = weakSelf.lock())
                    self->channelBroke();
            },
            Qt::QueuedConnection);
    };
    // The trace takes the input reports from this channel: it opens with the
    // first command, so it sees every reply, and each report appears once.
    // Its notices are not held back: they wake a read that waits for one
    // reply before the next command goes, and none come while nobody reads
    // (a flash's read-back goes to the data handler), so holding them would
    // only make a range read wait at the end of every block.
    sync->reader = std::make_unique<ReportReader>(
        *sync->handle, m_info.path + " (synchronous)", std::move(reportsWaiting), std::move(gone),
        SyncQueueLimit, m_info.path, std::chrono::milliseconds::zero());
    m_sync = std::move(sync);
    return true;
}

bool HidDevice::WriteReport(const Report& report)
{
    if (!mayTransfer()) {
        m_failureReason = whyNoTransfer();
        return false;
    }
    if (!openSyncChannel()) {
        m_failureReason = m_openError;
        return false;
    }
    traceWire(m_info.path, WireTraceDirection::ToDevice, report);
    const HidWriteResult result = m_sync->handle->write(report.data(), report.size());
    if (!result.written) {
        m_failureReason = result.error;
        traceFailedWrite(m_info.path, result.error);
    }
    return result.written;
}

std::uint64_t HidDevice::fullHandles() const
{
    std::uint64_t full = 0;
    if (m_data && m_data->reader)
        full += m_data->reader->fullHandles();
    if (m_sync && m_sync->reader)
        full += m_sync->reader->fullHandles();
    return full;
}

std::shared_ptr<ReportSink> HidDevice::concurrentSink()
{
    if (!mayTransfer() || !openSyncChannel())
        return nullptr;
    if (!m_sync->sink)
        m_sync->sink = std::make_shared<SyncSink>(m_sync->handle, m_info.path);
    return m_sync->sink;
}

void HidDevice::confirmSilence(SyncChannel& sync, QEventLoop::ProcessEventsFlags events)
{
    // An empty queue proves nothing while the reader is kept from the CPU:
    // replies may wait unread at the device and would then be taken for the
    // next exchange's. Silence holds once the reader has looked after the
    // limit and found nothing; a reader that never gets to look is not waited
    // for beyond a bound.
    const std::uint64_t looks = sync.reader->emptyLooks();
    sync.reader->noticeNextEmptyLook();
    waitUntil([&] { return sync.hasReportOrEnded() || sync.reader->emptyLooks() != looks; },
              SilenceLookLimit, events, &sync.waker);
}

ReadOutcome HidDevice::readGone(const QString& reason, QString* goneReason)
{
    m_failureReason = reason;
    if (goneReason)
        *goneReason = reason;
    return ReadOutcome::DeviceGone;
}

ReadOutcome HidDevice::ReadReport(Report& report, std::chrono::milliseconds limit,
                                  std::size_t* size, QString* goneReason, Pacer::Input input)
{
    if (!mayTransfer())
        return readGone(whyNoTransfer(), goneReason);
    if (!openSyncChannel())
        return readGone(m_openError, goneReason);
    // Both may go away while events run inside the wait (unplug, release).
    std::shared_ptr<HidDevice> keepAlive = shared_from_this();
    std::shared_ptr<SyncChannel> sync = m_sync;
    const QEventLoop::ProcessEventsFlags events =
        input == Pacer::Input::Process ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents;
    if (!waitUntil([&] { return sync->hasReportOrEnded(); }, limit, events, &sync->waker))
        confirmSilence(*sync, events);

    if (m_sync == sync && !sync->stopped) {
        if (std::optional<ReportReader::Report> oldest = sync->reader->take()) {
            report.fill(0);
            std::copy_n(oldest->begin(), std::min(oldest->size(), report.size()), report.begin());
            if (size)
                *size = oldest->size();
            return ReadOutcome::Data;
        }
    }
    // The handle's word comes first: an unplug also stops the channel, and
    // the handle may have seen it go before that.
    if (sync->reader->isGone())
        return readGone(sync->reader->goneReason(), goneReason);
    if (sync->stopped || m_sync != sync || !m_pluggedIn)
        return readGone(whyNoTransfer(), goneReason);
    return ReadOutcome::TimedOut;
}

void HidDevice::discardQueuedReports()
{
    if (m_sync && !m_sync->stopped)
        m_sync->reader->clear();
}

void HidDevice::Release()
{
    if (m_controller)
        m_controller->release(*this);
    else
        closeChannels();
}

void HidDevice::closeChannels()
{
    if (m_data)
        m_data->stop();
    m_data.reset();
    m_handler = nullptr;
    if (m_sync)
        m_sync->stop(whyNoTransfer());
    m_sync.reset();
}

void HidDevice::channelBroke()
{
    // Only a listed device can be found gone; one that already left the list
    // (unplugged, or replaced by a release) has nothing more to tell.
    if (m_channelBroken || !m_pluggedIn || !m_controller || !m_controller->isListed(*this))
        return;
    m_channelBroken = true;
    m_controller->onChangeNotice();
}

void HidDevice::markUnplugged()
{
    m_pluggedIn = false;
    closeChannels();
}

} // namespace qxt
