#include "desktop/SleepInhibitor.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QTimer>

namespace qxt {

namespace {
const QString LogindService = QStringLiteral("org.freedesktop.login1");
const QString LogindPath = QStringLiteral("/org/freedesktop/login1");
const QString LogindManager = QStringLiteral("org.freedesktop.login1.Manager");
// Suspend by lid, key or menu, and the idle action, which is often a suspend too.
const QString What = QStringLiteral("sleep:idle");
// "delay" would only postpone the sleep by a few seconds; the write takes 41.
const QString Mode = QStringLiteral("block");
// logind answers in milliseconds; one that does not is as good as none.
constexpr int AnswerTimeoutMs = 5000;
} // namespace

SleepInhibitor::SleepInhibitor(QString who, QString why, QDBusConnection bus, QObject* parent)
    : QObject(parent), m_who(std::move(who)), m_why(std::move(why)), m_bus(std::move(bus))
{
}

SleepInhibitor::~SleepInhibitor() = default;

void SleepInhibitor::setHeld(bool held)
{
    m_wanted = held;
    if (!held) {
        if (m_lock.isValid()) {
            m_lock = QDBusUnixFileDescriptor();
            emit lockChanged(false);
        }
        // An answer still on its way is dropped when it comes.
        return;
    }
    if (m_lock.isValid() || m_pending || !m_bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(LogindService, LogindPath, LogindManager,
                                                       QStringLiteral("Inhibit"));
    call << What << m_who << m_why << Mode;
    m_pending = new QDBusPendingCallWatcher(m_bus.asyncCall(call, AnswerTimeoutMs), this);
    connect(m_pending, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* answer) { takeAnswer(answer); });
}

void SleepInhibitor::takeAnswer(QDBusPendingCallWatcher* call)
{
    // The watcher holds the reply, and with it a copy of the lock's
    // descriptor, until it is deleted. deleteLater() waits for the event loop
    // it was called from to return, which may be long after the lock is let
    // go (inside a nested wait, or with no loop running); a timer comes round
    // in any loop.
    QTimer::singleShot(0, this, [call] { delete call; });
    m_pending = nullptr;
    const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *call;
    // An error (no logind, not allowed) leaves the flash as it would be
    // without the lock; the reply's descriptor, if unwanted, closes with it.
    if (reply.isError() || !m_wanted)
        return;
    const QDBusUnixFileDescriptor lock = reply.value();
    if (!lock.isValid())
        return;
    m_lock = lock;
    emit lockChanged(true);
}

} // namespace qxt
