#include "protocol/PacedWriter.h"

#include "common/PromptWakeUp.h"
#include "protocol/WakeLead.h"

#include <algorithm>

namespace qxt {

PacedWriter::Write::Write(PacedWriter& writer, Request request)
    : m_writer(writer), m_request(std::move(request)),
      m_reports((std::size_t{m_request.length} + kChunkSize - 1) / kChunkSize)
{
}

std::uint32_t PacedWriter::Write::sent() const
{
    const std::lock_guard lock(m_writer.m_mutex);
    return static_cast<std::uint32_t>(m_reportsSent * kChunkSize);
}

std::uint32_t PacedWriter::Write::told() const
{
    const std::lock_guard lock(m_writer.m_mutex);
    return m_told;
}

bool PacedWriter::Write::ended() const
{
    const std::lock_guard lock(m_writer.m_mutex);
    return m_ended;
}

bool PacedWriter::Write::failed() const
{
    const std::lock_guard lock(m_writer.m_mutex);
    return !m_failure.isEmpty();
}

std::size_t PacedWriter::Write::failedAt() const
{
    const std::lock_guard lock(m_writer.m_mutex);
    return m_failedAt;
}

QString PacedWriter::Write::failure() const
{
    const std::lock_guard lock(m_writer.m_mutex);
    return m_failure;
}

void PacedWriter::Write::awaitNews(std::uint32_t told, std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_writer.m_mutex);
    m_news.wait_for(lock, limit, [&] { return m_ended || m_told != told; });
}

void PacedWriter::Write::cancel()
{
    // The writer sends under the same lock: a report going out now has gone
    // once this returns.
    const std::lock_guard lock(m_writer.m_mutex);
    m_request.news = nullptr;
    std::erase_if(m_writer.m_writes, [this](const auto& write) { return write.get() == this; });
    m_writer.m_changed.notify_one();
}

PacedWriter::~PacedWriter()
{
    {
        const std::lock_guard lock(m_mutex);
        m_quit = true;
        m_changed.notify_one();
    }
    if (m_thread.joinable())
        m_thread.join();
}

PacedWriter& PacedWriter::shared()
{
    static PacedWriter writer;
    return writer;
}

std::shared_ptr<PacedWriter::Write> PacedWriter::start(Request request)
{
    auto write = std::shared_ptr<Write>(new Write(*this, std::move(request)));
    const std::lock_guard lock(m_mutex);
    write->m_due = alignedStart();
    m_writes.push_back(write);
    if (!m_thread.joinable())
        m_thread = std::thread([this] { run(); });
    m_changed.notify_one();
    return write;
}

std::uint64_t PacedWriter::wakeUps() const
{
    const std::lock_guard lock(m_mutex);
    return m_wakeUps;
}

PacedWriter::Clock::time_point PacedWriter::alignedStart() const
{
    const Clock::time_point now = Clock::now();
    const Write* next = nextDue();
    if (next && next->m_due >= now && next->m_due - now <= next->m_request.gap)
        return next->m_due;
    return now;
}

PacedWriter::Write* PacedWriter::nextDue() const
{
    const auto earlier = [](const auto& a, const auto& b) { return a->m_due < b->m_due; };
    const auto next = std::ranges::min_element(m_writes, earlier);
    return next == m_writes.end() ? nullptr : next->get();
}

void PacedWriter::run()
{
    // The pace of every controller being written hangs on this thread's
    // wake-ups coming on time.
    askForPromptWakeUps();
    tightenTimerSlack();
    WakeLead lead;
    std::unique_lock lock(m_mutex);
    while (!m_quit) {
        Write* write = nextDue();
        if (!write) {
            m_changed.wait(lock);
            continue;
        }
        // Woken ahead by the usual lateness, then the rest slept out: a
        // report never goes before its due time. A new or cancelled write
        // wakes the thread early, and the next due one is looked up again.
        const Clock::time_point due = write->m_due;
        const Clock::time_point wakeAt = due - lead.lead();
        if (Clock::now() < wakeAt) {
            if (m_changed.wait_until(lock, wakeAt) == std::cv_status::timeout) {
                lead.record(Clock::now() - wakeAt);
                ++m_wakeUps;
            }
            continue;
        }
        if (Clock::now() < due) {
            lock.unlock();
            std::this_thread::sleep_until(due);
            lock.lock();
            continue;
        }
        step(*write);
    }
}

void PacedWriter::step(Write& write)
{
    if (write.m_reportsSent == write.m_reports) {
        endWrite(write); // the last report's gap is over
        return;
    }
    const std::size_t first = write.m_request.first + write.m_reportsSent * kChunkSize;
    QString reason;
    if (!write.m_request.sink->send(makeDataReport(write.m_request.image, first), reason)) {
        write.m_failedAt = first;
        write.m_failure = reason.isEmpty() ? QStringLiteral("the controller is gone") : reason;
        endWrite(write);
        return;
    }
    ++write.m_reportsSent;
    // From the report's end, as a pause after the write call would count it.
    write.m_due = Clock::now() + write.m_request.gap;
    const auto percent = [&write](std::uint64_t bytes) {
        return std::min<std::uint64_t>(bytes, write.m_request.length) * 100 /
               write.m_request.length;
    };
    const std::uint32_t sent = static_cast<std::uint32_t>(write.m_reportsSent * kChunkSize);
    if (percent(sent) != percent(write.m_told)) {
        write.m_told = sent;
        tell(write);
    }
}

void PacedWriter::tell(Write& write)
{
    write.m_news.notify_all();
    if (write.m_request.news)
        write.m_request.news();
}

void PacedWriter::endWrite(Write& write)
{
    write.m_ended = true;
    write.m_told = static_cast<std::uint32_t>(write.m_reportsSent * kChunkSize);
    // The write may be the last owner's: keep it until the news is out.
    std::shared_ptr<Write> keep;
    std::erase_if(m_writes, [&](const auto& each) {
        if (each.get() != &write)
            return false;
        keep = each;
        return true;
    });
    tell(write);
    write.m_request.news = nullptr;
}

} // namespace qxt
