#include "SettingsWindowTest.h"

#include <QApplication>
#include <QTimer>

namespace qxt::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class HostAddressDialogTest : public SettingsWindowTest
{
protected:
    // Button3 shows the dialog modally; `inside` runs while it is up.
    // False when the dialog was not shown modally.
    bool runDialog(const std::function<void(TForm2&)>& inside)
    {
        bool shownModally = false;
        TForm2& dialog = *window->Form2;
        QTimer::singleShot(0, &dialog, [&] {
            shownModally = dialog.isVisible() && QApplication::activeModalWidget() == &dialog;
            inside(dialog);
        });
        // Never hang on a dialog that does not close.
        QTimer::singleShot(10000, &dialog, [&] { dialog.done(QDialog::Rejected + 10); });
        button("Button3")->click();
        EXPECT_FALSE(dialog.isVisible());
        return shownModally;
    }
};

TEST_F(HostAddressDialogTest, StoredPartsShowAsBytesAndSavingThemUnchangedStoresWhatFitsSixBytes)
{
    // One case per host. Bits above 15 of the high part reach neither the
    // fields nor the saved value.
    writeSettingsFile("[BT]\n"
                      "HostAddressH=4660\n"        // 0x1234
                      "HostAddressL=-1985229329\n" // 0x89ABCDEF
                      "Host2AddressH=305419896\n"  // 0x12345678
                      "Host2AddressL=1\n"
                      "Host3AddressH=-1\n"
                      "Host3AddressL=-1\n"
                      "Host4AddressH=65536\n"
                      "Host4AddressL=0\n");
    createWindow();
    EXPECT_EQ(hostRow(1), row({"12", "34", "89", "AB", "CD", "EF"}));
    EXPECT_EQ(hostRow(2), row({"56", "78", "00", "00", "00", "01"}));
    EXPECT_EQ(hostRow(3), row({"FF", "FF", "FF", "FF", "FF", "FF"}));
    EXPECT_EQ(hostRow(4), row({"00", "00", "00", "00", "00", "00"}));

    EXPECT_TRUE(runDialog([](TForm2& dialog) {
        dialog.findChild<QPushButton*>(QStringLiteral("Button1"))->click();
    }));
    EXPECT_EQ(window->Form2->result(), QDialog::Accepted);
    EXPECT_THAT(dialogs.messages, IsEmpty());
    EXPECT_EQ(settingsSection("BT"),
              row({"HostAddressH=4660", "HostAddressL=-1985229329", "Host2AddressH=22136",
                   "Host2AddressL=1", "Host3AddressH=65535", "Host3AddressL=-1", "Host4AddressH=0",
                   "Host4AddressL=0"}));
    EXPECT_EQ(window->Form2->HostAddressBytes()[0],
              (AddressByteArray{0xEF, 0xCD, 0xAB, 0x89, 0x34, 0x12}));
}

TEST_F(HostAddressDialogTest, AnEmptyFieldOfHost2StopsTheConversionThereYetSaveStoresAllAndCloses)
{
    writeSettingsFile("[BT]\n"
                      "HostAddressH=1\nHostAddressL=2\n"
                      "Host2AddressH=3\nHost2AddressL=4\n"
                      "Host3AddressH=5\nHost3AddressL=6\n"
                      "Host4AddressH=7\nHost4AddressL=8\n");
    createWindow();
    // A save that writes only what changed would leave the old values in
    // place unseen; with the file gone, every value must be written anew.
    ASSERT_TRUE(QFile::remove(settingsPath()));

    EXPECT_TRUE(runDialog([&](TForm2& dialog) {
        setHostRow(1, row({"a1", "A2", "a3", "A4", "a5", "A6"}));
        setHostRow(2, row({"11", "22", "", "44", "55", "66"}));
        setHostRow(3, row({"31", "32", "33", "34", "35", "36"}));
        dialog.findChild<QPushButton*>(QStringLiteral("Button1"))->click();
    }));

    EXPECT_THAT(dialogs.messages, ElementsAre(QStringLiteral("Host2 Address error")));
    const HostAddresses& hosts = window->Form2->hostAddresses();
    EXPECT_EQ(hosts[0], (HostAddress{0xA1A2, std::int32_t(0xA3A4A5A6u)}));
    EXPECT_EQ(hosts[1], (HostAddress{3, 4}));
    EXPECT_EQ(hosts[2], (HostAddress{5, 6}));
    EXPECT_EQ(hosts[3], (HostAddress{7, 8}));
    EXPECT_EQ(window->Form2->HostAddressBytes()[0],
              (AddressByteArray{0xA6, 0xA5, 0xA4, 0xA3, 0xA2, 0xA1}));
    EXPECT_EQ(window->Form2->HostAddressBytes()[2], AddressByteArray{}) << "never converted";
    EXPECT_EQ(settingsBody(), row({"[BT]", "HostAddressH=41378", "HostAddressL=-1549490778",
                                   "Host2AddressH=3", "Host2AddressL=4", "Host3AddressH=5",
                                   "Host3AddressL=6", "Host4AddressH=7", "Host4AddressL=8"}));
    EXPECT_EQ(window->Form2->result(), QDialog::Accepted);
}

