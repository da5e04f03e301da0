/*
 * Checks the loading and saving of the settings against an INI file in a temporary folder,
 * comparing the values in memory as well as the lines or bytes left on disk. The loads take the
 * vendor ID, address and write counter from key BT2 and the host addresses from key BT, and add
 * values they do not find, so a load can write too. The saves go to key BT. Later tests cover
 * folders that cannot be written, files that cannot be parsed and writes held back for one
 * replacement, and the last one covers the key filter for the vendor ID.
 */
#include "SettingsTestSupport.h"

#include "settings/IniSettingsStore.h"
#include "settings/SettingsKeys.h"
#include "settings/SettingsOperations.h"
#include "settings/VendorIdKeyFilter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace qxt {
namespace {

using test::errorText;
using test::saveErrors;
using test::SettingsFile;
using test::WarningCapture;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// The lower four address bytes C0 B0 A0 00 as a signed 32-bit number. The top bit is set, so the
// value is negative and stands in the file as -1062166528.
constexpr std::int32_t DefaultAddressL = static_cast<std::int32_t>(0xC0B0A000u);

// What a program start does with the settings: the main window, then the dialog.
struct Start
{
    StartupSettings settings;
    // Input as well as output: a part the file lacks keeps the value it has here, and that value
    // is written to the file.
    HostAddresses hosts;
};

Start startProgram(SettingsStore& store)
{
    Start start;
    // The order of the two loads shows in a new file: this one creates [BT2], the next one [BT],
    // and the first test compares the lines in that order.
    loadStartupSettings(store, start.settings);
    loadHostAddresses(store, start.hosts);
    return start;
}

// High and low part of each host in turn, which is the order the file gets them in when they are
// created or saved. Index 3, for example, is the low part of host 2.
const QStringList HostValueNames = {
    QStringLiteral("HostAddressH"),  QStringLiteral("HostAddressL"),
    QStringLiteral("Host2AddressH"), QStringLiteral("Host2AddressL"),
    QStringLiteral("Host3AddressH"), QStringLiteral("Host3AddressL"),
    QStringLiteral("Host4AddressH"), QStringLiteral("Host4AddressL"),
};

// Names and values are paired by position, so `values` needs eight entries, high part before low
// part: 7, 11, ... gives HostAddressH=7, HostAddressL=11 and so on.
QStringList hostLines(const QList<std::int32_t>& values)
{
    QStringList lines;
    for (int i = 0; i < HostValueNames.size(); ++i)
        lines << QStringLiteral("%1=%2").arg(HostValueNames[i]).arg(values[i]);
    return lines;
}

TEST(SettingsOperations, FirstStartCreatesEveryDefault)
{
    SettingsFile file;
    IniSettingsStore store(file.path());
    const Start start = startProgram(store);

    EXPECT_EQ(start.settings.vendorIdText, QStringLiteral("054C"));
    EXPECT_EQ(start.settings.addressH, 0xE0D0);
    EXPECT_EQ(start.settings.addressL, DefaultAddressL);
    EXPECT_EQ(start.settings.writeCount, 0);
    EXPECT_EQ(start.hosts, HostAddresses{});

    // The string is quoted, the numbers are plain signed decimals: 0xE0D0 is 57552. AddressL comes
    // after WriteCount, not next to AddressH, because lines follow the order in which the missing
    // values are created.
    QStringList expected = {
        QStringLiteral("[BT2]"),
        QStringLiteral("VID=\"054C\""),
        QStringLiteral("AddressH=57552"),
        QStringLiteral("WriteCount=0"),
        QStringLiteral("AddressL=-1062166528"),
        QStringLiteral("[BT]"),
    };
    expected << hostLines({0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(file.body(), expected);

    // The next start finds everything and changes nothing.
    const QByteArray written = file.bytes();
    const Start again = startProgram(store);
    EXPECT_EQ(again.settings.vendorIdText, QStringLiteral("054C"));
    EXPECT_EQ(again.settings.addressL, DefaultAddressL);
    EXPECT_EQ(file.bytes(), written);
}

TEST(SettingsOperations, StoredValuesAreTakenAndNeverOverwritten)
{
    SettingsFile file;
    // Each value differs from its default, so a default that slipped in would show. 131073 is
    // 0x20001, more than 16 bits hold, and -1985229329 is 0x89ABCDEF taken as a signed number.
    const QByteArray stored = "[BT2]\n"
                              "VID=\"11C0\"\n"
                              "AddressH=131073\n" // above 0xFFFF: loads unchanged
                              "WriteCount=7\n"
                              "AddressL=-2\n"
                              "[BT]\n"
                              "HostAddressH=4660\n"
                              "HostAddressL=-1985229329\n"
                              "Host2AddressH=1\nHost2AddressL=2\n"
                              "Host3AddressH=3\nHost3AddressL=4\n"
                              "Host4AddressH=5\nHost4AddressL=6\n";
    file.write(stored);
    IniSettingsStore store(file.path());

    Start start;
    start.hosts.fill(HostAddress{99, 99}); // what memory holds must not reach the file
    loadStartupSettings(store, start.settings);
    loadHostAddresses(store, start.hosts);

    EXPECT_EQ(start.settings.vendorIdText, QStringLiteral("11C0"));
    EXPECT_EQ(start.settings.addressH, 0x20001);
    EXPECT_EQ(start.settings.writeCount, 7);
    EXPECT_EQ(start.settings.addressL, -2);
    EXPECT_EQ(start.hosts,
              (HostAddresses{
                  {{0x1234, static_cast<std::int32_t>(0x89ABCDEFu)}, {1, 2}, {3, 4}, {5, 6}}}));
    // Comparing bytes instead of values also catches a rewrite that changes nothing but the
    // layout.
    EXPECT_EQ(file.bytes(), stored);
}

TEST(SettingsOperations, OnlyMissingValuesAreAddedInTheirOrder)
{
    SettingsFile file;
    // Values that exist keep their lines, even in an unusual order such as AddressL before VID.
    // Missing ones go to the end of their own section, so AddressH lands after VID and before
    // [BT].
    file.write("[BT2]\n"
               "AddressL=5\n"
               "VID=\"ABCD\"\n"
               "[BT]\n"
               "HostAddressH=7\n"
               "Host3AddressL=8\n");
    IniSettingsStore store(file.path());

    Start start;
    start.hosts = {{{10, 11}, {20, 21}, {30, 31}, {40, 41}}}; // seeds for the missing ones
    loadStartupSettings(store, start.settings);
    loadHostAddresses(store, start.hosts);

    EXPECT_EQ(start.settings.addressL, 5);
    EXPECT_EQ(start.settings.addressH, 0xE0D0);
    // A host can be half stored. Host 1 takes 7 from the file and keeps 11 from memory, host 3
    // keeps 30 and takes 8; the kept halves are then added to the file.
    EXPECT_EQ(start.hosts, (HostAddresses{{{7, 11}, {20, 21}, {30, 8}, {40, 41}}}));
    EXPECT_THAT(file.body(),
                ElementsAre("[BT2]", "AddressL=5", "VID=\"ABCD\"", "AddressH=57552", "WriteCount=0",
                            "[BT]", "HostAddressH=7", "Host3AddressL=8", "HostAddressL=11",
                            "Host2AddressH=20", "Host2AddressL=21", "Host3AddressH=30",
                            "Host4AddressH=40", "Host4AddressL=41"));
}

TEST(SettingsOperations, OnlyAnEmptyVendorIdIsReplaced)
{
    const struct
    {
        // An empty text, quoted or not, is treated like a missing value and replaced by the
        // default. A single space is text and stays.
        const char* line;
        QString shown;
    } cases[] = {
        {"VID=\"\"", QStringLiteral("054C")},
        {"VID=", QStringLiteral("054C")},
        {"VID=\" \"", QStringLiteral(" ")},
        {"VID=\"11C0\"", QStringLiteral("11C0")},
        {"VID=\"0123456789ABCDEF0\"", QStringLiteral("0123456789ABCDEF0")}, // length is not checked
    };
    for (const auto& c : cases) {
        SettingsFile file;
        file.write(QByteArray("[BT2]\n") + c.line + "\n");
        IniSettingsStore store(file.path());
        StartupSettings settings;
        loadStartupSettings(store, settings);

        EXPECT_EQ(settings.vendorIdText, c.shown) << c.line;
        // Entry 0 is [BT2], so entry 1 is the VID line. The default has to reach the file and not
        // just memory, and a bare VID= comes back with quotes.
        EXPECT_EQ(file.body().value(1), QStringLiteral("VID=\"%1\"").arg(c.shown)) << c.line;
    }
}

TEST(SettingsOperations, AValueOfTheWrongTypeStopsTheLoadWhereItIsRead)
{
    // A quoted number is a string, abc is no number and 99999999999 does not fit 32 bits. Each of
    // them is an error, not a missing value that the default may replace.
    const char* wrongAddressH[] = {"AddressH=\"57552\"", "AddressH=abc", "AddressH=99999999999"};
    for (const char* line : wrongAddressH) {
        SettingsFile file;
        file.write(QByteArray("[BT2]\nVID=\"1234\"\n") + line + "\n");
        IniSettingsStore store(file.path());
        StartupSettings settings;
        // Set to something other than the default, so that the 0 expected below proves the load
        // resets this field before the read of AddressH throws.
        settings.writeCount = 5;

        EXPECT_EQ(errorText([&] { loadStartupSettings(store, settings); }),
                  QStringLiteral("Invalid data type for 'AddressH'"))
            << line;
        // Edit2 was already given its text; the reads did not get further.
        EXPECT_EQ(settings.vendorIdText, QStringLiteral("1234"));
        EXPECT_EQ(settings.addressH, 0xE0D0);
        EXPECT_EQ(settings.writeCount, 0);
    }

    SettingsFile file;
    // HostAddressH is missing, which is no error, so the load gets past it and stops at the low
    // part.
    file.write("[BT]\nHostAddressL=\"x\"\n");
    IniSettingsStore store(file.path());
    HostAddresses hosts;
    EXPECT_EQ(errorText([&] { loadHostAddresses(store, hosts); }),
              QStringLiteral("Invalid data type for 'HostAddressL'"));
}

TEST(SettingsOperations, AnUnwritableFolderSkipsEveryLoadSilentlyAndRefusesEverySave)
{
    SettingsFile file;
    file.blockFolder();
    IniSettingsStore store(file.path());
    WarningCapture warnings;

    StartupSettings settings;
    // Neither value is a default, so the checks below show that this load resets its fields even
    // when it cannot use the file. The host load behaves differently: it returns false and leaves
    // its argument as it was.
    settings.addressH = 1;
    settings.vendorIdText = QStringLiteral("stale");
    const HostAddresses inMemory = {{{1, 2}, {3, 4}, {5, 6}, {7, 8}}};
    HostAddresses hosts = inMemory;

    EXPECT_NO_THROW(loadStartupSettings(store, settings));
    EXPECT_FALSE(settings.vendorIdText.has_value()); // Edit2 keeps "11C0"
    EXPECT_EQ(settings.addressH, 0xE0D0);
    EXPECT_EQ(settings.addressL, DefaultAddressL);
    EXPECT_EQ(settings.writeCount, 0);
    EXPECT_FALSE(loadHostAddresses(store, hosts));
    EXPECT_EQ(hosts, inMemory);
    // The loads give up quietly, but a save has to throw, or the user would believe a value was
    // stored.
    EXPECT_EQ(saveErrors(store), test::AllSavesRefused);

    EXPECT_TRUE(warnings.warnings().isEmpty());
    // Neither loads nor saves may remove the file that stands in the folder's place to make room
    // for the folder.
    EXPECT_TRUE(file.folderIsBlocked());
}

TEST(SettingsOperations, AnUnparsableFileIsLeftIntactReportedOnceAndTakesNoSave)
{
    // The last entry states its length because of the NUL: 17 characters of text and one NUL make
    // 18. Without the length the array would end before the NUL and hold a file that parses.
    const QByteArray unparsable[] = {
        "[BT2]\nVID=\"054C\"\nthis line means nothing\n",
        "VID=\"054C\"\n[BT2]\n",                         // a value outside any section
        "[BT2]\nVID=\"054C\n",                           // quote not closed
        "[BT2]\nVID=\"05\\q4C\"\n",                      // unknown escape
        "[BT2]\nAddressH=1\naddressh=2\n",               // which one?
        "[BT2\nVID=\"054C\"\n",                          // section not closed
        "[BT2]\nVID=\"\xFF\xFE\"\n",                     // not UTF-8
        QByteArray("[BT2]\nVID=\"054C\"\n\0\0\0\0", 18), // a torn write of another tool
    };
    for (const QByteArray& bytes : unparsable) {
        SettingsFile file;
        file.write(bytes);
        IniSettingsStore store(file.path());
        // The list of warnings is static and emptied when the capture is destroyed, so a capture
        // per file gives a count per file. Two loads and three saves on one store must add up to a
        // single warning.
        WarningCapture warnings;

        const Start start = startProgram(store);
        EXPECT_FALSE(start.settings.vendorIdText.has_value()) << bytes.toStdString();
        EXPECT_EQ(start.settings.addressH, 0xE0D0);
        // A save replaces the whole file, which would lose the content that could not be parsed,
        // so it is refused just as in an unwritable folder.
        EXPECT_EQ(saveErrors(store), test::AllSavesRefused) << bytes.toStdString();

        EXPECT_EQ(file.bytes(), bytes);
        ASSERT_EQ(warnings.warnings().size(), 1) << bytes.toStdString();
        EXPECT_THAT(warnings.warnings().front().toStdString(),
                    HasSubstr(file.path().toStdString()));
    }
}

TEST(SettingsOperations, HostAddressesRoundTripInTheirOrder)
{
    SettingsFile file;
    IniSettingsStore store(file.path());
    // The low parts cover a set sign bit, all bits set and the largest positive number, and the
    // high parts reach 0xFFFF. The four pairs all differ, so hosts that changed places would show.
    const HostAddresses saved = {{{0x1234, static_cast<std::int32_t>(0x89ABCDEFu)},
                                  {0xFFFF, -1},
                                  {0, 1},
                                  {0xAB, 0x7FFFFFFF}}};
    storeHostAddresses(store, saved);

    // The text is checked before loading, because a round trip alone would not notice names mixed
    // up the same way in both directions.
    EXPECT_THAT(file.body(), ElementsAreArray(QStringList{QStringLiteral("[BT]")} +
                                              hostLines({0x1234, -1985229329, 0xFFFF, -1, 0, 1,
                                                         0xAB, 0x7FFFFFFF})));
    HostAddresses loaded;
    ASSERT_TRUE(loadHostAddresses(store, loaded));
    EXPECT_EQ(loaded, saved);
}

TEST(SettingsOperations, TheButtonsWriteKeyBTWhichTheNextStartDoesNotRead)
{
    SettingsFile file;
    file.write("[BT2]\nVID=\"054C\"\nWriteCount=5\n");
    IniSettingsStore store(file.path());
    startProgram(store);

    // The later save of the ID replaces this one in key BT. The next start looks in BT2, where
    // 054C and 5 still stand.
    saveVendorId(store, QStringLiteral("11C0"));
    clearStoredWriteCount(store);
    saveVendorId(store, QStringLiteral("蓝牙"));

    const Start next = startProgram(store);
    EXPECT_EQ(next.settings.vendorIdText, QStringLiteral("054C"));
    EXPECT_EQ(next.settings.writeCount, 5);

    auto accessor = store.createAccessor();
    // With false a missing key is not created, so the test fails here instead of making the key
    // itself.
    ASSERT_TRUE(accessor->openKey(SettingsKeyBT, false));
    EXPECT_EQ(accessor->readString(QStringLiteral("VID")), QStringLiteral("蓝牙"));
    EXPECT_EQ(accessor->readInteger(QStringLiteral("WriteCount")), 0);
}

// Each write replaces the whole file when it is made; held, the writes of a
// whole start land in one replacement and make the same file, which reads in
// between see, and which a later save changes at once again.
TEST(SettingsOperations, AHeldFirstStartReplacesTheFileOnceWithWhatEachWriteWouldHaveMade)
{
    SettingsFile unheldFile;
    IniSettingsStore unheld(unheldFile.path());
    const Start reference = startProgram(unheld);
    EXPECT_EQ(unheld.replacementCount(), 14) << "both keys and twelve values, each on its own";

    SettingsFile file;
    IniSettingsStore store(file.path());
    // Holds writes until the commit or its own destruction. It lives to the end of the test, but
    // after the commit it holds nothing back, so the save further down lands at once.
    HeldSettingsWrites held(store);
    StartupSettings settings;
    loadStartupSettings(store, settings);
    {
        // Only a key that exists opens without creating: this one is held.
        auto accessor = store.createAccessor();
        ASSERT_TRUE(accessor->openKey(SettingsKeyBT2, false));
        EXPECT_EQ(accessor->readInteger(QStringLiteral("AddressL")), DefaultAddressL);
    }
    HostAddresses hosts{};
    ASSERT_TRUE(loadHostAddresses(store, hosts));
    EXPECT_EQ(store.replacementCount(), 0);
    EXPECT_FALSE(QFileInfo::exists(file.path())) << "nothing lands before the commit";

    held.commit();
    EXPECT_EQ(store.replacementCount(), 1);
    EXPECT_EQ(file.bytes(), unheldFile.bytes());
    EXPECT_EQ(settings.vendorIdText, reference.settings.vendorIdText);
    EXPECT_EQ(settings.addressL, reference.settings.addressL);
    EXPECT_EQ(hosts, reference.hosts);

    // Key BT exists by now, so this is a single write and the count goes from 1 to 2.
    saveVendorId(store, QStringLiteral("11C0"));
    EXPECT_EQ(store.replacementCount(), 2);
    // A separate store has to get the ID from the file; it cannot see what the first store keeps
    // in memory.
    IniSettingsStore nextRun(file.path());
    auto accessor = nextRun.createAccessor();
    ASSERT_TRUE(accessor->openKey(SettingsKeyBT, false));
    EXPECT_EQ(accessor->readString(QStringLiteral("VID")), QStringLiteral("11C0"));
    accessor->closeKey();

    // A held start that finds every value writes nothing at all.
    const QByteArray complete = file.bytes();
    HeldSettingsWrites again(store);
    startProgram(store);
    again.commit();
    EXPECT_EQ(store.replacementCount(), 2);
    EXPECT_EQ(file.bytes(), complete);
}

// A hold that ends without its commit, as when an exception leaves the window's
// creation, still stores what it held: writes never stay held past it.
TEST(SettingsOperations, AHoldLeftWithoutItsCommitStoresWhatItHeld)
{
    SettingsFile file;
    IniSettingsStore store(file.path());
    {
        // The inner scope ends the hold through its destructor alone, with no call to commit.
        HeldSettingsWrites held(store);
        StartupSettings settings;
        loadStartupSettings(store, settings);
    }
    EXPECT_EQ(store.replacementCount(), 1);
    EXPECT_THAT(file.body(), ElementsAre("[BT2]", "VID=\"054C\"", "AddressH=57552", "WriteCount=0",
                                         "AddressL=-1062166528"));

    // The host addresses were not loaded here, so key BT does not exist and has to be made first:
    // 1 + 2 = 3 replacements. The two WriteCount lines are the one in BT2 and the new one in BT.
    clearStoredWriteCount(store);
    EXPECT_EQ(store.replacementCount(), 3) << "key BT and the counter, each at once";
    EXPECT_THAT(file.body(), ::testing::Contains("WriteCount=0").Times(2));
}

// The rejected keys include those right next to the accepted ranges: / and : around 0-9, @ and G
// around A-F, ` and g around a-f. The full-width zero and the Arabic-Indic three are digits to
// QChar::isDigit, so a filter built on that would wrongly let them pass.
TEST(VendorIdKeyFilter, PassesHexDigitsAndBackspaceOnly)
{
    for (const QChar key : QStringLiteral("0123456789abcdefABCDEF\b"))
        EXPECT_TRUE(vendorIdKeyPasses(key)) << int(key.unicode());
    // The neighbours of each range, other digits and letters, and control codes.
    for (const QChar key : QStringLiteral("/:`g@GxX -\t\r\x7f０٣蓝"))
        EXPECT_FALSE(vendorIdKeyPasses(key)) << int(key.unicode());
    EXPECT_FALSE(vendorIdKeyPasses(QChar(0)));
}

} // namespace
} // namespace qxt
