// The station's service as the install rules lay it out: its unit, its
// user, the example of a station's file and the udev rule's group line, each
// naming the same things as the others, and a command line the program
// takes. systemd-analyze checks the unit where it is installed.

#include "app/cli/CommandLine.h"
#include "support/EventWait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gmock/gmock.h>

#include <map>

namespace qxt::test {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAreArray;

// The files installed into a prefix of their own.
class Installed
{
public:
    Installed()
    {
        EXPECT_TRUE(m_prefix.isValid());
        for (const char* component : {"station_service", "udev_rule"}) {
            QProcess install;
            install.start(QStringLiteral(QXT_CMAKE_COMMAND),
                          {QStringLiteral("--install"), QStringLiteral(QXT_BUILD_DIR),
                           QStringLiteral("--prefix"), m_prefix.path(),
                           QStringLiteral("--component"), QString::fromLatin1(component)});
            EXPECT_TRUE(install.waitForFinished(static_cast<int>(kPatience.count())))
                << "cmake --install did not finish";
            EXPECT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();
        }
    }

    QString path(const QString& relative) const { return m_prefix.filePath(relative); }

    QString read(const QString& relative) const
    {
        QFile file(path(relative));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << relative.toStdString() << " not installed";
        return QString::fromUtf8(file.readAll());
    }

private:
    QTemporaryDir m_prefix;
};

const QString UnitFile = QStringLiteral("lib/systemd/system/qxt-bt-isp-station@.service");
const QString UsersFile = QStringLiteral("lib/sysusers.d/qxt-bt-isp.conf");
const QString ExampleFile = QStringLiteral("share/doc/qxt-bt-isp/examples/station.conf");
const QString RuleFile = QStringLiteral("lib/udev/rules.d/70-qxt-bt-isp.rules");

// A unit's keys by "Section.Key", every value of each in order.
std::map<QString, QStringList> unitKeys(const QString& text)
{
    std::map<QString, QStringList> keys;
    QString section;
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            section = line.mid(1, line.size() - 2);
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        EXPECT_GT(equals, 0) << "not a key: " << line.toStdString();
        keys[section + QLatin1Char('.') + line.left(equals)].append(line.mid(equals + 1));
    }
    return keys;
}

// Assignments "A=1 B=2" of Environment=, or the KEY=value lines of a file;
// `commented` takes the "#KEY=value" lines of a file as well.
std::map<QString, QString> assignments(const QStringList& lines, bool commented = false)
{
    std::map<QString, QString> values;
    const QRegularExpression assignment(commented ? QStringLiteral("^#?([A-Z_]+)=(.*)$")
                                                  : QStringLiteral("^([A-Z_]+)=(.*)$"));
    for (const QString& line : lines) {
        const QRegularExpressionMatch match = assignment.match(line);
        if (match.hasMatch())
            values[match.captured(1)] = match.captured(2);
    }
    return values;
}

// ExecStart= as systemd makes it an argument list: "${NAME}" is one word,
// "$NAME" as many as its value has, "%i" the instance.
QStringList commandOf(const QString& line, const std::map<QString, QString>& values,
                      const QString& instance)
{
    QStringList words;
    for (const QString& word : line.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (word.startsWith(QLatin1Char('$')) && !word.startsWith(QLatin1String("${"))) {
            words += values.at(word.mid(1)).split(QLatin1Char(' '), Qt::SkipEmptyParts);
            continue;
        }
        QString expanded = word;
        for (const auto& [name, value] : values)
            expanded.replace(QStringLiteral("${%1}").arg(name), value);
        words.append(expanded.replace(QStringLiteral("%i"), instance));
    }
    return words;
}

// The variables a command line refers to.
QStringList variablesOf(const QString& line)
{
    QStringList names;
    const QRegularExpression reference(QStringLiteral("\\$\\{?([A-Z_]+)\\}?"));
    for (auto match = reference.globalMatch(line); match.hasNext();)
        names.append(match.next().captured(1));
    return names;
}