// The dialog has no key filter. A field that is not one or two hex digits
// counts as empty: its host is not converted and keeps what it had.
TEST_F(HostAddressDialogTest, TypedFieldTextIsTakenAsHexOrCountsAsEmpty)
{
    struct Case
    {
        const char* typed;
        std::optional<std::uint8_t> byte; // nullopt: "Host Address error"
    };
    const Case cases[] = {
        {"ab", 0xAB},
        {"Ab", 0xAB},
        {"A", 0x0A},
        {"7", 0x07},
        {"G1", std::nullopt},
        {"", std::nullopt},
        {" 1", std::nullopt},
        {"-1", std::nullopt},
        {"\xd9\xa3", std::nullopt},     // an Arabic-Indic digit
        {"\xef\xbc\x91", std::nullopt}, // a full-width digit
    };
    createWindow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        setHostRow(1, row({"12", "34", "89", "AB", "CD", "EF"}));
        window->Form2->findChild<QPushButton*>(QStringLiteral("Button1"))
            ->click(); // back to the stored address
        dialogs.messages.clear();
        QLineEdit* byte2 = hostFields(1)[3];
        byte2->clear();
        typeInto(byte2, QString::fromUtf8(c.typed));
        window->Form2->findChild<QPushButton*>(QStringLiteral("Button1"))->click();

        const std::int32_t expectedLow =
            c.byte ? std::int32_t(0x8900CDEFu | (std::uint32_t(*c.byte) << 16))
                   : std::int32_t(0x89ABCDEFu);
        EXPECT_EQ(window->Form2->hostAddresses()[0], (HostAddress{0x1234, expectedLow}));
        EXPECT_EQ(storedInteger(SettingsKeyBT, "HostAddressL"), expectedLow);
        EXPECT_EQ(storedInteger(SettingsKeyBT, "HostAddressH"), 0x1234);
        if (c.byte) {
            EXPECT_THAT(dialogs.messages, IsEmpty());
        } else {
            EXPECT_THAT(dialogs.messages, ElementsAre(QStringLiteral("Host Address error")));
        }
    }
}

// A save that cannot be made says so, as a refused write does, over the
// dialog, which then closes as after any save: what was typed holds for the
// session, in the fields and in memory, and the file keeps every byte.
TEST_F(HostAddressDialogTest, ASaveThatCannotBeMadeShowsTheFailureAndTheDialogStillCloses)
{
    createWindow();
    // Another program leaves the file unparsable while the tool runs.
    writeSettingsFile("[BT]\nHostAddressH=1\nnot a setting\n");
    const QByteArray before = settingsBytes();

    bool shownOverTheDialog = false;
    dialogs.onError = [&](const QString&) { shownOverTheDialog = window->Form2->isVisible(); };
    bool closedByTheSave = false;
    EXPECT_TRUE(runDialog([&](TForm2& dialog) {
        setHostRow(1, row({"01", "02", "03", "04", "05", "06"}));
        dialog.findChild<QPushButton*>(QStringLiteral("Button1"))->click();
        closedByTheSave = !dialog.isVisible();
        dialog.close();
    }));
    EXPECT_TRUE(closedByTheSave) << "the dialog stayed up after its save";
    EXPECT_THAT(dialogs.errors,
                ElementsAre(QStringLiteral("Failed to set data for 'HostAddressH'")));
    EXPECT_TRUE(shownOverTheDialog) << "the failure was told after the dialog had gone";
    EXPECT_THAT(dialogs.messages, IsEmpty());
    EXPECT_EQ(window->Form2->result(), QDialog::Accepted);
    EXPECT_EQ(hostRow(1), row({"01", "02", "03", "04", "05", "06"}));
    EXPECT_EQ(window->Form2->hostAddresses()[0].high, 0x0102);
    EXPECT_EQ(window->Form2->hostAddresses()[0].low, 0x03040506);
    EXPECT_EQ(settingsBytes(), before);
}

TEST_F(HostAddressDialogTest, ClosingWithoutSavingKeepsTheTypedTextButStoresNothing)
{
    createWindow();
    const QByteArray before = settingsBytes();

    EXPECT_TRUE(runDialog([&](TForm2& dialog) {
        setHostRow(2, row({"21", "22", "23", "24", "25", "26"}));
        dialog.close();
    }));
    EXPECT_EQ(settingsBytes(), before);
    EXPECT_EQ(window->Form2->hostAddresses()[1], HostAddress{});

    // Showing it again does not reload the fields.
    EXPECT_TRUE(runDialog([&](TForm2& dialog) {
        EXPECT_EQ(hostRow(2), row({"21", "22", "23", "24", "25", "26"}));
        dialog.close();
    }));
    EXPECT_THAT(dialogs.messages, IsEmpty());
}

} // namespace
} // namespace qxt::test
