/*
 * Runs controller sessions side by side and waits for them in a nested event loop. Each session's
 * callbacks carry its index to the caller, and the last first-time result quits the loop. While
 * run() is active, a backend change notice triggers one enumeration, whose answer is shared out to
 * the sessions.
 */
#include "flashing/SessionGroup.h"

#include <algorithm>

namespace qxt {

SessionGroup::SessionGroup(HidBackend& backend, const std::vector<HidDeviceInfo>& targets,
                           const std::vector<SessionJob>& jobs, std::int32_t vendorId,
                           const ControllerSession::PacerFactory& pacers, Events events)
    : m_backend(backend), m_events(std::move(events)), m_finished(targets.size(), false)
{
    // `jobs` is read by the same index, so it needs at least as many entries as `targets`.
    for (std::size_t index = 0; index < targets.size(); ++index) {
        auto session = std::make_unique<ControllerSession>(backend, targets[index], vendorId,
                                                           jobs[index], pacers);
        if (m_events.progress)
            session->onProgress = [this, index](const SessionProgress& event) {
                m_events.progress(index, event);
            };
        session->onFinished = [this, index](const SessionResult& result) {
            // A repeated result must not count twice, or the loop would quit with another session
            // unfinished.
            if (m_finished[index])
                return;
            m_finished[index] = true;
            m_events.finished(index, result);
            if (++m_finishedCount == m_finished.size())
                m_loop.quit();
        };
        m_sessions.push_back(std::move(session));
    }
}

SessionGroup::~SessionGroup()
{
    m_backend.setChangeNotice(nullptr);
    // Cleared here because m_finished and m_loop, which the callbacks use, are declared later and
    // so destroyed before m_sessions.
    m_sessions.clear();
}

void SessionGroup::run()
{
    // The main thread keeps the system's device list; each session hears
    // whether its own device is still in it.
    m_backend.setChangeNotice([this] { tellPresence(); });
    m_started = true;
    for (const auto& session : m_sessions)
        session->start();
    // A quit() before exec() is lost: with no targets, or all finished during start(), exec()
    // would never return.
    if (m_finishedCount < m_sessions.size())
        m_loop.exec();
    m_backend.setChangeNotice(nullptr);
}

void SessionGroup::tellPresence()
{
    const std::vector<HidDeviceInfo> present = m_backend.enumerate();
    for (const auto& session : m_sessions)
        session->setPresent(std::find(present.begin(), present.end(), session->info()) !=
                            present.end());
}

void SessionGroup::requestStop()
{
    for (const auto& session : m_sessions)
        session->requestStop();
}

void SessionGroup::requestWindDown(const QString& signalName)
{
    for (const auto& session : m_sessions)
        session->requestWindDown(signalName);
}

} // namespace qxt
