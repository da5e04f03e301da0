#include "SettingsWindowTest.h"

#include <QLabel>

namespace qxt::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST_F(SettingsWindowTest, SaveVidStoresTheTextInKeyBTAndMatchesItsHexValue)
{
    struct Case
    {
        const char* text;
        std::int32_t vendorId;
    };
    // An empty text gives 0 and is no failure, while text that does not parse as hex gives -1.
    // Short text needs no padding: "7" gives 7.
    const Case cases[] = {
        {"11C0", 0x11C0}, {"abCD", 0xABCD}, {"7", 7},
        {"", 0},          {"12G4", -1}, // not hexadecimal: matches no device
        {"-1", -1},
    };
    createWindow();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        edit("Edit2")->setText(QString::fromUtf8(c.text));
        button("btSaveVID")->click();
        // A missing value reads as nullopt, so the empty case also proves that an empty text was
        // really stored.
        EXPECT_EQ(storedString(SettingsKeyBT, "VID"), QString::fromUtf8(c.text));
        EXPECT_EQ(window->TargetVendorID(), c.vendorId);
    }
    EXPECT_EQ(storedString(SettingsKeyBT2, "VID"), QStringLiteral("054C"))
        << "what the next start reads stays as it was";
    EXPECT_THAT(dialogs.messages, IsEmpty());
    EXPECT_THAT(dialogs.errors, IsEmpty());

    window.reset();
    createWindow();
    EXPECT_EQ(edit("Edit2")->text(), QStringLiteral("054C"));
    EXPECT_EQ(window->TargetVendorID(), 0x054C);
}

// The store writes no file it would refuse to read: a save that would take the
// file past 1 MiB shows the failure of a refused write, and the file stays as
// it was, so the next start still reads it. The vendor ID that was not saved
// holds all the same until the window closes: a controller of that vendor is
// taken.
TEST_F(SettingsWindowTest, ASaveThatWouldTakeTheFilePastTheLimitShowsTheFailureAndKeepsTheFile)
{
    auto device = bus.plug(controllerInfo(0x11C0, 0x5210));
    writeSettingsFile("[BT2]\nVID=\"0001\"\n");
    createWindow();
    ASSERT_NO_FATAL_FAILURE(fillSettingsFileToTheLimit());
    const QByteArray full = settingsBytes();
    settle();
    ASSERT_FALSE(window->DeviceConnected()) << "0x054C until the button says otherwise";

    edit("Edit2")->setText(QStringLiteral("11C0"));
    button("btSaveVID")->click(); // adds "VID" to key BT: the file would grow
    EXPECT_THAT(dialogs.errors, ElementsAre(QStringLiteral("Failed to set data for 'VID'")));
    EXPECT_EQ(window->TargetVendorID(), 0x11C0) << "the vendor ID that was not saved";
    ASSERT_TRUE(waitFor([&] { return window->DeviceConnected(); }));
    EXPECT_EQ(window->CurrentDevice()->info().path, device->info().path);
    EXPECT_EQ(settingsBytes(), full);

    window.reset();
    dialogs.errors.clear();
    createWindow();
    EXPECT_EQ(edit("Edit2")->text(), QStringLiteral("0001"));
    EXPECT_THAT(dialogs.errors, IsEmpty());
    EXPECT_EQ(settingsBytes(), full);
}

TEST_F(SettingsWindowTest, SavingANewVendorIdTakesAPluggedControllerOfThatVendor)
{
    auto device = bus.plug(controllerInfo(0x11C0, 0x5210));
    createWindow();
    settle();
    ASSERT_FALSE(window->DeviceConnected()) << "0x054C until the button says otherwise";

    QLineEdit* vendor = edit("Edit2");
    // The field already holds four characters, so without clearing it the typed ones would not
    // fit.
    vendor->clear();
    QTest::keyClicks(vendor, QStringLiteral("11c0"));
    button("btSaveVID")->click();
    ASSERT_TRUE(waitFor([&] { return window->DeviceConnected(); }));
    EXPECT_EQ(window->CurrentDevice()->info().path, device->info().path);
    EXPECT_EQ(text("lPID"), QStringLiteral("5210"));
}

