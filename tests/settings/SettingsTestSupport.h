#pragma once

#include "common/ChildProcess.h"
#include "common/SystemError.h"
#include "settings/SettingsOperations.h"
#include "support/QtPrinters.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <grp.h>
#include <unistd.h>

namespace qxt::test {

// A settings file in a fresh temporary configuration folder. The folder is
// not created up front: the store has to make it.
class SettingsFile
{
public:
    SettingsFile() : m_path(m_dir.path() + QStringLiteral("/config/QXT_BT_ISP/settings.ini")) {}

    const QString& path() const { return m_path; }
    // The temporary folder that holds the configuration folder.
    QString root() const { return m_dir.path(); }
    QString folder() const { return QFileInfo(m_path).absolutePath(); }

    void write(const QByteArray& bytes) const
    {
        ASSERT_TRUE(QDir().mkpath(folder()));
        QFile file(m_path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    QByteArray bytes() const
    {
        QFile file(m_path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The lines that are neither comments nor blank, CRs dropped.
    QStringList body() const
    {
        QStringList lines;
        for (const QString& line : QString::fromUtf8(bytes()).split(QLatin1Char('\n'))) {
            const QString trimmed = line.trimmed();
            if (!trimmed.isEmpty() && !trimmed.startsWith(QLatin1Char(';')))
                lines << trimmed;
        }
        return lines;
    }

    // Makes the folder a regular file, so that nothing can be created in it,
    // not even by root.
    void blockFolder() const
    {
        ASSERT_TRUE(QDir(folder()).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(QFileInfo(folder()).absolutePath()));
        QFile blocker(folder());
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }

    bool folderIsBlocked() const { return QFileInfo(folder()).isFile(); }

private:
    QTemporaryDir m_dir;
    QString m_path;
};

// The text of the SystemError that `action` throws, or "(nothing thrown)".
template <typename Action> QString errorText(Action action)
{
    try {
        action();
    } catch (const SystemError& error) {
        return error.text();
    }
    return QStringLiteral("(nothing thrown)");
}

// What the three saves of the window throw on `store`: the vendor ID, the
// cleared counter and the host addresses, "(nothing thrown)" for one that stored.
inline QStringList saveErrors(SettingsStore& store)
{
    return {errorText([&] { saveVendorId(store, QStringLiteral("1234")); }),
            errorText([&] { clearStoredWriteCount(store); }), errorText([&] {
                storeHostAddresses(store, HostAddresses{{{1, 2}, {3, 4}}});
            })};
}

// What the three saves throw when nothing can be stored: each names the first
// value it would have written.
inline const QStringList AllSavesRefused = {
    QStringLiteral("Failed to set data for 'VID'"),
    QStringLiteral("Failed to set data for 'WriteCount'"),
    QStringLiteral("Failed to set data for 'HostAddressH'"),
};

// Who a child process runs as.
enum class ChildUser
{
    // Whoever runs the tests, root included.
    TestsUser,
    // Someone file permissions bind: root passes every permission bit, so
    // root's child becomes the unprivileged "nobody" first; anyone else stays
    // who they are.
    BoundByPermissions,
};

// Runs `body` in a child process as `who`.
template <typename Body> ChildResult runAs(ChildUser who, Body body)
{
    return runWithFileSizeLimit(RLIM_INFINITY, [&] {
        if (who == ChildUser::BoundByPermissions && ::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            return QByteArray("(could not leave root)");
        return QByteArray(body());
    });
}

// Collects what goes to qWarning while it lives.
class WarningCapture
{
public:
    WarningCapture() { m_previous = qInstallMessageHandler(&WarningCapture::handle); }
    ~WarningCapture()
    {
        qInstallMessageHandler(m_previous);
        warnings().clear();
    }
    static QStringList& warnings()
    {
        static QStringList list;
        return list;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        if (type == QtWarningMsg)
            warnings() << message;
    }
    QtMessageHandler m_previous = nullptr;
};

} // namespace qxt::test
