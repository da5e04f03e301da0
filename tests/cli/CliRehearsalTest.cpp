// A station rehearsed on simulated controllers that are pulled out and
// plugged back into their ports, on a key or on a schedule: each plug is one
// job with one record line, and a controller comes back with its memory.

#include "app/cli/CliRunner.h"
#include "app/cli/CommandLine.h"
#include "support/EventWait.h"
#include "support/FastPacer.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>
#include <cstring>
#include <functional>
#include <set>
#include <unistd.h>
#include <vector>

#include <gmock/gmock.h>

namespace qxt::test {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

TEST(CliRehearsalTest, ThePlugScheduleIsReadOrRefusedInTheToolsWords)
{
    struct Case
    {
        QStringList arguments;
        std::optional<cli::PlugSchedule> schedule; // none: refused
    };
    const auto every = [](std::chrono::milliseconds period, std::optional<int> times = {}) {
        return cli::PlugSchedule{false, period, times};
    };
    const Case cases[] = {
        {{"--simulate", "2", "--simulate-plug", "key", "station", "f.bin"},
         cli::PlugSchedule{true, 0ms, {}}},
        {{"--simulate", "1", "station", "--simulate-plug", "45", "f.bin"}, every(45000ms)},
        {{"--simulate", "1", "--simulate-plug=2.5x3", "list"}, every(2500ms, 3)},
        {{"--simulate", "1", "--simulate-plug", "86400x1", "list"}, every(86400000ms, 1)},
        {{"--simulate", "1", "--simulate-plug", "0.5", "list"}, {}},
        {{"--simulate", "1", "--simulate-plug", "86401", "list"}, {}},
        {{"--simulate", "1", "--simulate-plug", "10x0", "list"}, {}},
        {{"--simulate", "1", "--simulate-plug", "10x", "list"}, {}},
        {{"--simulate", "1", "--simulate-plug", "1e3", "list"}, {}},
        {{"--simulate", "1", "--simulate-plug", "10x2x2", "list"}, {}},
        {{"--simulate", "1", "--simulate-plug", "keys", "list"}, {}},
        {{"--simulate", "1", "--simulate-plug", "", "list"}, {}},
    };
    for (const Case& c : cases) {
        const std::string about = c.arguments.join(QLatin1Char(' ')).toStdString();
        const cli::ParsedCommandLine parsed = cli::parseCommandLine(c.arguments);
        if (!c.schedule) {
            const QString value = c.arguments.at(c.arguments.indexOf("--simulate-plug") + 1);
            EXPECT_EQ(parsed.error,
                      QStringLiteral("--simulate-plug needs 'key', SECONDS or SECONDSxTIMES "
                                     "(SECONDS from 1 to 86400, TIMES from 1), not '%1'")
                          .arg(value))
                << about;
            continue;
        }
        ASSERT_EQ(parsed.error, QString()) << about;
        ASSERT_TRUE(parsed.commandLine.simulatePlug) << about;
        EXPECT_EQ(parsed.commandLine.simulatePlug->onKey, c.schedule->onKey) << about;
        EXPECT_EQ(parsed.commandLine.simulatePlug->every, c.schedule->every) << about;
        EXPECT_EQ(parsed.commandLine.simulatePlug->times, c.schedule->times) << about;
    }
    EXPECT_EQ(cli::parseCommandLine({"--simulate-plug", "key", "station", "f.bin"}).error,
              QStringLiteral("--simulate-plug needs --simulate N"));
}

// A station run in-process on --simulate's own bus, its keys from a pipe.
// `step` runs every millisecond and returns true once the station may be
// sent SIGTERM; past the patience limit it is stopped and the test fails.
class Rehearsal
{
public:
    Rehearsal()
    {
        EXPECT_TRUE(m_folder.isValid());
        EXPECT_EQ(::pipe(m_keys), 0);
    }
    ~Rehearsal()
    {
        ::close(m_keys[0]);
        ::close(m_keys[1]);
    }

    QString log() const { return m_folder.filePath(QStringLiteral("station.jsonl")); }

    void press(const char* keys) const
    {
        const auto size = static_cast<ssize_t>(std::strlen(keys));
        EXPECT_EQ(::write(m_keys[1], keys, static_cast<std::size_t>(size)), size);
    }

    int finished() const { return static_cast<int>(out.count(QStringLiteral("\"finished\""))); }

    int run(const QStringList& before, std::function<bool()> step, const QString& waitingFor)
    {
        QDeadlineTimer deadline(kPatience);
        QTimer timer;
        timer.setInterval(1);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            if (deadline.hasExpired()) {
                timer.stop();
                ADD_FAILURE() << "the station did not get there in time: waited for "
                              << waitingFor.toStdString() << "\n"
                              << out.toStdString();
                ::kill(::getpid(), SIGINT);
                QTimer::singleShot(10ms, &timer, [] { ::kill(::getpid(), SIGINT); });
            } else if (step()) {
                timer.stop();
                ::kill(::getpid(), SIGTERM);
            }
        });
        timer.start();
        cli::CliEnvironment environment;
        environment.pacers = [] { return std::make_unique<FastPacer>(); };
        environment.console.out = [this](const QString& text) { out += text; };
        environment.console.err = [this](const QString& text) { err += text; };
        environment.keys = m_keys[0];
        return cli::runCommandLine(
            before + QStringList{QStringLiteral("--json"), QStringLiteral("station"),
                                 QStringLiteral("--log"), log(), QStringLiteral("--dump-dir"),
                                 m_folder.path(), QStringLiteral(QXT_DEMO_FIRMWARE_FILE)},
            std::move(environment));
    }

    std::vector<QJsonObject> records() const
    {
        QFile file(log());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        std::vector<QJsonObject> lines;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QJsonObject object = QJsonDocument::fromJson(line).object();
            // The controllers' lines, without the station's start and stop.
            if (!line.isEmpty() && !object.contains(QStringLiteral("event")))
                lines.push_back(object);
        }
        return lines;
    }

    QString out;
    QString err;

