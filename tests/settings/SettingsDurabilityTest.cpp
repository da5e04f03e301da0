// Settings that survive what a save can meet: a full disk, a kill part-way,
// a huge or strange file, names the file cannot carry.
#include "SettingsTestSupport.h"

#include "common/ChildProcess.h"

#include "settings/IniDocument.h"
#include "settings/IniSettingsStore.h"
#include "settings/SettingsKeys.h"
#include "settings/SettingsOperations.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QRandomGenerator>

#include <csignal>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qxt {
namespace {

using test::errorText;
using test::runWithFileSizeLimit;
using test::saveErrors;
using test::SettingsFile;
using test::WarningCapture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const QByteArray StoredSettings = "; written by hand\n"
                                  "[BT2]\nVID=\"11C0\"\nAddressH=1\nWriteCount=7\nAddressL=2\n"
                                  "[BT]\nVID=\"054C\"\nWriteCount=3\n";

QStringList folderEntries(const SettingsFile& file)
{
    return QDir(file.folder()).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

const QByteArray StoredWithoutKeyBT = "[BT2]\nVID=\"11C0\"\nAddressH=1\nWriteCount=7\nAddressL=2\n";

// Each operation that writes, on a disk that takes no more bytes: the error
// names the value, and the file keeps every byte it had. Where key BT is not
// in the file yet, the save fails as early as adding it, and says the same.
TEST(SettingsDurability, AWriteOnAFullDiskFailsWithTheValuesNameAndKeepsTheFile)
{
    for (const QByteArray& stored : {StoredSettings, StoredWithoutKeyBT}) {
        SCOPED_TRACE(stored.toStdString());
        SettingsFile file;
        file.write(stored);
        const auto child = runWithFileSizeLimit(rlim_t(stored.size()), [&] {
            IniSettingsStore store(file.path());
            return saveErrors(store).join(QLatin1Char('\n')).toUtf8();
        });
        ASSERT_TRUE(child.exitedNormally);
        EXPECT_EQ(child.exitCode, 0);
        EXPECT_EQ(QString::fromUtf8(child.output).split(QLatin1Char('\n')), test::AllSavesRefused);
        EXPECT_EQ(file.bytes(), stored);
        EXPECT_THAT(folderEntries(file), ElementsAre("settings.ini"));
    }

    // The first start, which adds every value, stops at the first one.
    SettingsFile file;
    file.write("[BT2]\n");
    const auto child = runWithFileSizeLimit(6, [&] {
        IniSettingsStore store(file.path());
        StartupSettings settings;
        return errorText([&] { loadStartupSettings(store, settings); }).toUtf8();
    });
    EXPECT_EQ(QString::fromUtf8(child.output), QStringLiteral("Failed to set data for 'VID'"));
    EXPECT_EQ(file.bytes(), "[BT2]\n");
}

// A held start on a full disk: the one replacement fails, the commit names the
// first value the start held, as the first of its own writes would have, and
// the file keeps every byte it had. Writes land one by one again afterwards.
TEST(SettingsDurability, AHeldStartOnAFullDiskNamesItsFirstValueAndKeepsTheFile)
{
    struct Case
    {
        const char* name;
        std::optional<QByteArray> stored; // nullopt: no file yet
        const char* error;
    };
    const Case cases[] = {
        {"first start", std::nullopt, "Failed to set data for 'VID'"},
        {"only key BT2", QByteArray("[BT2]\n"), "Failed to set data for 'VID'"},
        {"without key BT", StoredWithoutKeyBT, "Failed to set data for 'HostAddressH'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsFile file;
        if (c.stored)
            file.write(*c.stored);
        const rlim_t limit = c.stored ? rlim_t(c.stored->size()) : 0;
        const auto child = runWithFileSizeLimit(limit, [&] {
            IniSettingsStore store(file.path());
            HeldSettingsWrites held(store);
            StartupSettings settings;
            HostAddresses hosts{};
            loadStartupSettings(store, settings);
            loadHostAddresses(store, hosts);
            const QString commit = errorText([&] { held.commit(); });
            const QString after = errorText([&] { saveVendorId(store, QStringLiteral("0001")); });
            return (commit + QLatin1Char('\n') + after + QLatin1Char('\n') +
                    QString::number(store.replacementCount()))
                .toUtf8();
        });
        ASSERT_TRUE(child.exitedNormally);
        EXPECT_EQ(
            QString::fromUtf8(child.output).split(QLatin1Char('\n')),
            QStringList({QString::fromUtf8(c.error), QStringLiteral("Failed to set data for 'VID'"),
                         QStringLiteral("2")}));
        if (c.stored) {
            EXPECT_EQ(file.bytes(), *c.stored);
            EXPECT_THAT(folderEntries(file), ElementsAre("settings.ini"));
        } else {
            EXPECT_THAT(folderEntries(file), ::testing::IsEmpty());
        }
    }
}

TEST(SettingsDurability, TemporariesOfAKilledSaveGoWhenTheStoreIsCreated)
{
    SettingsFile file;
    file.write(StoredSettings);
    const QStringList leftovers = {QStringLiteral("settings.ini.tmp-Ab12Cd"),
                                   QStringLiteral("settings.ini.tmp-000000")};
    const QStringList others = {QStringLiteral("settings.ini.bak"), QStringLiteral("notes.txt")};
    for (const QString& name : leftovers + others) {
        QFile stray(QDir(file.folder()).filePath(name));
        ASSERT_TRUE(stray.open(QIODevice::WriteOnly));
        stray.write("[BT2]\nVID=\"torn");
    }

    IniSettingsStore store(file.path());
    QStringList expected = others;
    expected << QStringLiteral("settings.ini");
    expected.sort();
    EXPECT_EQ(folderEntries(file), expected);
    EXPECT_EQ(file.bytes(), StoredSettings);
}

// The value a killed writer was storing, as "<generation>;" repeated: long
// enough that kills land inside the write, not only between two.
QString payload(int generation)
{
    return QStringLiteral("%1;").arg(generation, 6, 10, QLatin1Char('0')).repeated(3000);
}

// Killed at random moments while it saves again and again, a writer leaves a
// file that parses and holds the last value it finished or the one it was
// writing, with every other value as it was.
TEST(SettingsDurability, AWriterKilledAtRandomLeavesTheOldOrTheNewValues)
{
    SettingsFile file;
    file.write(StoredSettings);
    int stored = 0;
    {
        IniSettingsStore store(file.path());
        auto accessor = store.createAccessor();
        ASSERT_TRUE(accessor->openKey(SettingsKeyBT2, false));
        accessor->writeString(QStringLiteral("Payload"), payload(stored));
    }

    int leftovers = 0;
    int killedInsideAWrite = 0;
    for (int round = 0; round < 200; ++round) {
        int channel[2];
        ASSERT_EQ(::pipe(channel), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(channel[0]);
            IniSettingsStore store(file.path());
            auto accessor = store.createAccessor();
            if (!accessor->openKey(SettingsKeyBT2, false))
                ::_exit(2);
            for (int generation = stored + 1; generation < stored + 100000; ++generation) {
                try {
                    accessor->writeString(QStringLiteral("Payload"), payload(generation));
                } catch (...) {
                    ::_exit(3);
                }
                if (::write(channel[1], &generation, sizeof generation) != sizeof generation)
                    ::_exit(4);
            }
            ::_exit(0);
        }
        ::close(channel[1]);
        ::usleep(useconds_t(QRandomGenerator::global()->bounded(3000)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself, status " << status;
        int finished = stored;
        int generation = 0;
        while (::read(channel[0], &generation, sizeof generation) == sizeof generation)
            finished = generation;
        ::close(channel[0]);

        leftovers += int(folderEntries(file).size()) - 1;
        IniSettingsStore store(file.path());
        QString problem;
        const auto document = IniDocument::parse(file.bytes(), &problem);
        ASSERT_TRUE(document) << "round " << round << ": " << problem.toStdString();
        const auto* text =
            std::get_if<QString>(document->value(QStringLiteral("BT2"), QStringLiteral("Payload")));
        ASSERT_NE(text, nullptr);
        const bool old = *text == payload(finished);
        ASSERT_TRUE(old || *text == payload(finished + 1)) << "round " << round;
        if (!old)
            ++killedInsideAWrite;
        stored = old ? finished : finished + 1;

        EXPECT_EQ(*document->value(QStringLiteral("BT2"), QStringLiteral("VID")),
                  IniDocument::Value(QStringLiteral("11C0")));
        EXPECT_EQ(*document->value(QStringLiteral("BT"), QStringLiteral("WriteCount")),
                  IniDocument::Value(3));
        EXPECT_THAT(folderEntries(file), ElementsAre("settings.ini"));
    }
    RecordProperty("temporaries_left_by_kills", leftovers);
    RecordProperty("kills_after_rename_before_report", killedInsideAWrite);
}

TEST(SettingsDurability, AFileAboveOneMebibyteIsLeftAloneLikeAnUnparsableOne)
{
    const QByteArray head = "[BT2]\nVID=\"11C0\"\n";
    const auto padded = [&](qsizetype size) {
        return head + QByteArray(size - head.size() - 1, ';') + '\n';
    };
    QString problem;
    EXPECT_TRUE(IniDocument::parse(padded(IniDocument::MaxFileSize), &problem));
    EXPECT_FALSE(IniDocument::parse(padded(IniDocument::MaxFileSize + 1), &problem));
    EXPECT_EQ(IniDocument::MaxFileSize, 1024 * 1024);

    SettingsFile file;
    const QByteArray huge = padded(3 * IniDocument::MaxFileSize);
    file.write(huge);
    IniSettingsStore store(file.path());
    WarningCapture warnings;
    StartupSettings settings;
    loadStartupSettings(store, settings);
    EXPECT_FALSE(settings.vendorIdText.has_value());
    EXPECT_EQ(settings.addressH, 0xE0D0);
    EXPECT_EQ(saveErrors(store), test::AllSavesRefused);
    EXPECT_EQ(file.bytes(), huge);
    ASSERT_EQ(warnings.warnings().size(), 1);
    EXPECT_THAT(warnings.warnings().front().toStdString(), HasSubstr(file.path().toStdString()));
}

// The store writes no file that it would refuse to read: a save that would
// take the file past the limit is refused as one on a full disk is, and the
// file stays as it was, so the next start still finds every setting in it.
TEST(SettingsDurability, NoSaveTakesTheFilePastTheSizeLimit)
{
    // A hand-made file of exactly the limit, without key BT: the start's host
    // address load cannot add the key, and says nothing, as for a full disk.
    {
        SettingsFile file;
        const QByteArray head = StoredWithoutKeyBT + "Pad=\"";
        const QByteArray full =
            head + QByteArray(IniDocument::MaxFileSize - head.size() - 2, 'x') + "\"\n";
        ASSERT_EQ(full.size(), IniDocument::MaxFileSize);
        file.write(full);
        IniSettingsStore store(file.path());
        WarningCapture warnings;
        for (int start = 1; start <= 2; ++start) {
            SCOPED_TRACE(start);
            StartupSettings settings;
            HostAddresses hosts{};
            EXPECT_EQ(errorText([&] { loadStartupSettings(store, settings); }),
                      QStringLiteral("(nothing thrown)"));
            EXPECT_FALSE(loadHostAddresses(store, hosts));
            EXPECT_EQ(settings.vendorIdText, QStringLiteral("11C0"));
            EXPECT_EQ(settings.writeCount, 7);
            EXPECT_EQ(hosts, HostAddresses{});
        }
        EXPECT_EQ(saveErrors(store), test::AllSavesRefused);
        EXPECT_EQ(file.bytes(), full);
        EXPECT_TRUE(warnings.warnings().isEmpty());
    }

    // A file the store wrote itself, filled to exactly the limit: a save that
    // keeps the size lands, one byte more does not.
    SettingsFile file;
    IniSettingsStore store(file.path());
    StartupSettings settings;
    HostAddresses hosts{};
    loadStartupSettings(store, settings);
    ASSERT_TRUE(loadHostAddresses(store, hosts));
    saveVendorId(store, QStringLiteral("0000"));
    {
        auto accessor = store.createAccessor();
        ASSERT_TRUE(accessor->openKey(SettingsKeyBT2, false));
        accessor->writeString(QStringLiteral("Pad"), QString());
        const qsizetype room = IniDocument::MaxFileSize - file.bytes().size();
        accessor->writeString(QStringLiteral("Pad"), QString(room, QLatin1Char('x')));
    }
    ASSERT_EQ(file.bytes().size(), IniDocument::MaxFileSize);

    saveVendorId(store, QStringLiteral("11C0"));
    const QByteArray full = file.bytes();
    ASSERT_EQ(full.size(), IniDocument::MaxFileSize);
    EXPECT_EQ(errorText([&] { saveVendorId(store, QStringLiteral("11C0A")); }),
              QStringLiteral("Failed to set data for 'VID'"));
    EXPECT_EQ(errorText([&] {
                  storeHostAddresses(store, {{{-1, 0}}});
              }),
              QStringLiteral("Failed to set data for 'HostAddressH'"));
    EXPECT_EQ(file.bytes(), full);

    auto accessor = store.createAccessor();
    ASSERT_TRUE(accessor->openKey(SettingsKeyBT, false));
    EXPECT_EQ(accessor->readString(QStringLiteral("VID")), QStringLiteral("11C0"));
}

// A settings file its user may not change was made so on purpose: it is read
// as it stands, a missing value takes its default without being added, and
// every save is refused with the file left alone, the same inode and every
// byte. The mode bits decide, so root, whom no permission stops, is held by
// them too; each case runs once as whoever runs the tests (root in CI) and
// once in a child that file permissions bind. With both writable, both store.
TEST(SettingsDurability, AFileItsUserMayNotChangeIsReadButNeverWritten)
{
    const QByteArray stored = "[BT2]\nVID=\"11C0\"\nAddressH=1\nAddressL=2\n"
                              "[BT]\nHostAddressH=3\nHost4AddressL=4\n";
    const QStringList values = {
        QStringLiteral("(nothing thrown)"), // start-up load
        QStringLiteral("(nothing thrown)"), // host address load
        QStringLiteral("11C0"),             // VID
        QStringLiteral("1 2 0"),            // AddressH, AddressL, WriteCount (the default)
        QStringLiteral("3 0 0 0 0 0 0 4"),  // the host values, missing ones 0
    };
    const QStringList stores(3, QStringLiteral("(nothing thrown)"));
    struct Case
    {
        const char* what;
        mode_t file;
        mode_t folder;
        bool changes;
    };
    const Case cases[] = {
        {"read-only file", 0444, 0777, false},
        {"read-only folder", 0666, 0555, false},
        {"both read-only", 0444, 0555, false},
        {"both writable", 0666, 0777, true},
    };
    const auto inodeOf = [](const SettingsFile& file) {
        struct stat status;
        return ::stat(QFile::encodeName(file.path()).constData(), &status) == 0 ? status.st_ino
                                                                                : ino_t(0);
    };
    for (const test::ChildUser who :
         {test::ChildUser::TestsUser, test::ChildUser::BoundByPermissions}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(who == test::ChildUser::BoundByPermissions ? "bound by file permissions"
                                                                    : "as the tests' own user");
            SettingsFile file;
            file.write(stored);
            const ino_t inode = inodeOf(file);
            // Held open, the first file keeps its inode: the saves replace
            // the file several times, and a file system may give a later
            // replacement the number of one freed before it, the first's too.
            QFile first(file.path());
            ASSERT_TRUE(first.open(QIODevice::ReadOnly));
            ASSERT_EQ(::chmod(QFile::encodeName(file.root()).constData(), 0755), 0);
            ASSERT_EQ(::chmod(QFile::encodeName(file.path()).constData(), c.file), 0);
            ASSERT_EQ(::chmod(QFile::encodeName(file.folder()).constData(), c.folder), 0);

            const auto child = test::runAs(who, [&] {
                IniSettingsStore store(file.path());
                StartupSettings settings;
                HostAddresses hosts{};
                QStringList report = {errorText([&] { loadStartupSettings(store, settings); }),
                                      errorText([&] { loadHostAddresses(store, hosts); }),
                                      settings.vendorIdText.value_or(QStringLiteral("(none)")),
                                      QStringLiteral("%1 %2 %3")
                                          .arg(settings.addressH)
                                          .arg(settings.addressL)
                                          .arg(settings.writeCount)};
                QStringList hostValues;
                for (const HostAddress& host : hosts)
                    hostValues << QString::number(host.high) << QString::number(host.low);
                report << hostValues.join(QLatin1Char(' ')) << saveErrors(store);
                return report.join(QLatin1Char('\n')).toUtf8();
            });
            ASSERT_EQ(::chmod(QFile::encodeName(file.folder()).constData(), 0755), 0);

            ASSERT_TRUE(child.exitedNormally);
            EXPECT_EQ(child.exitCode, 0);
            EXPECT_EQ(QString::fromUtf8(child.output).split(QLatin1Char('\n')),
                      values + (c.changes ? stores : test::AllSavesRefused));
            EXPECT_EQ(file.bytes() != stored, c.changes);
            EXPECT_EQ(inodeOf(file) != inode, c.changes);
            EXPECT_THAT(folderEntries(file), ElementsAre("settings.ini"));
        }
    }
}

// UTF-8 cannot carry half of a surrogate pair: such a name would come back as
// another name, so it is refused like any other invalid name.
TEST(SettingsDurability, NamesWithALoneSurrogateAreRefused)
{
    const QString high(QChar(0xD83D));
    const QString low(QChar(0xDE00));
    const QString pair = high + low;
    for (const QString& name : {QStringLiteral("VID") + high, low + QStringLiteral("VID"),
                                QStringLiteral("V") + low + high + QStringLiteral("D")}) {
        EXPECT_FALSE(IniDocument::isValueName(name));
        EXPECT_FALSE(IniDocument::isSectionName(name));
    }
    EXPECT_TRUE(IniDocument::isValueName(QStringLiteral("VID") + pair));
    EXPECT_TRUE(IniDocument::isSectionName(pair));

    SettingsFile file;
    IniSettingsStore store(file.path());
    auto accessor = store.createAccessor();
    ASSERT_TRUE(accessor->openKey(SettingsKeyBT2, true));
    const QString name = QStringLiteral("VID") + high;
    EXPECT_EQ(errorText([&] { accessor->writeString(name, QStringLiteral("054C")); }),
              QStringLiteral("Failed to set data for '%1'").arg(name));
    accessor->writeString(QStringLiteral("VID") + pair, QStringLiteral("054C"));
    accessor->closeKey();
    ASSERT_TRUE(accessor->openKey(SettingsKeyBT2, false));
    EXPECT_EQ(accessor->readString(QStringLiteral("VID") + pair), QStringLiteral("054C"));
    EXPECT_FALSE(accessor->openKey(QStringLiteral("Software\\") + low, true));
}

} // namespace
} // namespace qxt
