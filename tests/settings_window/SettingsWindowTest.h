#pragma once

#include "settings/IniSettingsStore.h"
#include "settings/SettingsKeys.h"
#include "support/QtPrinters.h"
#include "support/WindowFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QTest>

#include <gmock/gmock.h>

#include <cstdint>
#include <optional>
// The control types of the windows' forms, which tests reach by object name.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>

namespace qxt::test {

// The main window and its host dialog over a real settings file that a test
// can write before the window starts and read back as text or through a
// fresh store, the way the next run of the tool would.
class SettingsWindowTest : public WindowFixture
{
protected:
    const QString& settingsPath() const { return settings.filePath(); }

    void writeSettingsFile(const QByteArray& bytes)
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(settingsPath()).absolutePath()));
        QFile file(settingsPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    QByteArray settingsBytes() const
    {
        QFile file(settingsPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Pads key BT2 with a text value until the file, as the tool writes it,
    // is exactly 1 MiB: the largest file the tool reads.
    void fillSettingsFileToTheLimit()
    {
        constexpr qsizetype Limit = 1024 * 1024;
        IniSettingsStore store(settingsPath());
        auto accessor = store.createAccessor();
        ASSERT_TRUE(accessor->openKey(SettingsKeyBT2, false));
        accessor->writeString(QStringLiteral("Pad"), QString());
        const qsizetype room = Limit - settingsBytes().size();
        accessor->writeString(QStringLiteral("Pad"), QString(room, QLatin1Char('x')));
        ASSERT_EQ(settingsBytes().size(), Limit);
    }

    // The lines that are neither comments nor blank.
    QStringList settingsBody() const
    {
        QStringList lines;
        for (const QString& line : QString::fromUtf8(settingsBytes()).split(QLatin1Char('\n'))) {
            if (!line.isEmpty() && !line.startsWith(QLatin1Char(';')))
                lines << line;
        }
        return lines;
    }

    // The value lines of one section, in file order.
    QStringList settingsSection(const char* name) const
    {
        const QString header = QStringLiteral("[%1]").arg(QLatin1String(name));
        QStringList lines;
        bool inside = false;
        for (const QString& line : settingsBody()) {
            if (line.startsWith(QLatin1Char('[')))
                inside = line == header;
            else if (inside)
                lines << line;
        }
        return lines;
    }

    // A stored value as the next operation would read it; nullopt when the
    // key or the value is missing.
    std::optional<std::int32_t> storedInteger(const QString& key, const char* name) const
    {
        IniSettingsStore store(settingsPath());
        auto accessor = store.createAccessor();
        const QString valueName = QString::fromLatin1(name);
        if (!accessor->openKey(key, false) || !accessor->valueExists(valueName))
            return std::nullopt;
        return accessor->readInteger(valueName);
    }
    std::optional<QString> storedString(const QString& key, const char* name) const
    {
        IniSettingsStore store(settingsPath());
        auto accessor = store.createAccessor();
        const QString valueName = QString::fromLatin1(name);
        if (!accessor->openKey(key, false) || !accessor->valueExists(valueName))
            return std::nullopt;
        return accessor->readString(valueName);
    }

    QLineEdit* edit(const char* name) const { return child<QLineEdit>(name); }
    QPushButton* button(const char* name) const { return child<QPushButton>(name); }

    // Address5 ... Address0, as they stand on screen.
    std::vector<QLineEdit*> addressFields() const
    {
        return {edit("Address5"), edit("Address4"), edit("Address3"),
                edit("Address2"), edit("Address1"), edit("Address0")};
    }
    QStringList addressRow() const { return texts(addressFields()); }

    // Host 1 to 4, bytes 5 ... 0 from left to right, as on screen.
    std::vector<QLineEdit*> hostFields(int host) const
    {
        const QString prefix =
            host == 1 ? QStringLiteral("HostAddress") : QStringLiteral("Host%1Address").arg(host);
        std::vector<QLineEdit*> fields;
        for (int byte = 5; byte >= 0; --byte)
            fields.push_back(window->Form2->findChild<QLineEdit*>(prefix + QString::number(byte)));
        return fields;
    }
    QStringList hostRow(int host) const { return texts(hostFields(host)); }
    void setHostRow(int host, const QStringList& row)
    {
        const auto fields = hostFields(host);
        ASSERT_EQ(row.size(), qsizetype(fields.size()));
        for (std::size_t i = 0; i < fields.size(); ++i)
            fields[i]->setText(row[qsizetype(i)]);
    }

    // Key presses with the text of each character, as a keyboard sends them;
    // characters beyond Latin-1 carry no key code.
    static void typeInto(QWidget* widget, const QString& keys)
    {
        for (const QChar key : keys) {
            if (key.unicode() < 0x80)
                QTest::keyClick(widget, key.toLatin1());
            else
                QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(key),
                                    Qt::NoModifier);
        }
    }

private:
    static QStringList texts(const std::vector<QLineEdit*>& fields)
    {
        QStringList result;
        for (const QLineEdit* field : fields)
            result << (field ? field->text() : QStringLiteral("(missing)"));
        return result;
    }
};

inline QStringList row(std::initializer_list<const char*> items)
{
    QStringList result;
    for (const char* item : items)
        result << QString::fromUtf8(item);
    return result;
}

} // namespace qxt::test