private:
    QTemporaryDir m_folder;
    int m_keys[2] = {-1, -1};
};

// Enter replugs every controller, a number only its port. A controller
// comes back flashed, so it is up to date; it comes back under a new
// device path, so each plug is a job of its own.
TEST(CliRehearsalTest, EachKeyReplugsAndEachPlugIsOneRecordedJob)
{
    Rehearsal rehearsal;
    int stage = 0;
    const int status = rehearsal.run(
        {QStringLiteral("--simulate"), QStringLiteral("2"), QStringLiteral("--simulate-plug"),
         QStringLiteral("key")},
        [&] {
            const int finished = rehearsal.finished();
            if (stage == 0 && finished == 2) {
                rehearsal.press("\n");
                ++stage;
            } else if (stage == 1 && finished == 4) {
                rehearsal.press("sim-1\n");
                ++stage;
            } else if (stage == 2 && finished == 5) {
                rehearsal.press("9\n");
                ++stage;
            }
            return stage == 3 && rehearsal.err.contains(QStringLiteral("'9'"));
        },
        QStringLiteral("five results and the note about port 9"));
    EXPECT_EQ(status, 0) << rehearsal.err.toStdString();
    EXPECT_THAT(rehearsal.err.toStdString(),
                HasSubstr("no simulated controller is plugged into port '9' (Enter alone replugs "
                          "every one)\n"));

    const std::vector<QJsonObject> records = rehearsal.records();
    ASSERT_EQ(records.size(), 5u) << rehearsal.out.toStdString();
    // The first two in either order, as are the two after the first Enter.
    std::multiset<std::pair<QString, QString>> firstPlugs;
    std::multiset<std::pair<QString, QString>> secondPlugs;
    std::set<QString> devices;
    for (std::size_t index = 0; index < records.size(); ++index) {
        const QJsonObject& record = records[index];
        const std::pair<QString, QString> seen{record[QStringLiteral("port")].toString(),
                                               record[QStringLiteral("outcome")].toString()};
        (index < 2 ? firstPlugs : secondPlugs).insert(seen);
        devices.insert(record[QStringLiteral("device")].toString());
        if (index >= 2) {
            // Its memory came back with it: the file's version.
            EXPECT_EQ(record[QStringLiteral("before")][QStringLiteral("version")].toString(),
                      QStringLiteral("2107"))
                << index;
        }
    }
    EXPECT_EQ(firstPlugs, (std::multiset<std::pair<QString, QString>>{{"sim-1", "succeeded"},
                                                                      {"sim-2", "succeeded"}}));
    EXPECT_EQ(secondPlugs,
              (std::multiset<std::pair<QString, QString>>{
                  {"sim-1", "up-to-date"}, {"sim-2", "up-to-date"}, {"sim-1", "up-to-date"}}));
    EXPECT_EQ(records.back()[QStringLiteral("port")].toString(), QStringLiteral("sim-1"));
    EXPECT_EQ(devices.size(), records.size()) << "a device path came back";
}

// On a schedule the controllers are pulled out whatever they are doing:
// every plug still ends in one record of its port, and then they stay.
TEST(CliRehearsalTest, AScheduleReplugsThatManyTimesAndEachPlugIsRecorded)
{
    Rehearsal rehearsal;
    QElapsedTimer since;
    const int status = rehearsal.run(
        {QStringLiteral("--simulate"), QStringLiteral("1"), QStringLiteral("--simulate-plug"),
         QStringLiteral("1x2")},
        [&] {
            // Long enough past the last round for one more to have shown.
            if (rehearsal.finished() >= 3 && !since.isValid())
                since.start();
            return since.isValid() && since.hasExpired(1500);
        },
        QStringLiteral("three results, then a second and a half"));
    EXPECT_TRUE(status == 0 || status == 8) << status << rehearsal.err.toStdString();
    const std::vector<QJsonObject> records = rehearsal.records();
    ASSERT_EQ(records.size(), 3u) << rehearsal.out.toStdString();
    for (const QJsonObject& record : records) {
        EXPECT_EQ(record[QStringLiteral("port")].toString(), QStringLiteral("sim-1"));
        // The same unit each time, as its serial number says.
        EXPECT_EQ(record[QStringLiteral("serial")].toString(), QStringLiteral("SIM0001"));
        EXPECT_THAT((QStringList{"succeeded", "up-to-date", "disconnected"}),
                    ::testing::Contains(record[QStringLiteral("outcome")].toString()));
    }
}

} // namespace
} // namespace qxt::test
