#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

namespace qxt::test {

// A bus of the test's own, so the machine's logind is never asked: a
// dbus-daemon on a socket in a temporary folder, ended with the object.
class PrivateBus
{
public:
    PrivateBus();
    ~PrivateBus();
    // Empty when the daemon did not start; `failure` then says why.
    const QString& address() const { return m_address; }
    const QString& failure() const { return m_failure; }
    // A new connection of its own on the bus, named `name` in this process.
    QDBusConnection connect(const QString& name) const;

private:
    QTemporaryDir m_folder;
    QProcess m_daemon;
    QString m_address;
    QString m_failure;
};

// Just enough of logind's Manager for the inhibitor lock. Each lock is a
// pipe: logind gets the write end, the test keeps the read end, which sees
// the end of the file once every copy of the lock's descriptor is closed.
class FakeLogind : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    enum class Answer
    {
        Lock,
        Refuse,
        Later
    };

    // Registers as org.freedesktop.login1 on `connection`; false when the
    // bus refused the name or the object.
    bool serveOn(QDBusConnection connection);

    Answer answer = Answer::Lock;
    // The arguments of every Inhibit call: what, who, why, mode.
    QList<QStringList> calls;

    // Sends the answer that Answer::Later kept back: a lock.
    void answerNow();
    // The read end of the last lock handed out, or -1.
    int lastLockReadEnd() const { return m_readEnd; }
    // The last lock handed out is closed by everyone who had it.
    bool lastLockReleased() const;

    ~FakeLogind() override;

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why,
                                    const QString& mode);

private:
    QDBusUnixFileDescriptor newLock();

    int m_readEnd = -1;
    std::optional<QDBusMessage> m_held;
    std::optional<QDBusConnection> m_connection;
};

} // namespace qxt::test
