#include "flashing/OneDeviceBackend.h"

#include <QMetaObject>
#include <QThread>

namespace qxt {

OneDeviceBackend::OneDeviceBackend(HidBackend& backend, HidDeviceInfo info,
                                   PostToSession postToSession)
    : m_backend(backend), m_info(std::move(info)), m_postToSession(std::move(postToSession))
{
}

OneDeviceBackend::~OneDeviceBackend() = default;

void OneDeviceBackend::setPresent(bool present)
{
    if (m_present.exchange(present) == present)
        return;
    m_postToSession([this] {
        std::function<void()> notice;
        {
            std::lock_guard lock(m_noticeMutex);
            notice = m_notice;
        }
        if (notice)
            notice();
    });
}

std::vector<HidDeviceInfo> OneDeviceBackend::enumerate()
{
    if (!m_present)
        return {};
    return {m_info};
}

std::unique_ptr<HidHandle> OneDeviceBackend::open(const std::string& path, QString* error)
{
    if (path != m_info.path) {
        if (error)
            *error = QStringLiteral("Cannot open '%1': not this session's device")
                         .arg(QString::fromStdString(path));
        return nullptr;
    }
    if (QThread::currentThread() == m_mainContext.thread())
        return m_backend.open(path, error);
    // The main thread never waits for a session while the session runs, so
    // this blocking call cannot deadlock.
    std::unique_ptr<HidHandle> handle;
    QString reason;
    QMetaObject::invokeMethod(
        &m_mainContext, [&] { handle = m_backend.open(path, &reason); },
        Qt::BlockingQueuedConnection);
    if (error)
        *error = reason;
    return handle;
}

void OneDeviceBackend::setChangeNotice(std::function<void()> notice)
{
    std::lock_guard lock(m_noticeMutex);
    m_notice = std::move(notice);
}

} // namespace qxt