TEST(StationServiceTest, UnitUserExampleAndRuleAreInstalledAndNameTheSameThings)
{
    const Installed installed;
    for (const QString& file : {UnitFile, UsersFile, ExampleFile, RuleFile})
        ASSERT_TRUE(QFileInfo(installed.path(file)).isFile()) << file.toStdString();

    // One system user, whose group the rule gives the controllers' nodes.
    const QStringList users = installed.read(UsersFile)
                                  .split(QLatin1Char('\n'))
                                  .filter(QRegularExpression(QStringLiteral("^u ")));
    ASSERT_EQ(users.size(), 1);
    const QString user = users.front().split(QLatin1Char(' ')).at(1);
    std::map<QString, QStringList> unit = unitKeys(installed.read(UnitFile));
    EXPECT_EQ(unit["Service.User"].join(QLatin1Char(',')).toStdString(), user.toStdString());
    EXPECT_EQ(unit["Service.Group"].join(QLatin1Char(',')).toStdString(), user.toStdString());
    const QStringList rules = installed.read(RuleFile).split(QLatin1Char('\n'));
    EXPECT_THAT(rules.filter(QStringLiteral("GROUP=")),
                ElementsAre(QStringLiteral("SUBSYSTEM==\"hidraw\", KERNELS==\"0003:054C:*\", "
                                           "GROUP=\"%1\", MODE=\"0660\"")
                                .arg(user)));
    // The seat's rule matches the same devices.
    EXPECT_THAT(rules.filter(QStringLiteral("uaccess")).filter(QStringLiteral("KERNELS")),
                ElementsAre(QStringLiteral(
                    "SUBSYSTEM==\"hidraw\", KERNELS==\"0003:054C:*\", TAG+=\"uaccess\"")));

    // The station's file, where the example says it goes.
    EXPECT_EQ(unit["Service.EnvironmentFile"].join(QLatin1Char(',')).toStdString(),
              "/etc/qxt-bt-isp/station-%i.conf");
    const QStringList example = installed.read(ExampleFile).split(QLatin1Char('\n'));
    EXPECT_TRUE(example.front().contains(QStringLiteral("/etc/qxt-bt-isp/station-NAME.conf")) ||
                example.at(1).contains(QStringLiteral("/etc/qxt-bt-isp/station-NAME.conf")));

    // Every variable of the command is given: by the unit's defaults or the
    // station's file, the firmware by the file alone; and the file names no
    // variable that does nothing.
    ASSERT_EQ(unit["Service.ExecStart"].size(), 1);
    const QString execStart = unit["Service.ExecStart"].front();
    ASSERT_EQ(unit["Service.Environment"].size(), 1);
    const std::map<QString, QString> defaults =
        assignments(unit["Service.Environment"].front().split(QLatin1Char(' ')));
    const std::map<QString, QString> set = assignments(example);
    const std::map<QString, QString> mentioned = assignments(example, true);
    QStringList mentionedNames;
    for (const auto& [name, value] : mentioned)
        mentionedNames.append(name);
    EXPECT_THAT(mentionedNames, UnorderedElementsAreArray(variablesOf(execStart)));
    EXPECT_TRUE(set.contains(QStringLiteral("FIRMWARE")));
    EXPECT_FALSE(defaults.contains(QStringLiteral("FIRMWARE")));
    for (const QString& name : variablesOf(execStart))
        EXPECT_TRUE(defaults.contains(name) || set.contains(name)) << name.toStdString();

    // A whole flash, about 45 s, fits in the stop timeout with room to spare.
    ASSERT_EQ(unit["Service.TimeoutStopSec"].size(), 1);
    EXPECT_GE(unit["Service.TimeoutStopSec"].front().toInt(), 60);
    // The default record and dumps are in the station's own state folder.
    ASSERT_EQ(unit["Service.StateDirectory"].size(), 1);
    const QString state = QStringLiteral("/var/lib/") + unit["Service.StateDirectory"].front();
    EXPECT_EQ(QFileInfo(defaults.at(QStringLiteral("LOG"))).path(), state);
    EXPECT_EQ(defaults.at(QStringLiteral("DUMP_DIR")), state);
}

