/*
 * Runs a private D-Bus daemon for a test and plays logind on it. The constructor writes a
 * configuration into a temporary folder, starts dbus-daemon with it and reads back the address the
 * daemon prints; when one of its checks fails, the address stays empty and m_failure holds the
 * reason. connect() opens connections to that address, and serveOn() publishes the fake on one of
 * them. A lock handed out is the write end of a pipe whose read end stays in m_readEnd, so making
 * a lock, asking whether it was released and the final clean-up all work on that one descriptor.
 */
#include "PrivateBus.h"

#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QFile>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace qxt::test {

PrivateBus::PrivateBus()
{
    if (!m_folder.isValid()) {
        m_failure = QStringLiteral("no temporary folder");
        return;
    }
    // Anyone may own any name, as a test needs; the socket is in our folder.
    const QString config = m_folder.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) {
        m_failure = QStringLiteral("cannot write the bus configuration");
        return;
    }
    file.write(
        QStringLiteral(
            R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>custom</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
            .arg(m_folder.path())
            .toUtf8());
    file.close();
    // Without forking, the daemon stays the very process that m_daemon started, so the destructor
    // can end it. Address output on descriptor 1 arrives at the standard output read below.
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                    QStringLiteral("--print-address=1")});
    if (!m_daemon.waitForStarted(10000)) {
        m_failure = QStringLiteral("dbus-daemon does not start (scripts/test installs it): ") +
                    m_daemon.errorString();
        return;
    }
    // The daemon prints its address once it listens.
    while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(10000)) {
    }
    // If the wait timed out or the daemon ended early, this may read nothing, and the empty
    // address marks the failure.
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    if (m_address.isEmpty())
        m_failure = QStringLiteral("dbus-daemon printed no address: ") +
                    QString::fromUtf8(m_daemon.readAllStandardError());
}

PrivateBus::~PrivateBus()
{
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        // Asks politely first and kills after five seconds; the last wait collects a killed
        // process before the QProcess member is destroyed.
        if (!m_daemon.waitForFinished(5000))
            m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }
}

QDBusConnection PrivateBus::connect(const QString& name) const
{
    return QDBusConnection::connectToBus(m_address, name);
}

bool FakeLogind::serveOn(QDBusConnection connection)
{
    m_connection = connection;
    return connection.registerService(QStringLiteral("org.freedesktop.login1")) &&
           connection.registerObject(QStringLiteral("/org/freedesktop/login1"), this,
                                     QDBusConnection::ExportAllSlots);
}

FakeLogind::~FakeLogind()
{
    if (m_readEnd >= 0)
        ::close(m_readEnd);
}

QDBusUnixFileDescriptor FakeLogind::newLock()
{
    int ends[2];
    // Close-on-exec keeps both ends out of child processes, where an inherited write end would
    // make a lock look held after its owner closed it.
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return {};
    // Only the newest lock is watched, so the read end of the one before is given up here.
    if (m_readEnd >= 0)
        ::close(m_readEnd);
    m_readEnd = ends[0];
    // The descriptor object keeps a copy of its own; ours goes at once.
    QDBusUnixFileDescriptor lock(ends[1]);
    ::close(ends[1]);
    return lock;
}

QDBusUnixFileDescriptor FakeLogind::Inhibit(const QString& what, const QString& who,
                                            const QString& why, const QString& mode)
{
    calls.append({what, who, why, mode});
    switch (answer) {
    case Answer::Lock:
        return newLock();
    case Answer::Refuse:
        sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Permission denied"));
        return {};
    case Answer::Later:
        // Qt now ignores the value returned below; the stored message is what answerNow() needs to
        // address its reply.
        setDelayedReply(true);
        m_held = message();
        return {};
    }
    return {};
}

void FakeLogind::answerNow()
{
    if (!m_held || !m_connection)
        return;
    const QDBusUnixFileDescriptor lock = newLock();
    m_connection->send(m_held->createReply(QVariant::fromValue(lock)));
    // Forgetting the call makes a second answerNow() do nothing.
    m_held.reset();
}

bool FakeLogind::lastLockReleased() const
{
    if (m_readEnd < 0)
        return false;
    // A timeout of 0 only looks and never blocks. While a write end is open and nothing was
    // written, poll returns 0 and the lock counts as held.
    pollfd readEnd{m_readEnd, POLLIN, 0};
    return ::poll(&readEnd, 1, 0) == 1 && (readEnd.revents & POLLHUP) != 0;
}

} // namespace qxt::test