TEST_F(SettingsWindowTest, AVendorIdThatIsNotHexMatchesNoDevice)
{
    // -1 must not be cut to the 16-bit vendor ID 0xFFFF.
    bus.plug(controllerInfo(0xFFFF));
    createWindow();
    // setText does not pass through the key filter, which would drop both letters.
    edit("Edit2")->setText(QStringLiteral("zz"));
    button("btSaveVID")->click();
    ASSERT_EQ(window->TargetVendorID(), -1);
    // Checking right after the click could pass before a wrong match had time to show.
    settle(200);
    EXPECT_FALSE(window->DeviceConnected());
}

// The filter drops every typed character but hex digits and backspace; keys
// without a character are no typed characters and do their usual work.
TEST_F(SettingsWindowTest, Edit2TakesOnlyHexDigitsAndBackspaceUpToFourTyped)
{
    struct Case
    {
        const char* keys;
        const char* result;
    };
    const Case cases[] = {
        {"12zG4", "124"},
        {"aF09", "aF09"},
        {"x-; .", ""},
        {"123456", "1234"},
        {"\xd9\xa3"
         "1",
         "1"}, // an Arabic-Indic digit is no hex digit
    };
    createWindow();
    QLineEdit* vendor = edit("Edit2");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        vendor->clear();
        typeInto(vendor, QString::fromUtf8(c.keys));
        EXPECT_EQ(vendor->text(), QString::fromUtf8(c.result));
    }

    vendor->setText(QStringLiteral("12"));
    QTest::keyClick(vendor, Qt::Key_Backspace);
    EXPECT_EQ(vendor->text(), QStringLiteral("1"));
    // Delete removes what is right of the cursor, so Home must first move it before the remaining
    // "1".
    QTest::keyClick(vendor, Qt::Key_Home);
    QTest::keyClick(vendor, Qt::Key_Delete);
    EXPECT_EQ(vendor->text(), QString());
}

TEST_F(SettingsWindowTest, Edit2ShowsALongerStoredTextWholeButTypingAddsNothingBeyondFour)
{
    writeSettingsFile("[BT2]\nVID=\"054C12\"\n");
    createWindow();
    QLineEdit* vendor = edit("Edit2");
    ASSERT_EQ(vendor->text(), QStringLiteral("054C12"));

    // The cursor goes to the end with nothing selected; a selection would be replaced by the 7 and
    // so make room for it.
    vendor->end(false);
    QTest::keyClicks(vendor, QStringLiteral("7"));
    EXPECT_EQ(vendor->text(), QStringLiteral("054C12"));
    QTest::keyClick(vendor, Qt::Key_Backspace);
    EXPECT_EQ(vendor->text(), QStringLiteral("054C1"));
    // The first key replaces the whole selection, so the count starts again: a, b, c and d fit,
    // and e is the fifth.
    vendor->selectAll();
    QTest::keyClicks(vendor, QStringLiteral("abcde"));
    EXPECT_EQ(vendor->text(), QStringLiteral("abcd"));
}

TEST_F(SettingsWindowTest, TabLeavesEdit2)
{
    createWindow();
    window->show();
    // A widget has keyboard focus only while its window is active, so the window must be active
    // before the focus checks mean anything.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QLineEdit* vendor = edit("Edit2");
    vendor->setFocus();
    ASSERT_TRUE(waitFor([&] { return vendor->hasFocus(); }));

    // Tab carries a character that is no hex digit, yet it must move the focus on and leave the
    // text alone.
    QTest::keyClick(vendor, Qt::Key_Tab);
    EXPECT_FALSE(vendor->hasFocus());
    EXPECT_EQ(vendor->text(), QStringLiteral("054C"));
}

TEST_F(SettingsWindowTest, ClearCountStoresZeroInKeyBTWhileTheNextStartReadsKeyBT2)
{
    writeSettingsFile("[BT2]\nWriteCount=7\n");
    createWindow();
    // Makes sure the counter starts from something other than 0, or the click would prove nothing.
    ASSERT_EQ(text("Label5"), QStringLiteral("7"));

    button("Button1")->click();
    EXPECT_EQ(text("Label5"), QStringLiteral("0"));
    EXPECT_EQ(window->WriteCount(), 0);
    EXPECT_EQ(storedInteger(SettingsKeyBT, "WriteCount"), 0);
    EXPECT_EQ(storedInteger(SettingsKeyBT2, "WriteCount"), 7);

    window.reset();
    createWindow();
    EXPECT_EQ(text("Label5"), QStringLiteral("7"));
    EXPECT_EQ(window->WriteCount(), 7);
}

} // namespace
} // namespace qxt::test
