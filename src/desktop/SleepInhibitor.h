#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QString>

class QDBusPendingCallWatcher;

namespace qxt {

// Keeps the machine from suspending or going idle while a flash runs: a
// laptop that sleeps in the middle of the write leaves a half-written
// controller. It holds a logind inhibitor lock (what "sleep:idle", mode
// "block") for as long as it is held; logind keeps the lock while its file
// descriptor is open, so letting go is closing that descriptor.
//
// Asking never waits: the lock arrives when logind answers, and a hold that
// has ended by then closes it at once. Without a bus, without logind, or when
// logind refuses, nothing happens and nothing is shown: the flash runs as it
// would without the lock.
class SleepInhibitor : public QObject
{
    Q_OBJECT

public:
    // `who` and `why` are what logind shows for the lock (systemd-inhibit
    // --list, a desktop's "suspend anyway?" question). `bus` is where logind
    // is asked, the system bus unless a test gives its own.
    SleepInhibitor(QString who, QString why, QDBusConnection bus = QDBusConnection::systemBus(),
                   QObject* parent = nullptr);
    ~SleepInhibitor() override;

    // true takes the lock (when it is not held or asked for already), false
    // lets it go at once.
    void setHeld(bool held);
    // The lock is in hand: logind has answered and the hold is on.
    bool hasLock() const { return m_lock.isValid(); }

signals:
    // logind's answer came and the lock is in hand, or it has been let go.
    void lockChanged(bool locked);

private:
    void takeAnswer(QDBusPendingCallWatcher* call);

    QString m_who;
    QString m_why;
    QDBusConnection m_bus;
    bool m_wanted = false;
    QDBusPendingCallWatcher* m_pending = nullptr;
    QDBusUnixFileDescriptor m_lock;
};

} // namespace qxt
