#include "device/ReportReader.h"

namespace qxt {

ReportReader::ReportReader(HidHandle& handle, Sink sink, GoneSink gone)
    : m_handle(handle), m_sink(std::move(sink)), m_gone(std::move(gone)),
      m_thread([this] { run(); })
{
}

ReportReader::~ReportReader()
{
    stop();
}

void ReportReader::stop()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
}

void ReportReader::run()
{
    // Larger than any report the controller sends, so nothing is cut short.
    std::vector<std::uint8_t> buffer(256);
    while (!m_stop) {
        const HidReadResult result = m_handle.read(buffer.data(), buffer.size(), SliceMs);
        if (m_stop)
            break;
        if (result.status == HidReadStatus::Gone) {
            m_gone();
            break;
        }
        if (result.status == HidReadStatus::Report)
            m_sink(std::vector<std::uint8_t>(buffer.begin(),
                                             buffer.begin() + static_cast<long>(result.size)));
    }
}

} // namespace qxt
