#include "protocol/PacedWriter.h"

#include "common/PromptWakeUp.h"

#include <algorithm>

namespace qxt {

PacedWriter::PacedWriter(Request request)
    : m_request(std::move(request)),
      m_reports((std::size_t{m_request.length} + kChunkSize - 1) / kChunkSize),
      m_thread([this] { run(); })
{
}

PacedWriter::~PacedWriter()
{
    cancel();
}

std::uint32_t PacedWriter::sent() const
{
    const std::lock_guard lock(m_mutex);
    return static_cast<std::uint32_t>(m_reportsSent * kChunkSize);
}

std::uint32_t PacedWriter::told() const
{
    const std::lock_guard lock(m_mutex);
    return m_told;
}

bool PacedWriter::ended() const
{
    const std::lock_guard lock(m_mutex);
    return m_ended;
}

bool PacedWriter::failed() const
{
    const std::lock_guard lock(m_mutex);
    return !m_failure.isEmpty();
}

std::size_t PacedWriter::failedAt() const
{
    const std::lock_guard lock(m_mutex);
    return m_failedAt;
}

QString PacedWriter::failure() const
{
    const std::lock_guard lock(m_mutex);
    return m_failure;
}

void PacedWriter::awaitNews(std::uint32_t told, std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, limit, [&] { return m_ended || m_told != told; });
}

void PacedWriter::cancel()
{
    {
        const std::lock_guard lock(m_mutex);
        m_cancelled = true;
        m_request.news = nullptr;
        m_changed.notify_all();
    }
    if (m_thread.joinable())
        m_thread.join();
}

void PacedWriter::run()
{
    // Every report waits for this thread's wake-up: one that waits for a
    // busy core's other programs makes each gap late.
    askForPromptWakeUps();
    tightenTimerSlack();
    while (sendNext()) {
    }
}

bool PacedWriter::sendNext()
{
    std::unique_lock lock(m_mutex);
    if (m_cancelled)
        return false;
    if (m_reportsSent == m_reports) {
        endLocked(); // the last report's gap is over
        return false;
    }
    const std::size_t first = m_request.first + m_reportsSent * kChunkSize;
    const Report report = makeDataReport(m_request.image, first);
    // Unlocked, so that a call that blocks keeps nobody from asking how far
    // the write has come; a close of the sink does not wait for it either.
    lock.unlock();
    QString reason;
    const bool sent = m_request.sink->send(report, reason);
    // From the call's end: the controller has the report then.
    const Clock::time_point due = Clock::now() + m_request.gap;
    lock.lock();
    if (m_cancelled)
        return false;
    if (!sent) {
        m_failedAt = first;
        m_failure = reason.isEmpty() ? QStringLiteral("the controller is gone") : reason;
        endLocked();
        return false;
    }
    ++m_reportsSent;
    const auto percent = [this](std::uint64_t bytes) {
        return std::min<std::uint64_t>(bytes, m_request.length) * 100 / m_request.length;
    };
    const auto bytesSent = static_cast<std::uint32_t>(m_reportsSent * kChunkSize);
    if (percent(bytesSent) != percent(m_told)) {
        m_told = bytesSent;
        tellLocked();
    }
    // Checked against the monotonic clock: a timed wait that comes back
    // before `due` for no reason waits again.
    m_changed.wait_until(lock, due, [this] { return m_cancelled; });
    return !m_cancelled;
}

void PacedWriter::endLocked()
{
    m_ended = true;
    m_told = static_cast<std::uint32_t>(m_reportsSent * kChunkSize);
    tellLocked();
    m_request.news = nullptr;
}

void PacedWriter::tellLocked()
{
    m_changed.notify_all();
    if (m_request.news)
        m_request.news();
}

} // namespace qxt
