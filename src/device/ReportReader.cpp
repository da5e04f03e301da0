#include "device/ReportReader.h"

#include "common/PromptWakeUp.h"
#include "device/WireTrace.h"

#include <QLoggingCategory>

namespace qxt {

namespace {
Q_LOGGING_CATEGORY(readerCategory, "qxt.hid.reader", QtWarningMsg)
} // namespace

ReportReader::ReportReader(HidHandle& handle, std::string name, Notice reportsWaiting, Notice gone,
                           std::size_t limit, std::string tracePath,
                           std::chrono::milliseconds noticeInterval)
    : m_handle(handle), m_name(std::move(name)), m_tracePath(std::move(tracePath)),
      m_reportsWaiting(std::move(reportsWaiting)), m_gone(std::move(gone)), m_limit(limit),
      m_noticeInterval(noticeInterval), m_thread([this] { run(); })
{
}

ReportReader::~ReportReader()
{
    stop();
}

void ReportReader::stop()
{
    m_stop = true;
    if (m_thread.joinable()) {
        m_handle.wakeRead();
        m_thread.join();
    }
}

void ReportReader::lookedEmpty()
{
    std::lock_guard lock(m_mutex);
    ++m_emptyLooks;
    m_lookNoticeDue = m_lookNoticeDue || m_lookNoticeArmed;
    m_lookNoticeArmed = false;
}

int ReportReader::readLimitMs() const
{
    std::lock_guard lock(m_mutex);
    if (!m_noticeHeld)
        return IdleReadMs;
    const Clock::time_point due = m_lastNotice + m_noticeInterval;
    const Clock::time_point now = Clock::now();
    if (due <= now)
        return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(due - now).count());
}

void ReportReader::noticeWhenDue(bool gone)
{
    bool notify = false;
    {
        std::lock_guard lock(m_mutex);
        const Clock::time_point now = Clock::now();
        if (m_noticeHeld && (gone || m_lookNoticeArmed || now >= m_lastNotice + m_noticeInterval)) {
            m_noticeHeld = false;
            m_lastNotice = now;
            notify = true;
        }
        // One notice serves a look and reports alike: the taker looks at both.
        notify = notify || m_lookNoticeDue;
        m_lookNoticeDue = false;
    }
    if (notify && m_reportsWaiting)
        m_reportsWaiting();
}

std::uint64_t ReportReader::emptyLooks() const
{
    std::lock_guard lock(m_mutex);
    return m_emptyLooks;
}

void ReportReader::noticeNextEmptyLook()
{
    {
        std::lock_guard lock(m_mutex);
        m_lookNoticeArmed = true;
    }
    m_handle.wakeRead();
}

std::optional<ReportReader::Report> ReportReader::take()
{
    std::lock_guard lock(m_mutex);
    if (m_droppedSinceEmptied > 0 && !m_warned) {
        // Taken after drops, the queue no longer holds all that came: what
        // went may well be what this taker is after.
        m_warned = true;
        qCWarning(readerCategory, "%s: %zu input reports lost: more than %zu waited to be taken",
                  m_name.c_str(), m_droppedSinceEmptied, m_limit);
    }
    std::optional<Report> oldest;
    if (!m_sizes.empty()) {
        const auto end = m_bytes.begin() + m_sizes.front();
        oldest.emplace(m_bytes.begin(), end);
        dropOldestLocked();
    }
    if (m_sizes.empty())
        emptiedLocked();
    return oldest;
}

bool ReportReader::hasReports() const
{
    std::lock_guard lock(m_mutex);
    return !m_sizes.empty();
}

void ReportReader::clear()
{
    std::lock_guard lock(m_mutex);
    m_bytes.clear();
    m_sizes.clear();
    emptiedLocked();
}

void ReportReader::emptiedLocked()
{
    m_armed = true;
    // The taker has what the notice would have told of.
    m_noticeHeld = false;
    m_droppedSinceEmptied = 0;
    m_warned = false;
}

bool ReportReader::isGone() const
{
    std::lock_guard lock(m_mutex);
    return m_isGone;
}

QString ReportReader::goneReason() const
{
    std::lock_guard lock(m_mutex);
    return m_goneReason;
}

std::size_t ReportReader::droppedReports() const
{
    std::lock_guard lock(m_mutex);
    return m_dropped;
}

void ReportReader::dropOldestLocked()
{
    m_bytes.erase(m_bytes.begin(), m_bytes.begin() + m_sizes.front());
    m_sizes.pop_front();
}

void ReportReader::queue(std::span<const std::uint8_t> report)
{
    std::lock_guard lock(m_mutex);
    if (m_sizes.size() >= m_limit) {
        // Nobody has taken anything for a long time; the newest are the ones
        // a taker that comes back may still use.
        dropOldestLocked();
        ++m_dropped;
        ++m_droppedSinceEmptied;
    }
    m_bytes.insert(m_bytes.end(), report.begin(), report.end());
    m_sizes.push_back(static_cast<std::uint16_t>(report.size()));
    m_noticeHeld = m_noticeHeld || m_armed;
    m_armed = false;
}

void ReportReader::wentAway(const QString& reason)
{
    {
        std::lock_guard lock(m_mutex);
        m_isGone = true;
        m_goneReason = reason;
    }
    // A taker that is stopping the reader waits for nothing more.
    if (m_stop)
        return;
    noticeWhenDue(true);
    if (m_gone)
        m_gone();
}

void ReportReader::run()
{
    // A handle keeps 64 unread reports and drops the rest: a reader that
    // wakes late on a busy desktop loses replies.
    askForPromptWakeUps();
    // Larger than any report the controller sends, so nothing is cut short.
    std::vector<std::uint8_t> buffer(256);
    // Reports found waiting at the handle, one after another, since it was
    // last found empty. Right after a report the reader looks without
    // waiting, so that a stream that merely keeps coming, each report after
    // the handle was empty, is told apart from a handle that filled up.
    std::size_t waiting = 0;
    bool lookFirst = false;
    for (;;) {
        // Asked to stop, the reader looks once more, without waiting, and
        // drops what it finds: a device that went away meanwhile is still
        // found gone, with its reason, when the unplug notice reached the
        // taker first and stopped the reader before it had looked.
        const bool stopping = m_stop;
        const bool looking = stopping || lookFirst;
        const HidReadResult result =
            m_handle.read(buffer.data(), buffer.size(), looking ? 0 : readLimitMs());
        if (result.status == HidReadStatus::Gone) {
            wentAway(result.error);
            break;
        }
        if (stopping)
            break;
        if (m_stop)
            continue; // to the last look
        if (result.status == HidReadStatus::Report) {
            const std::span<const std::uint8_t> report(buffer.data(), result.size);
            if (!m_tracePath.empty())
                traceWire(m_tracePath, WireTraceDirection::FromDevice, report);
            queue(report);
            waiting = lookFirst ? waiting + 1 : 1;
            if (waiting == HandleCapacity)
                ++m_fullHandles;
            lookFirst = true;
        } else {
            lookedEmpty();
            waiting = 0;
            lookFirst = false;
        }
        noticeWhenDue();
    }
}

} // namespace qxt
