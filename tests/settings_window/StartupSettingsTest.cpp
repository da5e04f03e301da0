#include "SettingsWindowTest.h"

#include "settings/SettingsOperations.h"

#include <QLabel>
#include <QTemporaryDir>

namespace qxt::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const QStringList ZeroHost = row({"00", "00", "00", "00", "00", "00"});

TEST_F(SettingsWindowTest, FirstStartCreatesEveryDefaultAndShowsIt)
{
    createWindow();

    // Key BT2 from the main window first, then key BT from the host dialog,
    // each value in the order the loads add them.
    EXPECT_EQ(
        settingsBody(),
        row({"[BT2]", "VID=\"054C\"", "AddressH=57552", "WriteCount=0", "AddressL=-1062166528",
             "[BT]", "HostAddressH=0", "HostAddressL=0", "Host2AddressH=0", "Host2AddressL=0",
             "Host3AddressH=0", "Host3AddressL=0", "Host4AddressH=0", "Host4AddressL=0"}));
    EXPECT_EQ(storedInteger(SettingsKeyBT2, "AddressL"), std::int32_t(0xC0B0A000u));

    EXPECT_EQ(addressRow(), row({"E0", "D0", "C0", "B0", "A0", "00"}));
    EXPECT_EQ(edit("Edit2")->text(), QStringLiteral("054C"));
    EXPECT_EQ(text("Label5"), QStringLiteral("0"));
    EXPECT_EQ(window->TargetVendorID(), 0x054C);
    for (int host = 1; host <= 4; ++host)
        EXPECT_EQ(hostRow(host), ZeroHost) << "host " << host;
    EXPECT_FALSE(window->Form2->isVisible());
    EXPECT_THAT(dialogs.errors, IsEmpty());
    EXPECT_THAT(dialogs.messages, IsEmpty());
}

// The two forms' loads add their defaults together, in one replacement of the
// file, which holds what adding them one by one makes. Every save after the
// start lands in the file when it is made.
TEST_F(SettingsWindowTest, FirstStartReplacesTheFileOnceAndEachLaterSaveLandsAtOnce)
{
    createWindow();
    EXPECT_EQ(settings.replacementCount(), 1);

    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    IniSettingsStore oneByOne(elsewhere.filePath(QStringLiteral("settings.ini")));
    StartupSettings startup;
    HostAddresses hosts{};
    loadStartupSettings(oneByOne, startup);
    ASSERT_TRUE(loadHostAddresses(oneByOne, hosts));
    QFile reference(oneByOne.filePath());
    ASSERT_TRUE(reference.open(QIODevice::ReadOnly));
    EXPECT_EQ(settingsBytes(), reference.readAll());

    edit("Edit2")->setText(QStringLiteral("11C0"));
    button("btSaveVID")->click();
    EXPECT_EQ(settings.replacementCount(), 2);
    EXPECT_EQ(storedString(SettingsKeyBT, "VID"), QStringLiteral("11C0"));

    button("Button1")->click();
    EXPECT_EQ(settings.replacementCount(), 3);
    EXPECT_EQ(storedInteger(SettingsKeyBT, "WriteCount"), 0);

    setHostRow(1, row({"01", "02", "03", "04", "05", "06"}));
    window->Form2->show();
    window->Form2->findChild<QPushButton*>(QStringLiteral("Button1"))->click();
    EXPECT_EQ(storedInteger(SettingsKeyBT, "HostAddressH"), 0x0102);
    EXPECT_EQ(storedInteger(SettingsKeyBT, "HostAddressL"), 0x03040506);
    EXPECT_THAT(dialogs.errors, IsEmpty());

    // A start that finds every value replaces nothing.
    const int replacements = settings.replacementCount();
    window.reset();
    createWindow();
    EXPECT_EQ(settings.replacementCount(), replacements);
}

TEST_F(SettingsWindowTest, StoredValuesAreShownAndNeverOverwritten)
{
    // Key BT's "VID" and "WriteCount" belong to the buttons; start-up reads key BT2's.
    const QByteArray stored = "[BT2]\n"
                              "VID=\"11C0\"\n"
                              "AddressH=305419896\n" // 0x12345678: only 56 78 reach the fields
                              "WriteCount=42\n"
                              "AddressL=16909311\n" // 0x010203FF
                              "[BT]\n"
                              "VID=\"ABCD\"\n"
                              "WriteCount=9\n"
                              "HostAddressH=4660\n"
                              "HostAddressL=-1985229329\n"
                              "Host2AddressH=1\n"
                              "Host2AddressL=2\n"
                              "Host3AddressH=65535\n"
                              "Host3AddressL=-1\n"
                              "Host4AddressH=43981\n"
                              "Host4AddressL=305419896\n";
    writeSettingsFile(stored);
    createWindow();

    EXPECT_EQ(settingsBytes(), stored) << "nothing was missing, so nothing is written";
    EXPECT_EQ(edit("Edit2")->text(), QStringLiteral("11C0"));
    EXPECT_EQ(window->TargetVendorID(), 0x054C) << "the stored text only fills Edit2";
    EXPECT_EQ(window->AddressH(), 0x12345678);
    EXPECT_EQ(addressRow(), row({"56", "78", "01", "02", "03", "FF"}));
    EXPECT_EQ(text("Label5"), QStringLiteral("42"));
    EXPECT_EQ(hostRow(1), row({"12", "34", "89", "AB", "CD", "EF"}));
    EXPECT_EQ(hostRow(2), row({"00", "01", "00", "00", "00", "02"}));
    EXPECT_EQ(hostRow(3), row({"FF", "FF", "FF", "FF", "FF", "FF"}));
    EXPECT_EQ(hostRow(4), row({"AB", "CD", "12", "34", "56", "78"}));
    EXPECT_THAT(dialogs.errors, IsEmpty());
}

