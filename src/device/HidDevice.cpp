#include "device/HidDevice.h"

#include "common/LocalWait.h"
#include "device/HidDeviceController.h"
#include "device/ReportReader.h"

#include <QMetaObject>

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace qxt {

namespace {
// Far more than a whole read-back; only a channel nobody reads reaches it,
// and then the oldest reports are the ones worth least.
constexpr std::size_t kSyncQueueLimit = 8192;
} // namespace

// The data handler's side: a reader thread whose reports run the handler on
// the UI thread. The reader waits for each report to be handled before it
// reads on, unless it is being stopped, so a release from inside a handler
// (or from a modal box the handler opened) never waits for that same handler.
struct HandOver
{
    std::mutex mutex;
    std::condition_variable handledOrStopping;
    std::uint64_t posted = 0;
    std::uint64_t handled = 0;
    bool stopping = false;
    bool released = false; // UI thread only
};

class DataChannel
{
public:
    std::unique_ptr<HidHandle> handle;
    std::shared_ptr<HandOver> handOver = std::make_shared<HandOver>();
    std::unique_ptr<QObject> context = std::make_unique<QObject>();
    std::unique_ptr<ReportReader> reader;

    void stop()
    {
        handOver->released = true;
        {
            std::lock_guard lock(handOver->mutex);
            handOver->stopping = true;
        }
        handOver->handledOrStopping.notify_all();
        if (reader)
            reader->stop();
        reader.reset();
        handle.reset();
    }
};

// The synchronous channel: a second handle whose reports queue up for
// ReadReport. A reader thread moves them from the handle into the queue, so a
// read on the UI thread waits in an event loop instead of blocking in the OS.
class HidDevice::SyncChannel
{
public:
    struct Queue
    {
        std::mutex mutex;
        std::deque<std::vector<std::uint8_t>> reports;
        bool gone = false;
    };

    std::unique_ptr<HidHandle> handle;
    std::shared_ptr<Queue> queue = std::make_shared<Queue>();
    Waker waker;
    std::unique_ptr<ReportReader> reader;

    void stop()
    {
        if (reader)
            reader->stop();
        reader.reset();
        handle.reset();
        {
            std::lock_guard lock(queue->mutex);
            queue->gone = true;
        }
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
        std::shared_ptr<HandOver> handOver = data->handOver;
        QObject* context = data->context.get();
        std::weak_ptr<HidDevice> weakSelf = weak_from_this();
        ReportReader::Sink sink = [handOver, context,
                                   weakSelf](const std::vector<std::uint8_t>& report) {
            std::uint64_t sequence = 0;
            {
                std::lock_guard lock(handOver->mutex);
                sequence = ++handOver->posted;
            }
            QMetaObject::invokeMethod(
                context,
                [handOver, weakSelf, report, sequence] {
                    if (!handOver->released) {
                        if (std::shared_ptr<HidDevice> self = weakSelf.lock())
                            self->deliver(report);
                    }
                    {
                        std::lock_guard lock(handOver->mutex);
                        handOver->handled = sequence;
                    }
                    handOver->handledOrStopping.notify_all();
                },
                Qt::QueuedConnection);
            std::unique_lock lock(handOver->mutex);
            handOver->handledOrStopping.wait(
                lock, [&] { return handOver->handled >= sequence || handOver->stopping; });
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
        data->reader =
            std::make_unique<ReportReader>(*data->handle, std::move(sink), std::move(gone));
        m_data = std::move(data);
    }
    m_handler = std::move(handler);
    return true;
}

void HidDevice::deliver(const std::vector<std::uint8_t>& report)
{
    if (report.empty() || !m_handler)
        return;
    // The handler may replace itself or release this device while it runs.
    std::shared_ptr<HidDevice> keepAlive = shared_from_this();
    DataHandler handler = m_handler;
    handler(*this, report[0], report.data() + 1, report.size() - 1);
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
    std::shared_ptr<SyncChannel::Queue> queue = sync->queue;
    Waker* waker = &sync->waker;
    auto wake = [waker] {
        QMetaObject::invokeMethod(
            waker, [waker] { waker->wake(); }, Qt::QueuedConnection);
    };
    std::weak_ptr<HidDevice> weakSelf = weak_from_this();
    auto broke = [waker, weakSelf] {
        QMetaObject::invokeMethod(
            waker,
            [weakSelf] {
                if (std::shared_ptr<HidDevice> self = weakSelf.lock())
                    self->channelBroke();
            },
            Qt::QueuedConnection);
    };
    sync->reader = std::make_unique<ReportReader>(
        *sync->handle,
        [queue, wake](const std::vector<std::uint8_t>& report) {
            {
                std::lock_guard lock(queue->mutex);
                if (queue->reports.size() == kSyncQueueLimit)
                    queue->reports.pop_front();
                queue->reports.push_back(report);
            }
            wake();
        },
        [queue, wake, broke] {
            {
                std::lock_guard lock(queue->mutex);
                queue->gone = true;
            }
            wake();
            broke();
        });
    m_sync = std::move(sync);
    return true;
}

bool HidDevice::WriteReport(const Report& report)
{
    if (!mayTransfer() || !openSyncChannel())
        return false;
    return m_sync->handle->write(report.data(), report.size());
}

ReadOutcome HidDevice::ReadReport(Report& report, std::chrono::milliseconds limit)
{
    if (!mayTransfer() || !openSyncChannel())
        return ReadOutcome::DeviceGone;
    // Both may go away while events run inside the wait (unplug, release).
    std::shared_ptr<HidDevice> keepAlive = shared_from_this();
    std::shared_ptr<SyncChannel> sync = m_sync;
    std::shared_ptr<SyncChannel::Queue> queue = sync->queue;
    waitUntil(
        [&] {
            std::lock_guard lock(queue->mutex);
            return !queue->reports.empty() || queue->gone;
        },
        limit, QEventLoop::ExcludeUserInputEvents, &sync->waker);

    std::lock_guard lock(queue->mutex);
    if (!queue->reports.empty() && m_sync == sync) {
        const std::vector<std::uint8_t>& oldest = queue->reports.front();
        report.fill(0);
        std::copy_n(oldest.begin(), std::min(oldest.size(), report.size()), report.begin());
        queue->reports.pop_front();
        return ReadOutcome::Data;
    }
    if (queue->gone || m_sync != sync || !m_pluggedIn)
        return ReadOutcome::DeviceGone;
    return ReadOutcome::TimedOut;
}

void HidDevice::discardQueuedReports()
{
    if (!m_sync)
        return;
    std::lock_guard lock(m_sync->queue->mutex);
    m_sync->queue->reports.clear();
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
        m_sync->stop();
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
