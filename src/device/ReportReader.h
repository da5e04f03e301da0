#pragma once

#include "device/HidBackend.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace qxt {

// A thread that reads one handle until stopped and hands every input report
// to a sink, in arrival order. The sink runs on the reader thread.
class ReportReader
{
public:
    using Sink = std::function<void(const std::vector<std::uint8_t>& report)>;
    using GoneSink = std::function<void()>;

    // Reads wake up at least this often to notice stop().
    static constexpr int SliceMs = 20;

    ReportReader(HidHandle& handle, Sink sink, GoneSink gone);
    ~ReportReader();
    ReportReader(const ReportReader&) = delete;
    ReportReader& operator=(const ReportReader&) = delete;

    // Asks the thread to end; it leaves at the next slice at the latest.
    // Sinks that block must also watch stopping().
    void requestStop() { m_stop = true; }
    bool stopping() const { return m_stop; }
    // requestStop() and join. Must not be called from the reader thread.
    void stop();

private:
    void run();

    HidHandle& m_handle;
    Sink m_sink;
    GoneSink m_gone;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace qxt