TEST_F(SettingsWindowTest, MissingValuesAreAddedBesideTheStoredOnes)
{
    writeSettingsFile("[BT2]\n"
                      "AddressL=5\n"
                      "[BT]\n"
                      "Host3AddressL=7\n");
    createWindow();

    EXPECT_EQ(storedString(SettingsKeyBT2, "VID"), QStringLiteral("054C"));
    EXPECT_EQ(storedInteger(SettingsKeyBT2, "AddressH"), 0xE0D0);
    EXPECT_EQ(storedInteger(SettingsKeyBT2, "WriteCount"), 0);
    EXPECT_EQ(storedInteger(SettingsKeyBT2, "AddressL"), 5);
    EXPECT_EQ(storedInteger(SettingsKeyBT, "Host3AddressL"), 7);
    EXPECT_EQ(storedInteger(SettingsKeyBT, "Host3AddressH"), 0);
    EXPECT_EQ(storedInteger(SettingsKeyBT, "Host4AddressL"), 0);
    EXPECT_EQ(addressRow(), row({"E0", "D0", "00", "00", "00", "05"}));
    EXPECT_EQ(hostRow(3), row({"00", "00", "00", "00", "00", "07"}));
}

TEST_F(SettingsWindowTest, StoredVendorIdTextFillsEdit2WhateverItHoldsAndOnlyEmptyIsReplaced)
{
    struct Case
    {
        const char* stored;
        const char* shown;
    };
    const Case cases[] = {
        {"", "054C"},
        {"11C0", "11C0"},
        {"abc", "abc"},
        {"zz!", "zz!"},
        // The field's four-character limit is for typing only.
        {"054C1234", "054C1234"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        window.reset();
        writeSettingsFile(QByteArray("[BT2]\nVID=\"") + c.stored + "\"\n");
        createWindow();
        EXPECT_EQ(edit("Edit2")->text(), QString::fromUtf8(c.shown));
        EXPECT_EQ(storedString(SettingsKeyBT2, "VID"), QString::fromUtf8(c.shown));
        EXPECT_EQ(window->TargetVendorID(), 0x054C);
    }
}

// A value of the wrong type stops the start-up load with the standard error
// box; the rest of the window's creation handler does not run, so the address
// fields and Label5 keep their design-time (empty) texts.
TEST_F(SettingsWindowTest, AValueOfTheWrongTypeShowsTheErrorAndStopsTheCreationHandler)
{
    struct Case
    {
        const char* file;
        const char* error;
        const char* edit2;
        std::int32_t addressH; // what was read before the failure stays in force
    };
    const Case cases[] = {
        {"[BT2]\nVID=\"054C\"\nAddressH=\"text\"\nWriteCount=0\nAddressL=0\n",
         "Invalid data type for 'AddressH'", "054C", 0xE0D0},
        {"[BT2]\nVID=\"0001\"\nAddressH=4660\nWriteCount=0\nAddressL=\"57552\"\n",
         "Invalid data type for 'AddressL'", "0001", 0x1234},
        {"[BT2]\nVID=\"0002\"\nAddressH=4660\nWriteCount=\"3\"\nAddressL=0\n",
         "Invalid data type for 'WriteCount'", "0002", 0x1234},
        // An integer where the text belongs: Edit2 keeps its design-time text.
        {"[BT2]\nVID=1234\n", "Invalid data type for 'VID'", "11C0", 0xE0D0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        window.reset();
        dialogs.errors.clear();
        writeSettingsFile(c.file);
        createWindow();

        // Recorded without the full stop, which the real box adds.
        EXPECT_THAT(dialogs.errors, ElementsAre(QString::fromUtf8(c.error)));
        EXPECT_THAT(dialogs.messages, IsEmpty());
        EXPECT_EQ(edit("Edit2")->text(), QString::fromUtf8(c.edit2));
        EXPECT_EQ(window->AddressH(), c.addressH);
        EXPECT_EQ(addressRow(), row({"", "", "", "", "", ""}));
        EXPECT_EQ(text("Label5"), QString());
        EXPECT_EQ(window->TargetVendorID(), 0x054C);
        // The host dialog's own load is a handler of its own and still runs.
        EXPECT_EQ(hostRow(1), ZeroHost);
    }
}

// Collects qWarning output while it lives.
class WarningCapture
{
public:
    WarningCapture() : m_previous(qInstallMessageHandler(&WarningCapture::handle))
    {
        m_active = this;
    }
    ~WarningCapture()
    {
        qInstallMessageHandler(m_previous);
        m_active = nullptr;
    }
    QStringList warnings;

private:
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        if (type == QtWarningMsg && m_active)
            m_active->warnings << message;
    }
    static inline WarningCapture* m_active = nullptr;
    QtMessageHandler m_previous;
};

enum class Unusable
{
    FolderIsARegularFile,
    FileDoesNotParse,
    FileAboveTheLimit
};

struct UnusableCase
{
    const char* name;
    Unusable how;
};

class UnusableSettingsTest : public SettingsWindowTest,
                             public ::testing::WithParamInterface<UnusableCase>
{
};

// A key that cannot be opened is skipped without a word at start-up, and every
// other step of the handlers still runs: the defaults stand. A save that cannot
// be made shows the failure, as a refused write does, and the rest of its
// handler still runs: the vendor ID holds for the session, the counter shows
// 0, and the host address dialog closes.
TEST_P(UnusableSettingsTest, DefaultsStandAndEverySaveShowsItsFailure)
{
    const QString configFolder = QFileInfo(settingsPath()).absolutePath();
    switch (GetParam().how) {
    case Unusable::FolderIsARegularFile: {
        // Root may write anywhere, but never into a regular file.
        QFile blocker(configFolder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        ASSERT_EQ(blocker.write("not a folder"), 12);
        break;
    }
    case Unusable::FileDoesNotParse:
        writeSettingsFile("[BT2]\nVID=\"0001\"\nthis line is no setting\n[BT]\n");
        break;
    case Unusable::FileAboveTheLimit:
        writeSettingsFile("[BT2]\nVID=\"0001\"\n[BT]\n" + QByteArray(1024 * 1024, ';') + "\n");
        break;
    }
    const bool folderBlocked = GetParam().how == Unusable::FolderIsARegularFile;
    const QByteArray before = settingsBytes();

    WarningCapture capture;
    createWindow();

    EXPECT_EQ(edit("Edit2")->text(), QStringLiteral("11C0"));
    EXPECT_EQ(window->AddressH(), 0xE0D0);
    EXPECT_EQ(window->AddressL(), std::int32_t(0xC0B0A000u));
    EXPECT_EQ(window->WriteCount(), 0);
    EXPECT_EQ(addressRow(), row({"E0", "D0", "C0", "B0", "A0", "00"}));
    EXPECT_EQ(text("Label5"), QStringLiteral("0"));
    EXPECT_EQ(window->TargetVendorID(), 0x054C);
    for (int host = 1; host <= 4; ++host)
        EXPECT_EQ(hostRow(host), ZeroHost) << "host " << host;
    EXPECT_THAT(dialogs.errors, IsEmpty());

    button("btSaveVID")->click();
    EXPECT_THAT(dialogs.errors, ElementsAre(QStringLiteral("Failed to set data for 'VID'")));
    EXPECT_EQ(window->TargetVendorID(), 0x11C0) << "the vendor ID that was not saved";

    dialogs.errors.clear();
    button("Button1")->click();
    EXPECT_THAT(dialogs.errors, ElementsAre(QStringLiteral("Failed to set data for 'WriteCount'")));
    EXPECT_EQ(text("Label5"), QStringLiteral("0"));

    dialogs.errors.clear();
    setHostRow(1, row({"01", "02", "03", "04", "05", "06"}));
    window->Form2->show();
    window->Form2->findChild<QPushButton*>(QStringLiteral("Button1"))->click();
    EXPECT_THAT(dialogs.errors,
                ElementsAre(QStringLiteral("Failed to set data for 'HostAddressH'")));
    EXPECT_FALSE(window->Form2->isVisible()) << "the dialog stayed up after its save";
    EXPECT_EQ(hostRow(1), row({"01", "02", "03", "04", "05", "06"}));

    EXPECT_THAT(dialogs.messages, IsEmpty());
    EXPECT_EQ(QFileInfo(configFolder).isFile(), folderBlocked);
    EXPECT_EQ(settingsBytes(), before) << "left byte for byte as it was";
    // An unusable file is named on standard error once, not by every operation.
    EXPECT_EQ(capture.warnings.filter(settingsPath()).size(), folderBlocked ? 0 : 1)
        << capture.warnings.join(QLatin1Char('\n')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Storage, UnusableSettingsTest,
    ::testing::Values(UnusableCase{"FolderIsARegularFile", Unusable::FolderIsARegularFile},
                      UnusableCase{"FileDoesNotParse", Unusable::FileDoesNotParse},
                      UnusableCase{"FileAboveTheLimit", Unusable::FileAboveTheLimit}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace qxt::test
