/*
 * Exercises settings kept in an INI file, from both ends: through accessors that a store hands
 * out, and through the parser on its own. A typical case puts a store on the path of a temporary
 * SettingsFile, opens a key, reads or writes values, and then compares the raw file or the text of
 * the thrown error. A key has to be opened before values can be written, and the file is the only
 * thing two stores on the same path share here.
 */
#include "SettingsTestSupport.h"

#include "settings/IniDocument.h"
#include "settings/IniSettingsStore.h"
#include "settings/SettingsKeys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

namespace qxt {
namespace {

using test::errorText;
using test::SettingsFile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Opens key BT2, creating it if needed. The check is not fatal because gtest's ASSERT macros
// cannot be used in a function that returns a value. Callers declare the store before the
// accessor, so the accessor is destroyed first.
std::unique_ptr<SettingsAccessor> openBT2(IniSettingsStore& store)
{
    auto accessor = store.createAccessor();
    EXPECT_TRUE(accessor->openKey(SettingsKeyBT2, true));
    return accessor;
}

TEST(IniSettingsAccessor, ValuesRoundTripThroughTheFileWithTheirTypes)
{
    // The position in the list becomes part of the value name, so the checks on the file's text
    // below depend on this order: 0xC0B0A000 at index 3 is Integer3, which as a signed number is
    // 0xC0B0A000 - 2^32 = -1062166528.
    const QList<std::int32_t> integers = {0,
                                          -1,
                                          57552,
                                          static_cast<std::int32_t>(0xC0B0A000u),
                                          std::numeric_limits<std::int32_t>::min(),
                                          std::numeric_limits<std::int32_t>::max()};
    // Each text is one that a careless line format would damage: line breaks would end the line,
    // outer spaces would be trimmed, digits would come back as an integer, and a lone surrogate
    // has no UTF-8 form.
    const QStringList texts = {
        QString(),
        QStringLiteral("054C"),
        QStringLiteral("57552"), // a number, but a text: stays one
        QStringLiteral("Korvi蓝牙游戏控制器"),
        QStringLiteral(" padded "),
        QStringLiteral("quote \" backslash \\ ; # = [x]"),
        QStringLiteral("two\nlines\r\tand\x01"),
        QString(QChar(0xD800)) + QStringLiteral("lone surrogate, then 😀"),
    };

    SettingsFile file;
    {
        IniSettingsStore store(file.path());
        auto writer = openBT2(store);
        for (int i = 0; i < integers.size(); ++i)
            writer->writeInteger(QStringLiteral("Integer%1").arg(i), integers[i]);
        for (int i = 0; i < texts.size(); ++i)
            writer->writeString(QStringLiteral("Text%1").arg(i), texts[i]);
    }

    // A second store on the same path, made after the first is gone, so the values must come from
    // the file and not from the writer's memory.
    IniSettingsStore store(file.path());
    auto reader = openBT2(store);
    for (int i = 0; i < integers.size(); ++i)
        EXPECT_EQ(reader->readInteger(QStringLiteral("Integer%1").arg(i)), integers[i]) << i;
    for (int i = 0; i < texts.size(); ++i)
        EXPECT_EQ(reader->readString(QStringLiteral("Text%1").arg(i)), texts[i]) << i;

    // The file is readable as it stands: two's-complement decimal and plain UTF-8.
    const QString content = QString::fromUtf8(file.bytes());
    // The newline in the expected text pins the end of the line, so extra digits or trailing text
    // would not match.
    EXPECT_THAT(content.toStdString(), HasSubstr("Integer3=-1062166528\n"));
    EXPECT_THAT(content.toStdString(), HasSubstr("Text2=\"57552\"\n"));
    EXPECT_THAT(content.toStdString(), HasSubstr("Text3=\"Korvi蓝牙游戏控制器\"\n"));
}

TEST(IniSettingsAccessor, AValueOfTheOtherTypeFailsWithItsName)
{
    SettingsFile file;
    // TooBig is 2^32 - 1, above the 32-bit signed maximum of 2147483647; it must be refused, not
    // wrapped to -1. Word has no quotes but is not a number, so it counts as a text.
    file.write("[BT2]\n"
               "Quoted=\"57552\"\n"
               "Word=abc\n"
               "TooBig=4294967295\n"
               "Number=12\n");
    IniSettingsStore store(file.path());
    auto accessor = openBT2(store);

    for (const char* name : {"Quoted", "Word", "TooBig"}) {
        EXPECT_EQ(errorText([&] { accessor->readInteger(QString::fromLatin1(name)); }),
                  QStringLiteral("Invalid data type for '%1'").arg(QString::fromLatin1(name)));
    }
    EXPECT_EQ(errorText([&] { accessor->readString(QStringLiteral("Number")); }),
              QStringLiteral("Invalid data type for 'Number'"));
    EXPECT_EQ(errorText([&] { accessor->readInteger(QStringLiteral("Missing")); }),
              QStringLiteral("Failed to get data for 'Missing'"));
    // Unlike a missing integer, a missing text is no error and reads as empty; valueExists is what
    // tells it from a stored empty text.
    EXPECT_EQ(accessor->readString(QStringLiteral("Missing")), QString());
    EXPECT_TRUE(accessor->valueExists(QStringLiteral("Word")));
    EXPECT_FALSE(accessor->valueExists(QStringLiteral("Missing")));
}

TEST(IniSettingsAccessor, ReadsAHandEditedFile)
{
    SettingsFile file;
    // Starts with a UTF-8 byte order mark and uses CRLF line ends. The section appears twice, as
    // [bt2] and [BT2], with another one between, and both halves must act as a single key.
    file.write("\xEF\xBB\xBF; my own notes\r\n"
               "# more notes\r\n"
               "[bt2]\r\n"
               "  vid =  12AB  \r\n"
               "\r\n"
               "AddressH = -5\r\n"
               "[Elsewhere]\r\n"
               "Kept=\"yes\"\r\n"
               "[BT2]\r\n"
               "Later=1\r\n");
    IniSettingsStore store(file.path());
    auto accessor = openBT2(store);

    // Names match whatever their case, as in the registry; a bare word is a text.
    EXPECT_EQ(accessor->readString(QStringLiteral("VID")), QStringLiteral("12AB"));
    EXPECT_EQ(accessor->readInteger(QStringLiteral("addressh")), -5);
    EXPECT_EQ(accessor->readInteger(QStringLiteral("Later")), 1);

    // Rewriting keeps every value and section, and the names as they were spelled.
    accessor->writeInteger(QStringLiteral("ADDRESSH"), 6);
    // Later has moved up into the first [bt2], and the bare 12AB is now quoted, since texts are
    // written with quotes. Writing under the name ADDRESSH changed the value but kept the spelling
    // AddressH.
    EXPECT_THAT(file.body(), ElementsAre("[bt2]", "vid=\"12AB\"", "AddressH=6", "Later=1",
                                         "[Elsewhere]", "Kept=\"yes\""));
}

// What a user types between quotes: every escape the tool writes reads back,
// and a mistake is named with its line, for the warning that shows it.
TEST(IniDocument, AQuotedTextIsReadByItsEscapesOrItsMistakeIsNamed)
{
    // An escape \x takes four hexadecimal digits in either case, and a character beyond 16 bits
    // needs two of them: \xD83D\xDE00 is the surrogate pair of a single emoji.
    const struct
    {
        const char* value;
        QString text;
    } readable[] = {
        {R"("")", QString()},
        {R"("a\"b\\c\nd\re\tf")", QStringLiteral("a\"b\\c\nd\re\tf")},
        {R"("\x0041\x00e9\xD83D\xDE00")", QStringLiteral("Aé😀")},
    };
    for (const auto& entry : readable) {
        SCOPED_TRACE(entry.value);
        QString problem;
        const auto document =
            IniDocument::parse(QByteArray("[S]\nV=") + entry.value + "\n", &problem);
        ASSERT_TRUE(document) << problem.toStdString();
        const IniDocument::Value* value = document->value(QStringLiteral("S"), QStringLiteral("V"));
        ASSERT_NE(value, nullptr);
        // Compares the type as well as the content, because the expected Value is built from a
        // QString.
        EXPECT_EQ(*value, IniDocument::Value(entry.text));
    }

