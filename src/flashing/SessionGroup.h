#pragma once

#include "device/HidBackend.h"
#include "flashing/ControllerSession.h"

#include <QEventLoop>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace qxt {

// The command line's sessions: one per controller, all at once, each told
// whether its own device is still among the system's, until every one has
// its result. Main thread only.
class SessionGroup
{
public:
    // What the front end hears, by the index of the controller: its progress
    // (empty: none wanted) and, once, its result.
    struct Events
    {
        std::function<void(std::size_t index, const SessionProgress& event)> progress;
        std::function<void(std::size_t index, const SessionResult& result)> finished;
    };

    // One session per controller of `targets`, doing its job of `jobs`. The
    // sessions exist once this returns, so that a stop may reach them before
    // they start. `backend` outlives the group.
    SessionGroup(HidBackend& backend, const std::vector<HidDeviceInfo>& targets,
                 const std::vector<SessionJob>& jobs, std::int32_t vendorId,
                 const ControllerSession::PacerFactory& pacers, Events events);
    ~SessionGroup();

    // Starts every session and returns once each has its result.
    void run();
    bool started() const { return m_started; }

    // Every session: stop at once, or wind down (see ControllerSession).
    void requestStop();
    void requestWindDown(const QString& signalName);

private:
    void tellPresence();

    HidBackend& m_backend;
    const Events m_events;
    std::vector<std::unique_ptr<ControllerSession>> m_sessions;
    std::vector<bool> m_finished;
    std::size_t m_finishedCount = 0;
    QEventLoop m_loop;
    bool m_started = false;
};

} // namespace qxt
