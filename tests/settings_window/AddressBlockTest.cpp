/*
 * Drives the settings window with a simulated controller and checks the block of bytes that a
 * click on BeginISP puts into the image buffer. Indices 128-134 hold the scrambled address,
 * 136-142 the salt, four host addresses start at 160, 168, 176 and 184, and six marker bytes start
 * at 192. The fixture loads a file of one repeated byte first, so bytes outside the block can be
 * told apart. Further tests cover the random salt, empty fields, a missing controller and the keys
 * the address fields accept.
 */
#include "SettingsWindowTest.h"

#include "provisioning/AddressBlock.h"

#include <QLabel>

#include <set>

namespace qxt::test {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Ne;

// Differs from the 0x55 of the marker and from the zeros of a host that was never converted, so an
// untouched byte cannot pass for either.
constexpr std::uint8_t Filler = 0xAA;
constexpr std::size_t FileSize = 512;

class AddressBlockTest : public SettingsWindowTest
{
protected:
    // Loads a file of filler bytes, so that what the block leaves alone stays
    // visibly unchanged.
    void loadFillerFile()
    {
        const QString path = folder.filePath(QStringLiteral("filler.bin"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(QByteArray(FileSize, char(Filler))), qint64(FileSize));
        // Closing writes out buffered bytes before the window opens the file by its path. The path
        // must be queued before the click that asks for it.
        file.close();
        dialogs.chosenFiles.push_back(path);
        button("Button4")->click();
        // Checking the last byte shows that the file was loaded to its end.
        ASSERT_EQ(window->ImageBuffer()[FileSize - 1], Filler);
    }

    // The controller is plugged in before the window exists, and the connection takes a while,
    // hence the wait. Call this before loadFillerFile, which needs the window.
    void connectController()
    {
        device = bus.plug(controllerInfo());
        createWindow();
        ASSERT_TRUE(waitFor([&] { return window->DeviceConnected(); }));
    }

    std::vector<std::uint8_t> image(std::size_t from, std::size_t count) const
    {
        const auto bytes = window->ImageBuffer().range(from, count);
        return {bytes.begin(), bytes.end()};
    }

    // Indices 128-134 un-scrambled with the salt at 136-142.
    AddressBytes unscrambledBlock() const
    {
        // Seven bytes each: the six of the address and their XOR. The salt is read from the buffer
        // and not from the provisioner, so the block alone must be enough to get the address back.
        AddressBytes scrambled{};
        AddressSalt salt{};
        for (std::size_t i = 0; i < 7; ++i) {
            scrambled[i] = window->ImageBuffer()[128 + i];
            salt[i] = window->ImageBuffer()[136 + i];
        }
        return unscrambleAddress(scrambled, salt);
    }

    // Null until connectController has run; a test without a controller must not use it.
    std::shared_ptr<sim::SimulatedDevice> device;
};

TEST_F(AddressBlockTest, BlockIsLaidOutWithTheScrambledAddressSaltUnsavedHostsAndMarker)
{
    connectController();
    loadFillerFile();
    // Typed into the hidden dialog and never saved.
    setHostRow(1, row({"11", "12", "13", "14", "15", "16"}));
    setHostRow(2, row({"21", "22", "23", "24", "25", "26"}));
    setHostRow(3, row({"31", "32", "33", "34", "35", "36"}));
    setHostRow(4, row({"41", "42", "43", "44", "45", "46"}));
    // Both snapshots are taken after connecting, loading and typing, so a difference later can
    // only come from the click.
    const QByteArray settingsBefore = settingsBytes();
    const std::size_t reportsBefore = device->reportsReceived();

    button("BeginISP")->click();

    EXPECT_THAT(dialogs.messages, IsEmpty());
    EXPECT_EQ(text("Label10"), QStringLiteral(" "));
    // The default address E0 D0 C0 B0 A0 00, byte 0 first, and its XOR.
    EXPECT_EQ(unscrambledBlock(), (AddressBytes{0x00, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0, 0xE0}));
    const AddressSalt& salt = window->provisioner().salt();
    EXPECT_EQ(image(136, 7), std::vector<std::uint8_t>(salt.begin(), salt.end()));
    // The bytes run opposite to the typed row: 11 to 16 are stored as 16 down to 11. Each host
    // fills six bytes of an eight-byte slot.
    EXPECT_EQ(image(160, 6), (std::vector<std::uint8_t>{0x16, 0x15, 0x14, 0x13, 0x12, 0x11}));
    EXPECT_EQ(image(168, 6), (std::vector<std::uint8_t>{0x26, 0x25, 0x24, 0x23, 0x22, 0x21}));
    EXPECT_EQ(image(176, 6), (std::vector<std::uint8_t>{0x36, 0x35, 0x34, 0x33, 0x32, 0x31}));
    EXPECT_EQ(image(184, 6), (std::vector<std::uint8_t>{0x46, 0x45, 0x44, 0x43, 0x42, 0x41}));
    EXPECT_EQ(image(192, 6), std::vector<std::uint8_t>(6, 0x55));

    // Every byte the block does not own keeps what the file put there.
    const std::set<std::size_t> untouched = {135, 166, 167, 174, 175, 182, 183, 190, 191};
    // The gaps are the byte between address and salt, the stretch up to the first host and the two
    // spare bytes after each host. The marker ends at 197, so everything from 198 on must be
    // filler too.
    for (std::size_t i = 0; i < FileSize; ++i) {
        const bool gap = untouched.count(i) || (i >= 143 && i <= 159);
        if (gap || i < 128 || i >= 198) {
            EXPECT_EQ(window->ImageBuffer()[i], Filler) << "index " << i;
        }
    }

    EXPECT_EQ(settingsBytes(), settingsBefore) << "the block stores nothing";
    EXPECT_EQ(storedInteger(SettingsKeyBT, "HostAddressL"), 0);
    EXPECT_EQ(device->reportsReceived(), reportsBefore) << "and sends nothing";
    EXPECT_EQ(text("Label5"), QStringLiteral("0"));
}

TEST_F(AddressBlockTest, EveryRunDrawsAFreshSaltOverZeroTo254)
{
    connectController();
    // 14,000 draws: a 255 would turn up (miss chance e^-54), and so does
    // every value of 0 to 254 if the draw is uniform.
    std::array<int, 256> seen{};
    std::set<AddressSalt> salts;
    for (int run = 0; run < 2000; ++run) {
        button("BeginISP")->click();
        const AddressSalt& salt = window->provisioner().salt();
        salts.insert(salt);
        for (std::size_t i = 0; i < 7; ++i) {
            ++seen[salt[i]];
            ASSERT_EQ(window->ImageBuffer()[136 + i], salt[i]);
        }
        // A new salt changes the scrambled bytes, but the address recovered from them has to stay
        // the same in every run.
        ASSERT_EQ(unscrambledBlock(), (AddressBytes{0x00, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0, 0xE0}))
            << "run " << run;
    }
    EXPECT_EQ(seen[255], 0);
    EXPECT_THAT(std::vector<int>(seen.begin(), seen.begin() + 255), Each(Ne(0)));
    // With 255 possible values in each of seven bytes, repeats are practically ruled out. The
    // bound tolerates nine, while a salt that is reused or drawn from a small set fails.
    EXPECT_GT(salts.size(), 1990u);
}

TEST_F(AddressBlockTest, AnEmptyAddressFieldKeepsTheLastConvertedAddress)
{
    connectController();
    const AddressBytes zero{};

    // The empty field is reported, yet the block is still written, with the last address that was
    // converted. There is none so far, so address and XOR are zero, although the window already
    // holds the default in AddressH and AddressL.
    edit("Address3")->clear();
    button("BeginISP")->click();
    EXPECT_THAT(dialogs.messages, ElementsAre(QStringLiteral("Address error")));
    EXPECT_EQ(unscrambledBlock(), zero) << "nothing converted yet";
    EXPECT_EQ(window->AddressH(), 0xE0D0);
    EXPECT_EQ(window->AddressL(), std::int32_t(0xC0B0A000u));

    edit("Address3")->setText(QStringLiteral("c0"));
    edit("Address0")->setText(QStringLiteral("01"));
    button("BeginISP")->click();
    // Address0 is the lowest byte, first in the block and last in AddressL. The XOR follows it:
    // 01^A0^B0^C0^D0^E0 is E1, where 00 gave E0.
    EXPECT_EQ(unscrambledBlock(), (AddressBytes{0x01, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0, 0xE1}));
    EXPECT_EQ(window->AddressL(), std::int32_t(0xC0B0A001u));

    edit("Address5")->clear();
    button("BeginISP")->click();
    EXPECT_THAT(dialogs.messages,
                ElementsAre(QStringLiteral("Address error"), QStringLiteral("Address error")));
    EXPECT_EQ(unscrambledBlock(), (AddressBytes{0x01, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0, 0xE1}));
}

TEST_F(AddressBlockTest, AnEmptyHostFieldLeavesThatHostAndTheFollowingOnesAsBefore)
{
    connectController();
    loadFillerFile();
    setHostRow(1, row({"11", "12", "13", "14", "15", "16"}));
    // The gap is in the fourth field, but the three before it do not reach the block either: host
    // 2 stays zero as a whole. Host 3 is complete and still zero, because conversion stops at the
    // first bad host. The marker is written all the same.
    setHostRow(2, row({"21", "22", "23", "", "25", "26"}));
    setHostRow(3, row({"31", "32", "33", "34", "35", "36"}));

    button("BeginISP")->click();
    EXPECT_THAT(dialogs.messages, ElementsAre(QStringLiteral("Host2 Address error")));
    EXPECT_EQ(image(160, 6), (std::vector<std::uint8_t>{0x16, 0x15, 0x14, 0x13, 0x12, 0x11}));
    // Never converted: zero, not the file's bytes.
    EXPECT_EQ(image(168, 6), std::vector<std::uint8_t>(6, 0));
    EXPECT_EQ(image(176, 6), std::vector<std::uint8_t>(6, 0));
    EXPECT_EQ(image(192, 6), std::vector<std::uint8_t>(6, 0x55));
}

TEST_F(AddressBlockTest, WithoutAConnectedControllerNothingChanges)
{
    createWindow();
    loadFillerFile();
    // A valid row, so host bytes would appear if the fields were converted before the connection
    // is checked.
    setHostRow(1, row({"11", "12", "13", "14", "15", "16"}));
    const QString statusBefore = text("Label10");

    button("BeginISP")->click();
    EXPECT_THAT(dialogs.messages, ElementsAre(QStringLiteral("没有找到正确的设备")));
    EXPECT_EQ(image(0, FileSize), std::vector<std::uint8_t>(FileSize, Filler));
    // Still all zero: no salt was drawn.
    EXPECT_EQ(window->provisioner().salt(), AddressSalt{});
    EXPECT_EQ(window->Form2->HostAddressBytes()[0], AddressByteArray{});
    EXPECT_EQ(text("Label10"), statusBefore);
}

// A typed character other than a hex digit, backspace included, acts as one
// backspace: it deletes the character before the caret, or the selection.
TEST_F(AddressBlockTest, AddressFieldKeysOtherThanHexDigitsActAsBackspace)
{
    struct Case
    {
        const char* name;
        const char* start;
        int caret; // -1: all selected
        std::function<void(QLineEdit*)> keys;
        const char* result;
    };
    // Sends the text character by character, so "x." counts as two keys and deletes twice. The two
    // UTF-8 bytes of the Arabic-Indic digit decode to one character and delete once.
    const auto typed = [](const char* text) {
        return [text](QLineEdit* field) { typeInto(field, QString::fromUtf8(text)); };
    };
    // Sends a key by its code. Return still arrives as a typed character and deletes; Delete keeps
    // its usual effect on the character after the caret.
    const auto key = [](Qt::Key code) {
        return [code](QLineEdit* field) { QTest::keyClick(field, code); };
    };
    const Case cases[] = {
        {"hex digits pass", "", 0, typed("aF"), "aF"},
        {"a letter past f", "A0", 2, typed("g"), "A"},
        {"before the caret", "A0", 1, typed("z"), "0"},
        {"at the start", "A0", 0, typed("-"), "A0"},
        {"the selection", "A0", -1, typed(" "), ""},
        {"two keys, two characters", "A0", 2, typed("x."), ""},
        {"an Arabic-Indic digit", "A0", 2, typed("\xd9\xa3"), "A"},
        {"backspace deletes once", "A0", 2, key(Qt::Key_Backspace), "A"},
        {"return", "A0", 2, key(Qt::Key_Return), "A"},
        {"delete is no typed character", "A0", 0, key(Qt::Key_Delete), "0"},
        {"tab is no typed character", "A0", 2, key(Qt::Key_Tab), "A0"},
    };
    createWindow();
    for (QLineEdit* field : addressFields()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(field->objectName().toStdString() + ": " + c.name);
            // All cases share one window, so each starts by setting text and caret anew. The caret
            // comes second because setText moves it to the end.
            field->setText(QString::fromUtf8(c.start));
            if (c.caret < 0)
                field->selectAll();
            else
                field->setCursorPosition(c.caret);
            c.keys(field);
            EXPECT_EQ(field->text(), QString::fromUtf8(c.result));
        }
    }
}

} // namespace
} // namespace qxt::test