    const struct
    {
        const char* value;
        const char* problem;
    } mistaken[] = {
        {R"("abc)", "line 2: missing closing quote"},
        {R"("abc\)", "line 2: missing closing quote"},
        {R"("a\qb")", "line 2: unknown escape \\q"},
        {R"("\x00G1")", "line 2: \\x needs four hexadecimal digits"},
        {R"("\x12")", "line 2: \\x needs four hexadecimal digits"},
        {R"("\x12)", "line 2: \\x needs four hexadecimal digits"},
        {R"("abc"d)", "line 2: text after the closing quote"},
        {R"("abc" ; a note)", "line 2: text after the closing quote"},
    };
    for (const auto& entry : mistaken) {
        SCOPED_TRACE(entry.value);
        QString problem;
        EXPECT_FALSE(IniDocument::parse(QByteArray("[S]\nV=") + entry.value + "\n", &problem));
        EXPECT_EQ(problem.toStdString(), entry.problem);
    }
}

TEST(IniSettingsAccessor, AWriteReplacesTheFileInsteadOfOverwritingIt)
{
    SettingsFile file;
    IniSettingsStore store(file.path());
    auto accessor = openBT2(store);
    accessor->writeString(QStringLiteral("VID"), QStringLiteral("054C"));
    const QByteArray before = file.bytes();

    // A reader that has the old file open keeps all of it: the new file took
    // the name by rename, nothing was written into the old one.
    QFile oldFile(file.path());
    // Opened before the second write, so this handle stays on the old file even after the name
    // points to the new one.
    ASSERT_TRUE(oldFile.open(QIODevice::ReadOnly));
    accessor->writeString(QStringLiteral("VID"), QStringLiteral("11C0"));
    EXPECT_EQ(oldFile.readAll(), before);

    EXPECT_THAT(file.body(), ElementsAre("[BT2]", "VID=\"11C0\""));
    // Hidden files are listed too, so a temporary file left behind by the save would show up.
    EXPECT_THAT(QDir(file.folder()).entryList(QDir::Files | QDir::Hidden),
                ElementsAre("settings.ini"));
}