// What systemd would run for a station "bench1", with the example's file
// and with options added, is a station command line the program takes.
TEST(StationServiceTest, TheUnitsCommandIsAStationThatTheProgramTakes)
{
    const Installed installed;
    std::map<QString, QStringList> unit = unitKeys(installed.read(UnitFile));
    ASSERT_EQ(unit["Service.ExecStart"].size(), 1);
    ASSERT_EQ(unit["Service.Environment"].size(), 1);
    std::map<QString, QString> values =
        assignments(unit["Service.Environment"].front().split(QLatin1Char(' ')));
    for (const auto& [name, value] : assignments(installed.read(ExampleFile).split('\n')))
        values[name] = value;
    for (const QString& options : {QString(), QStringLiteral("--reinstall --vendor-id 054D")}) {
        values[QStringLiteral("OPTIONS")] = options;
        const QStringList command =
            commandOf(unit["Service.ExecStart"].front(), values, QStringLiteral("bench1"));
        ASSERT_GE(command.size(), 2);
        EXPECT_EQ(command.front(), QStringLiteral("qxt-bt-isp-cli"));
        const cli::ParsedCommandLine parsed = cli::parseCommandLine(command.mid(1));
        ASSERT_EQ(parsed.error, QString()) << command.join(QLatin1Char(' ')).toStdString();
        const cli::CommandLine& line = parsed.commandLine;
        EXPECT_EQ(line.command, cli::CommandLine::Command::Station);
        EXPECT_EQ(line.file, values.at(QStringLiteral("FIRMWARE")));
        EXPECT_EQ(line.logPath, QStringLiteral("/var/lib/qxt-bt-isp/bench1/station.jsonl"));
        EXPECT_EQ(line.dumpDir, QStringLiteral("/var/lib/qxt-bt-isp/bench1"));
        EXPECT_EQ(line.reinstall, !options.isEmpty());
        EXPECT_EQ(line.vendorId, options.isEmpty() ? std::nullopt : std::optional(0x054D));
    }
}

// systemd's own reading of the unit, as an instance, with the program it
// starts at hand (the built one where the installed one would be).
TEST(StationServiceTest, SystemdVerifiesTheUnit)
{
    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    if (analyze.isEmpty())
        GTEST_SKIP() << "no systemd-analyze here; the other tests read the unit themselves";
    const Installed installed;
    QString text = installed.read(UnitFile);
    text.replace(QRegularExpression(QStringLiteral("^ExecStart=qxt-bt-isp-cli "),
                                    QRegularExpression::MultilineOption),
                 QStringLiteral("ExecStart=%1 ").arg(QStringLiteral(QXT_CLI_PROGRAM)));
    ASSERT_TRUE(text.contains(QStringLiteral(QXT_CLI_PROGRAM)));
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString instance = folder.filePath(QStringLiteral("qxt-bt-isp-station@bench1.service"));
    QFile file(instance);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text.toUtf8());
    file.close();

    QProcess verify;
    verify.start(analyze, {QStringLiteral("verify"), QStringLiteral("--man=no"), instance});
    ASSERT_TRUE(verify.waitForFinished(static_cast<int>(kPatience.count())))
        << "systemd-analyze verify did not finish";
    EXPECT_EQ(verify.exitCode(), 0);
    // It names unknown keys and bad values, and still exits 0 for them.
    EXPECT_EQ(QString::fromUtf8(verify.readAllStandardError()).toStdString(), "");
}

} // namespace
} // namespace qxt::test