TEST(IniSettingsAccessor, AWriteThatDoesNotReachTheFileFailsWithItsName)
{
    using Write = void (*)(SettingsAccessor&);
    const std::pair<const char*, Write> writes[] = {
        {"VID", [](SettingsAccessor& a) { a.writeString(QStringLiteral("VID"), "054C"); }},
        {"AddressH", [](SettingsAccessor& a) { a.writeInteger(QStringLiteral("AddressH"), 1); }},
    };
    // Each write gets its own file and store, because blocking the folder spoils them for the next
    // one.
    for (const auto& [name, write] : writes) {
        SettingsFile file;
        IniSettingsStore store(file.path());
        auto accessor = openBT2(store);
        // Blocked only after the key is open, so the failure comes from the write itself and not
        // from opening.
        file.blockFolder();

        EXPECT_EQ(errorText([&] { write(*accessor); }),
                  QStringLiteral("Failed to set data for '%1'").arg(QString::fromLatin1(name)));
        // The accessor does not pretend it was stored.
        EXPECT_FALSE(accessor->valueExists(QString::fromLatin1(name))) << name;
    }

    // Without an open key nothing can be written either.
    SettingsFile file;
    // The folder is usable this time; the write fails just because openKey was never called.
    IniSettingsStore store(file.path());
    auto accessor = store.createAccessor();
    EXPECT_EQ(errorText([&] { accessor->writeInteger(QStringLiteral("WriteCount"), 0); }),
              QStringLiteral("Failed to set data for 'WriteCount'"));
}

TEST(IniSettingsAccessor, OpeningCreatesTheKeyAndTheHeaderNamesBothRegistryKeys)
{
    SettingsFile file;
    IniSettingsStore store(file.path());
    auto accessor = store.createAccessor();
    EXPECT_FALSE(accessor->openKey(SettingsKeyBT, false)); // no creating: nothing there
    EXPECT_FALSE(QFileInfo::exists(file.folder())) << "a lookup made the settings folder";
    EXPECT_TRUE(accessor->openKey(SettingsKeyBT, true));
    accessor->closeKey();
    // Reopening without permission to create succeeds only if the previous open really added the
    // key.
    EXPECT_TRUE(accessor->openKey(SettingsKeyBT, false));

    EXPECT_THAT(file.body(), ElementsAre("[BT]"));
    const QStringList lines = QString::fromUtf8(file.bytes()).split(QLatin1Char('\n'));
    // The header runs up to the first empty line. Were there no gap before the section, the loop
    // below would reach [BT] and fail on it.
    const auto header = lines.mid(0, lines.indexOf(QString()));
    ASSERT_FALSE(header.isEmpty());
    for (const QString& line : header)
        EXPECT_TRUE(line.startsWith(QLatin1Char(';'))) << line.toStdString();
    // Looks for one line that holds both the section and, at its end, the registry key. The
    // closing bracket matters: [BT] is not found inside [BT2].
    const auto names = [&](const QString& section, const QString& key) {
        for (const QString& line : header) {
            if (line.contains(section) && line.endsWith(key))
                return true;
        }
        return false;
    };
    EXPECT_TRUE(names(QStringLiteral("[BT2]"), SettingsKeyBT2));
    EXPECT_TRUE(names(QStringLiteral("[BT]"), SettingsKeyBT));
}

TEST(IniSettingsAccessor, AKeyDoesNotOpenWhereNothingCanBeWritten)
{
    QTemporaryDir dir;
    QFile regularFile(dir.filePath(QStringLiteral("afile")));
    // Opening for writing creates the file, which then stands where the paths below need a folder.
    ASSERT_TRUE(regularFile.open(QIODevice::WriteOnly));
    regularFile.close();

    const QString paths[] = {
        dir.filePath(QStringLiteral("afile/settings.ini")),        // folder is a file
        dir.filePath(QStringLiteral("afile/deeper/settings.ini")), // folder cannot be made
        dir.path(),                                                // the file is a folder
        QString(),                                                 // no configuration folder
    };
    for (const QString& path : paths) {
        IniSettingsStore store(path);
        auto accessor = store.createAccessor();
        // Failure is reported by the return value even though creating is allowed, and the
        // accessor stays usable: the lookup after it finds nothing and does not throw.
        EXPECT_FALSE(accessor->openKey(SettingsKeyBT2, true)) << path.toStdString();
        EXPECT_FALSE(accessor->valueExists(QStringLiteral("VID")));
    }
    // The attempts must not have replaced the blocking file with a folder.
    EXPECT_TRUE(QFileInfo(regularFile.fileName()).isFile());
}

} // namespace
} // namespace qxt
