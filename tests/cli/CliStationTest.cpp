// The station on the simulated bus: controllers come and go while it runs,
// and each one's plug is one job with one result, one record line and its
// share of the exit status.

#include "CliRig.h"
#include "ProgramChild.h"
#include "TerminalScreen.h"
#include "app/cli/CliJson.h"
#include "app/cli/TerminalText.h"
#include "common/ChildProcess.h"
#include "flashing/StationLog.h"
#include "support/EventWait.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QTimer>

#include <csignal>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>

namespace qxt::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;
using namespace std::chrono_literals;

// 192 reports for 0x1800 (6144) bytes makes 32 bytes of the file per report. The tests pass the
// same constant to flashedRange, so the range compared is as long as the file written.
constexpr qsizetype FileSize = 0x1800; // 192 data reports, identity block included
// Sits between the two other versions in play: a good controller starts at 2105 and must end at
// 2107, while Kind::Newer reports 0x2110. Moving it outside that gap turns an upgrade into a
// downgrade or the other way round, and the expected outcomes no longer hold.
constexpr std::uint16_t FileVersion = 0x2107;

// What a controller plugged into the station is like, and what the station
// must make of it.
enum class Kind
{
    Fits,
    UnpluggedMidWrite,
    Silent,
    CorruptReadBack,
    OtherProduct,
    UpToDate,    // holds the file
    HalfWritten, // shows the file's version, pulled out before the write's end
    Newer        // than the file
};

// What one plug must leave behind: the outcome word and status of its record line, and the state
// of the controller's memory.
struct KindOutcome
{
    const char* outcome;
    int status;
    // Independent of the status. A corrupted read-back fails with 9 although the memory is right,
    // and an up-to-date controller succeeds with 0 although this file was never put into its
    // memory.
    bool written; // the file is in its memory afterwards
};

KindOutcome expected(Kind kind)
{
    switch (kind) {
    case Kind::Fits:
        return {"succeeded", 0, true};
    case Kind::UnpluggedMidWrite:
        return {"disconnected", 8, false};
    case Kind::Silent:
        return {"no-response", 7, false};
    case Kind::CorruptReadBack:
        return {"verify-failed", 9, true};
    case Kind::OtherProduct:
        return {"file-refused", 5, false};
    case Kind::UpToDate:
        return {"up-to-date", 0, true};
    case Kind::HalfWritten:
        return {"repaired", 0, true};
    case Kind::Newer:
        return {"file-refused", 5, false};
    }
    return {};
}

std::shared_ptr<sim::SimulatedDevice> plugKind(CliRig& rig, Kind kind, const std::string& port = {})
{
    HidDeviceInfo info;
    info.vendorId = RigVendor;
    info.productId = kind == Kind::OtherProduct ? RigProduct + 1 : RigProduct;
    info.usagePage = 0xFF00;
    info.port = port;
    auto device = rig.bus.plug(info);
    device->setReplyTiming({std::chrono::microseconds(200), std::chrono::milliseconds(1)});
    const std::uint16_t version = kind == Kind::Newer ? 0x2110 : RigVersion;
    device->setIdentity({RigVendor, info.productId, version});
    switch (kind) {
    case Kind::UpToDate:
        writeFirstReports(*device, rig.read(QStringLiteral("fits.bin")), FileSize / 32);
        break;
    case Kind::HalfWritten:
        writeFirstReports(*device, rig.read(QStringLiteral("fits.bin")), 185);
        break;
    case Kind::UnpluggedMidWrite:
        device->setMisbehaviour({.unplugAfter = 50});
        break;
    case Kind::Silent:
        device->setMisbehaviour({.stopAnsweringAfter = 0});
        break;
    case Kind::CorruptReadBack:
        // Reply 0 answers the identity read; reply 10 is in the read-back.
        device->setMisbehaviour({.corruptReadReply = sim::ReplyCorruption{10, 5, 0x01}});
        break;
    default:
        break;
    }
    return device;
}

// Every line of a record; `frames` the station's own lines too (its start
// and stop), otherwise only the controllers'.
std::vector<QJsonObject> jsonLines(const QByteArray& text, bool frames = false)
{
    std::vector<QJsonObject> lines;
    for (const QByteArray& line : text.split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonParseError error{};
        const QJsonObject object = QJsonDocument::fromJson(line, &error).object();
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
        if (frames || !object.contains(QStringLiteral("event")))
            lines.push_back(object);
    }
    return lines;
}

// Counts results while the station is still printing. It searches the raw text instead of parsing
// it, so a line that is only half there does no harm, but the match depends on the JSON being
// printed without spaces.
int finishedEvents(const QString& out)
{
    return static_cast<int>(out.count(QStringLiteral(R"("event":"finished")")));
}

// Runs `step` every millisecond while the station runs; `step` returns true
// once it is done, and the station is then sent `signal`. Past the patience limit the
// station is stopped with two Ctrl+C and the test fails with `waitingFor`.
class Script
{
public:
    // Must be built before rig.run() and outlive it: the timer fires in the event loop that runs
    // during that call. The signal goes to the test's own process, so the rig needs watchSignals
    // set, or the default action of SIGTERM would end the test program. The time limit counts from
    // here, not from the start of the run.
    Script(std::function<bool()> step, std::function<QString()> waitingFor, int signal = SIGTERM)
        : m_step(std::move(step)), m_waitingFor(std::move(waitingFor)), m_signal(signal),
          m_deadline(kPatience)
    {
        m_timer.setInterval(1);
        // The lambda keeps a pointer to this object. That holds because a QTimer member cannot be
        // copied, so a Script stays where it was built.
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_timer.start();
    }

private:
    void tick()
    {
        // Checked before the step, so a step that never comes true cannot keep the run going for
        // ever.
        if (m_deadline.hasExpired()) {
            m_timer.stop();
            ADD_FAILURE() << "the station did not get there in time: waited for "
                          << m_waitingFor().toStdString();
            ::kill(::getpid(), SIGINT);
            // Two pending signals of one kind merge into one, hence the gap. The timer is the
            // context object: if the first Ctrl+C already ended the run and the Script is gone,
            // the second is dropped and does not hit a later test.
            QTimer::singleShot(10ms, &m_timer, [] { ::kill(::getpid(), SIGINT); });
            return;
        }
        if (!m_step())
            return;
        // Stopped before the signal is sent, so neither the step nor the signal is repeated while
        // the station winds down.
        m_timer.stop();
        ::kill(::getpid(), m_signal);
    }

    std::function<bool()> m_step;
    // Called only on failure, so it can report how far the test had got at that moment.
    std::function<QString()> m_waitingFor;
    const int m_signal;
    QDeadlineTimer m_deadline;
    QTimer m_timer;
};

// A controller with what the test must remember about it. The shared pointer keeps the simulated
// device alive once it is off the bus, because its memory and report count are read after the
// station has ended.
struct Plugged
{
    Kind kind;
    std::shared_ptr<sim::SimulatedDevice> device;
    int wave;
};

// A hundred controllers in waves of up to 8, one in four of them faulty and
// others that must not be written. The good ones of each wave stay plugged
// in while the next wave comes, so every plug and unplug around them is a
// chance to flash them twice.
TEST(CliStationTest, WavesOfControllersComeOutRightInTallyRecordAndStatus)
{
    CliRig rig;
    rig.watchSignals = true;
    const QString file = rig.firmware(QStringLiteral("fits.bin"), FileSize, FileVersion);
    const QString log = rig.path(QStringLiteral("station.jsonl"));
    const Kind kinds[] = {Kind::Fits,
                          Kind::UnpluggedMidWrite,
                          Kind::Fits,
                          Kind::Silent,
                          Kind::CorruptReadBack,
                          Kind::OtherProduct,
                          Kind::UpToDate,
                          Kind::Newer,
                          Kind::HalfWritten};
    const int waveSizes[] = {8, 3, 8, 5, 8, 8, 8, 8, 7, 8, 8, 8, 5, 8};
    std::vector<Plugged> plugged;
    std::size_t wave = 0;
    int total = 0;
    auto plugWave = [&] {
        for (int index = 0; index < waveSizes[wave]; ++index, ++total) {
            const Kind kind = kinds[total % std::size(kinds)];
            plugged.push_back({kind, plugKind(rig, kind), static_cast<int>(wave)});
        }
    };
    auto unplugWave = [&](int number) {
        for (const Plugged& each : plugged) {
            if (each.wave == number && each.device->isPlugged())
                rig.bus.unplug(each.device->info().path);
        }
    };
    Script script(
        [&] {
            if (finishedEvents(rig.out) < total)
                return false;
            if (wave == std::size(waveSizes))
                return true;
            if (wave > 0)
                unplugWave(static_cast<int>(wave) - 1);
            plugWave();
            ++wave;
            return false;
        },
        [&] { return QStringLiteral("%1 results, wave %2").arg(total).arg(wave); });

    const int status =
        rig.run({QStringLiteral("--json"), QStringLiteral("station"), file, QStringLiteral("--log"),
                 log, QStringLiteral("--dump-dir"), rig.folder()});
    ASSERT_EQ(total, 100);
    EXPECT_EQ(status, 9) << rig.err.toStdString();

    const std::vector<QJsonObject> events = rig.jsonEvents();
    ASSERT_FALSE(events.empty());
    const QJsonObject summary = events.back();
    EXPECT_EQ(summary[QStringLiteral("event")].toString(), QStringLiteral("summary"));
    EXPECT_EQ(summary[QStringLiteral("flashed")].toInt(), 23);
    EXPECT_EQ(summary[QStringLiteral("failed")].toInt(), 33);
    EXPECT_EQ(summary[QStringLiteral("refused")].toInt(), 22);
    EXPECT_EQ(summary[QStringLiteral("up_to_date")].toInt(), 11);
    EXPECT_EQ(summary[QStringLiteral("repaired")].toInt(), 11);
    EXPECT_EQ(summary[QStringLiteral("stopped")].toInt(), 0);
    EXPECT_EQ(summary[QStringLiteral("status")].toInt(), 9);

    // One record line per plug, each about the controller it names.
    QFile logFile(log);
    ASSERT_TRUE(logFile.open(QIODevice::ReadOnly));
    const std::vector<QJsonObject> lines = jsonLines(logFile.readAll());
    ASSERT_EQ(lines.size(), plugged.size());
    std::map<QString, QJsonObject> byDevice;
    for (const QJsonObject& line : lines)
        byDevice[line[QStringLiteral("device")].toString()] = line;
    ASSERT_EQ(byDevice.size(), plugged.size()) << "a controller was recorded twice";

    const QByteArray bytes = rig.read(QStringLiteral("fits.bin"));
    const QString sha256 =
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    std::optional<std::size_t> oneFlash;
    for (const Plugged& each : plugged) {
        const QString path = QString::fromStdString(each.device->info().path);
        const QJsonObject& line = byDevice[path];
        const KindOutcome want = expected(each.kind);
        const std::string about = path.toStdString() + " " + want.outcome;
        EXPECT_EQ(line[QStringLiteral("outcome")].toString(), QLatin1String(want.outcome)) << about;
        EXPECT_EQ(line[QStringLiteral("status")].toInt(), want.status) << about;
        EXPECT_EQ(line[QStringLiteral("port")].toString(),
                  QString::fromStdString(each.device->info().port))
            << about;
        EXPECT_EQ(line[QStringLiteral("file_sha256")].toString(), sha256) << about;
        EXPECT_TRUE(
            QDateTime::fromString(line[QStringLiteral("time")].toString(), Qt::ISODateWithMs)
                .isValid())
            << about;
        EXPECT_GE(line[QStringLiteral("duration_s")].toDouble(-1), 0.0) << about;
        EXPECT_EQ(flashedRange(*each.device, FileSize) == bytes, want.written) << about;
        if (each.kind == Kind::Fits) {
            EXPECT_EQ(line[QStringLiteral("before")][QStringLiteral("version")].toString(),
                      QStringLiteral("2105"));
            EXPECT_EQ(line[QStringLiteral("after")][QStringLiteral("version")].toString(),
                      QStringLiteral("2107"));
            // Flashed once: every good controller heard as much as the first.
            if (!oneFlash)
                oneFlash = each.device->reportsReceived();
            EXPECT_EQ(each.device->reportsReceived(), *oneFlash) << about;
        }
        if (each.kind == Kind::UpToDate || each.kind == Kind::HalfWritten) {
            EXPECT_TRUE(line[QStringLiteral("verified")].toBool()) << about;
        }
        if (each.kind == Kind::HalfWritten) {
            EXPECT_EQ(line[QStringLiteral("first_difference")].toString(), QStringLiteral("0x1820"))
                << about;
        }
        if (each.kind == Kind::UpToDate) {
            // Read and compared, never written.
            EXPECT_TRUE(commandsSent(*each.device, 2).empty()) << about;
            EXPECT_EQ(line[QStringLiteral("after")], line[QStringLiteral("before")]) << about;
        }
        if (each.kind == Kind::OtherProduct || each.kind == Kind::Newer) {
            // Only the identity read.
            EXPECT_EQ(each.device->reportsReceived(), 1u) << about;
            EXPECT_EQ(line[QStringLiteral("after")], line[QStringLiteral("before")]) << about;
        }
    }
}

// A controller pulled out mid-flash frees its port: the next one plugged in
// there is a job of its own. The record is appended to, never rewritten.
TEST(CliStationTest, APortFreedByAnUnplugTakesTheNextControllerAndTheRecordGrows)
{
    CliRig rig;
    rig.watchSignals = true;
    const QString file = rig.firmware(QStringLiteral("fits.bin"), FileSize, FileVersion);
    // A line with a key no station writes, so it can be told from new records and shows whether
    // the file was truncated.
    const QByteArray earlier = R"({"earlier":"station"})"
                               "\n";
    const QString log = rig.write(QStringLiteral("station.jsonl"), earlier);
    std::shared_ptr<sim::SimulatedDevice> first = plugKind(rig, Kind::UnpluggedMidWrite);
    const std::string port = first->info().port;
    std::shared_ptr<sim::SimulatedDevice> second;
    Script script(
        [&] {
            // The port is free once the first controller has dropped off the bus. The check on
            // `second` makes this happen once, though the step runs each millisecond.
            if (!second && !first->isPlugged())
                second = plugKind(rig, Kind::Fits, port);
            // The failed first flash does not print this text, so one occurrence means that the
            // second controller is done.
            return second && rig.out.count(QStringLiteral("写入完成")) == 1;
        },
        [&] { return QStringLiteral("the second controller's flash"); });

    EXPECT_EQ(rig.run({QStringLiteral("station"), file, QStringLiteral("--log"), log,
                       QStringLiteral("--dump-dir"), rig.folder()}),
              8)
        << rig.out.toStdString();
    ASSERT_TRUE(second);
    EXPECT_EQ(flashedRange(*second, FileSize), rig.read(QStringLiteral("fits.bin")));
    const QString name = QString::fromStdString(port);
    // The reason names the report that met the unplug first, which is a
    // matter of timing.
    const QString lost = QStringLiteral("%1  %2: 设备已断开，刷机未完成 (")
                             .arg(name, QString::fromStdString(first->info().path));
    const qsizetype at = rig.out.indexOf(lost);
    ASSERT_GE(at, 0) << rig.out.toStdString();
    EXPECT_THAT(rig.out.mid(at, rig.out.indexOf(QLatin1Char('\n'), at) - at).toStdString(),
                ::testing::EndsWith(")  [disconnected, status 8]"));
    EXPECT_THAT(rig.out.toStdString(),
                HasSubstr("flashed 1  failed 1  refused 0  up to date 0\nexit status 8 "
                          "(disconnected)\n"));

    QFile logFile(log);
    ASSERT_TRUE(logFile.open(QIODevice::ReadOnly));
    const QByteArray text = logFile.readAll();
    EXPECT_TRUE(text.startsWith(earlier));
    // Skips the old line by its exact length, so that the parser sees what this run added and
    // nothing else.
    const std::vector<QJsonObject> lines = jsonLines(text.mid(earlier.size()));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0][QStringLiteral("port")].toString(), name);
    EXPECT_EQ(lines[0][QStringLiteral("outcome")].toString(), QStringLiteral("disconnected"));
    // A missing key reads as undefined, which is not equal to null. The key must therefore be
    // there, with null to say that the controller was gone before it could be identified again.
    EXPECT_EQ(lines[0][QStringLiteral("after")], QJsonValue(QJsonValue::Null));
    EXPECT_EQ(lines[1][QStringLiteral("port")].toString(), name);
    EXPECT_EQ(lines[1][QStringLiteral("outcome")].toString(), QStringLiteral("succeeded"));
}

// The record's line, key by key, as a log shipper reads it.
TEST(CliStationTest, ARecordLineNamesEverythingAboutOneController)
{
    CliRig rig;
    rig.watchSignals = true;
    const QString file = rig.firmware(QStringLiteral("fits.bin"), FileSize, FileVersion);
    const QString log = rig.path(QStringLiteral("station.jsonl"));
    auto device = plugKind(rig, Kind::Fits);
    Script script([&] { return finishedEvents(rig.out) == 1; },
                  [] { return QStringLiteral("the controller's result"); });
    EXPECT_EQ(rig.run({QStringLiteral("--json"), QStringLiteral("station"), file,
                       QStringLiteral("--log"), log, QStringLiteral("--dump-dir"), rig.folder()}),
              0);

    QFile logFile(log);
    ASSERT_TRUE(logFile.open(QIODevice::ReadOnly));
    const QByteArray text = logFile.readAll();
    ASSERT_TRUE(text.endsWith('\n'));
    ASSERT_EQ(text.count('\n'), 3) << "the station's start, the controller, its stop";
    QJsonObject line = jsonLines(text).at(0);
    EXPECT_EQ(line.keys(),
              (QStringList{"after", "before", "device", "duration_s", "file", "file_sha256",
                           "message", "outcome", "port", "serial", "status", "time", "verified"}));
    EXPECT_EQ(line[QStringLiteral("serial")], QJsonValue(QJsonValue::Null)) << "it has none";
    EXPECT_TRUE(line[QStringLiteral("time")].toString().endsWith(QLatin1Char('Z')));
    EXPECT_EQ(line[QStringLiteral("file")].toString(), file);
    EXPECT_EQ(line[QStringLiteral("before")].toObject(),
              (QJsonObject{{"vendor", "054C"},
                           {"product", "5210"},
                           {"version", "2105"},
                           {"hardware_revision", "20"}}));
    EXPECT_EQ(line[QStringLiteral("after")].toObject(), (QJsonObject{{"vendor", "054C"},
                                                                     {"product", "5210"},
                                                                     {"version", "2107"},
                                                                     {"hardware_revision", "20"}}));
    EXPECT_EQ(line[QStringLiteral("message")].toString(), QStringLiteral("写入完成"));
    EXPECT_EQ(line[QStringLiteral("port")].toString(), QStringLiteral("sim-1"));
    EXPECT_EQ(line[QStringLiteral("device")].toString(), QStringLiteral("sim/hidraw0"));
    // The dump of the port, where the flash put it.
    EXPECT_EQ(rig.read(QStringLiteral("test-sim-1.bin")).mid(256),
              rig.read(QStringLiteral("fits.bin")));
}

// On a terminal: the tally on top, then one line per port, redrawn in place,
// that shows the progress of its controller and then its result.
TEST(CliStationTest, ATerminalShowsTheTallyAndOneLinePerPort)
{
    CliRig rig;
    rig.terminal = true;
    rig.watchSignals = true;
    const QString file = rig.firmware(QStringLiteral("fits.bin"), FileSize, FileVersion);
    plugKind(rig, Kind::UnpluggedMidWrite);
    plugKind(rig, Kind::Fits);
    Script script(
        [&] {
            return rig.out.contains(QStringLiteral("flashed 1  failed 1  refused 0  up to date 0"));
        },
        [] { return QStringLiteral("both results in the tally"); });
    EXPECT_EQ(
        rig.run({QStringLiteral("station"), file, QStringLiteral("--dump-dir"), rig.folder()}), 8);

    // Until the summary, the screen holds the waiting line and the file's
    // identity, the tally and one line per port, however often they are
    // redrawn.
    TerminalScreen screen;
    bool sawProgress = false;
    for (const QString& write : rig.writes) {
        if (write.contains(QStringLiteral("exit status")))
            break;
        screen.feed(write);
        const QStringList rows = screen.rows();
        EXPECT_LE(rows.size(), 7) << rows.join(QLatin1Char('\n')).toStdString();
        sawProgress = sawProgress || std::any_of(rows.begin(), rows.end(), [](const QString& row) {
                          return row.startsWith(QStringLiteral("sim-2  sim/hidraw1  写入 ")) ||
                                 row.startsWith(QStringLiteral("sim-2  sim/hidraw1  校验 "));
                      });
    }
    EXPECT_TRUE(sawProgress);

    screen = TerminalScreen();
    screen.feed(rig.writes.join(QString()));
    // Each port with its time, the disconnected one's reason cut where the
    // 80 columns end but never its outcome; the tally with the stopped ones
    // and the rate, over the first minute while it is shorter.
    const QString sha256 = QString::fromLatin1(
        QCryptographicHash::hash(rig.read(QStringLiteral("fits.bin")), QCryptographicHash::Sha256)
            .toHex());
    EXPECT_THAT(screen.lines(),
                ElementsAre(StartsWith("Waiting for controllers to flash with "),
                            "  vendor 054C  product 5210  hardware 20  version 2107",
                            "  SHA-256 " + sha256.toStdString(),
                            "flashed 1  failed 1  refused 0  up to date 0  stopped 0  120/h",
                            MatchesRegex("sim-1  sim/hidraw0  设备已断开，刷机未完成 \\(.*…  "
                                         "0:0[0-9]  \\[disconnected, status 8\\]"),
                            MatchesRegex("sim-2  sim/hidraw1  写入完成  \\(version 2107\\)  "
                                         "0:0[0-9]  \\[succeeded, status 0\\]"),
                            "flashed 1  failed 1  refused 0  up to date 0",
                            "exit status 8 (disconnected)"))
        << rig.writes.join(QString()).toStdString();
    // What is drawn again and again fits the terminal, the file's name aside.
    for (const QString& row : screen.rows().mid(1))
        EXPECT_LE(cli::textColumns(row), 79) << row.toStdString();
}

// A file that every controller would refuse ends the station before it
// waits for any, with the file's fault, and touches nothing.
TEST(CliStationTest, ARefusedFileNeverStartsAStation)
{
    struct Case
    {
        const char* name;
        // Builds the file inside the rig it is given, because each case has a folder of its own,
        // and returns the path to pass to the station.
        std::function<QString(CliRig&)> file;
        int status;
        const char* message;
        QStringList extra = {};
    };
    const Case cases[] = {
        // Without --force it has no identity block, which comes first.
        {"empty_forced",
         [](CliRig& rig) { return rig.write(QStringLiteral("empty.bin"), {}); },
         5,
         "升级文件为空 (the station does not start)",
         {QStringLiteral("--force")}},
        {"too_large", [](CliRig& rig) { return rig.firmware(QStringLiteral("large.bin"), 65281); },
         5, "加载的文件过大 (the station does not start)"},
        {"no_identity_block",
         [](CliRig& rig) { return rig.write(QStringLiteral("short.bin"), QByteArray(100, 'x')); },
         5,
         "升级文件和手柄不匹配 (the file has no identity block, so it fits no controller; "
         "--force writes it) (the station does not start)"},
        {"missing", [](CliRig& rig) { return rig.path(QStringLiteral("missing.bin")); }, 2,
         "missing.bin"},
    };
    for (const Case& c : cases) {
        CliRig rig;
        auto device = rig.plug();
        const QString log = rig.path(QStringLiteral("station.jsonl"));
        // No Script runs here to end the station: it has to come back by itself, although a
        // controller is plugged in and ready.
        EXPECT_EQ(rig.run(QStringList{QStringLiteral("station"), c.file(rig),
                                      QStringLiteral("--log"), log} +
                          c.extra),
                  c.status)
            << c.name;
        EXPECT_THAT(rig.err.toStdString(), HasSubstr(c.message)) << c.name;
        EXPECT_EQ(rig.out, QString()) << c.name;
        EXPECT_EQ(device->reportsReceived(), 0u) << c.name;
        // The file is judged before the record is opened, so a refusal leaves no empty log behind.
        EXPECT_FALSE(QFile::exists(log)) << c.name;
    }
}

// Up to date is what a station is for: it costs the exit status nothing,
// unlike a controller with newer firmware, which the file would take back.
TEST(CliStationTest, UpToDateCountsAsDoneAndNewerFirmwareAsRefused)
{
    struct Case
    {
        const char* name;
        std::vector<Kind> kinds;
        QStringList extra;
        int status;
        const char* tally;
    };
    const Case cases[] = {
        {"flashed_and_up_to_date",
         {Kind::Fits, Kind::UpToDate},
         {},
         0,
         "flashed 1  failed 0  refused 0  up to date 1\nexit status 0 (succeeded)\n"},
        {"half_written",
         {Kind::HalfWritten, Kind::UpToDate},
         {},
         0,
         "flashed 0  failed 0  refused 0  up to date 1  repaired 1\nexit status 0 (succeeded)\n"},
        {"reinstalled",
         {Kind::UpToDate},
         {QStringLiteral("--reinstall")},
         0,
         "flashed 1  failed 0  refused 0  up to date 0\nexit status 0 (succeeded)\n"},
        {"newer",
         {Kind::Newer},
         {},
         5,
         "flashed 0  failed 0  refused 1  up to date 0\nexit status 5 (file-refused)\n"},
        {"older_allowed",
         {Kind::Newer},
         {QStringLiteral("--allow-older")},
         0,
         "flashed 1  failed 0  refused 0  up to date 0\nexit status 0 (succeeded)\n"},
    };
    for (const Case& c : cases) {
        CliRig rig;
        rig.watchSignals = true;
        const QString file = rig.firmware(QStringLiteral("fits.bin"), FileSize, FileVersion);
        for (const Kind kind : c.kinds)
            plugKind(rig, kind);
        const int results = static_cast<int>(c.kinds.size());
        Script script([&] { return rig.out.count(QStringLiteral(", status ")) == results; },
                      [&] { return QStringLiteral("%1 results").arg(results); });
        EXPECT_EQ(rig.run(QStringList{QStringLiteral("station"), file, QStringLiteral("--dump-dir"),
                                      rig.folder()} +
                          c.extra),
                  c.status)
            << c.name;
        EXPECT_THAT(rig.out.toStdString(), HasSubstr(c.tally)) << c.name;
    }
}

// A record that cannot be kept is found out before any controller is
// flashed without one.
TEST(CliStationTest, ARecordThatCannotBeOpenedNeverStartsAStation)
{
    CliRig rig;
    auto device = rig.plug();
    const QString file = rig.firmware(QStringLiteral("fits.bin"), FileSize, FileVersion);
    // A directory in the record's place cannot be opened for writing by any user, root included,
    // which a read-only file would not guarantee.
    ASSERT_TRUE(QDir(rig.folder()).mkdir(QStringLiteral("station.jsonl")));
    const QString log = rig.path(QStringLiteral("station.jsonl"));
    EXPECT_EQ(rig.run({QStringLiteral("--json"), QStringLiteral("station"), file,
                       QStringLiteral("--log"), log}),
              4);
    EXPECT_THAT(
        rig.err.toStdString(),
        HasSubstr(
            QStringLiteral("Cannot write the record %1: Is a directory.").arg(log).toStdString()));
    const std::vector<QJsonObject> events = rig.jsonEvents();
    // The failure is the one event: no controller's result and no summary follow it.
    ASSERT_EQ(events.size(), 1u) << rig.out.toStdString();
    EXPECT_EQ(events[0][QStringLiteral("outcome")].toString(), QStringLiteral("file-not-written"));
    EXPECT_EQ(device->reportsReceived(), 0u);
}

// A port's dump is named only when its controller comes: one that would be
// the firmware file, or cannot be made, fails that controller before it is
// sent anything, not after it has been written.
TEST(CliStationTest, APortWhoseDumpCannotBeWrittenLeavesItsControllerUntouched)
{
    struct Case
    {
        const char* name;
        const char* firmware;
        bool folderInTheDumpsPlace;
        const char* reason;
    };
    const Case cases[] = {
        {"firmware_named_as_the_ports_dump", "test-sim-1.bin", false,
         "it is the firmware file being flashed (choose another folder with --dump-dir)."},
        {"folder_in_the_dumps_place", "fits.bin", true, "Is a directory."},
    };
    for (const Case& row : cases) {
        CliRig rig;
        rig.watchSignals = true;
        const QString file = rig.firmware(QString::fromUtf8(row.firmware), FileSize, FileVersion);
        const QByteArray image = rig.read(QString::fromUtf8(row.firmware));
        if (row.folderInTheDumpsPlace) {
            ASSERT_TRUE(QDir(rig.folder()).mkdir(QStringLiteral("test-sim-1.bin")));
        }
        auto device = plugKind(rig, Kind::Fits);
        Script script([&] { return finishedEvents(rig.out) == 1; },
                      [] { return QStringLiteral("the controller's result"); });
        EXPECT_EQ(rig.run({QStringLiteral("--json"), QStringLiteral("station"), file,
                           QStringLiteral("--dump-dir"), rig.folder()}),
                  4)
            << row.name << ": " << rig.out.toStdString();
        const QString message = QStringLiteral("Cannot create file %1/test-sim-1.bin: %2")
                                    .arg(rig.folder(), QString::fromUtf8(row.reason));
        bool told = false;
        for (const QJsonObject& event : rig.jsonEvents()) {
            if (event[QStringLiteral("event")].toString() != QStringLiteral("finished"))
                continue;
            told = true;
            EXPECT_EQ(event[QStringLiteral("outcome")].toString(),
                      QStringLiteral("file-not-written"))
                << row.name;
            EXPECT_EQ(event[QStringLiteral("message")].toString().toStdString(),
                      message.toStdString())
                << row.name;
        }
        EXPECT_TRUE(told) << row.name << ": " << rig.out.toStdString();
        EXPECT_EQ(device->reportsReceived(), 0u) << row.name;
        EXPECT_EQ(rig.read(QString::fromUtf8(row.firmware)), image) << row.name;
    }
}

// A record that is no file that grows (a FIFO would wait for a reader for
// ever, a device swallows every line) is refused at once, before any
// controller is looked at. A real process: a hang there ends with the test's
// patience, not the test's process.
TEST(CliStationTest, ARecordThatIsNoRegularFileIsRefusedAtOnce)
{
    struct Case
    {
        const char* name;
        std::function<void(const QString& log)> arrange;
    };
    const auto fifo = [](const QString& path) {
        ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    };
    const Case cases[] = {
        {"fifo", fifo},
        {"symlink_to_a_fifo",
         [&](const QString& log) {
             fifo(log + QStringLiteral(".fifo"));
             ASSERT_TRUE(QFile::link(log + QStringLiteral(".fifo"), log));
         }},
        {"symlink_to_a_device",
         [](const QString& log) { ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), log)); }},
    };
    for (const Case& row : cases) {
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString log = folder.filePath(QStringLiteral("station.jsonl"));
        row.arrange(log);
        ProgramChild child(QStringLiteral(QXT_CLI_PROGRAM),
                           {QStringLiteral("--simulate"), QStringLiteral("1"),
                            QStringLiteral("station"), QStringLiteral(QXT_DEMO_FIRMWARE_FILE),
                            QStringLiteral("--log"), log},
                           {.folder = folder.path()});
        ASSERT_TRUE(child.finish()) << row.name << " did not end: " << child.story();
        EXPECT_EQ(child.exitCode(), 4) << row.name << ": " << child.story();
        EXPECT_THAT(child.error().toStdString(),
                    HasSubstr(QStringLiteral("Cannot write the record %1: Not a regular file.")
                                  .arg(log)
                                  .toStdString()))
            << row.name;
        EXPECT_EQ(child.output(), QString()) << row.name;
    }
}

// A line that does not go whole leaves no part of itself behind, and says
// why in the system's words; a file that ends inside a line (a station killed
// mid-write) gets the next line on a line of its own. Either way every line
// that is written can be read.
TEST(CliStationTest, ARecordLineNeverStartsInsideAnother)
{
    struct Case
    {
        const char* name;
        QByteArray before;           // what the record holds at the start
        std::optional<rlim_t> limit; // the file size limit of the first append
        const char* reason;          // of the first append; null: it succeeds
        QByteArray after;            // before the second line, which succeeds
    };
    const QByteArray earlier = "{\"outcome\":\"succeeded\",\"port\":\"sim-1\"}\n";
    const QByteArray torn = "{\"outcome\":\"succ";
    const QJsonObject line{{QStringLiteral("port"), QStringLiteral("sim-2")},
                           {QStringLiteral("outcome"), QStringLiteral("no-response")}};
    const QByteArray lineText = cli::jsonLine(line).toUtf8();
    const Case cases[] = {
        {"cut_by_a_size_limit", earlier, rlim_t(earlier.size() + 10), "File too large", earlier},
        {"left_inside_a_line", earlier + torn, std::nullopt, nullptr,
         earlier + torn + "\n" + lineText},
    };
    for (const Case& row : cases) {
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString path = folder.filePath(QStringLiteral("station.jsonl"));
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            ASSERT_EQ(file.write(row.before), row.before.size());
        }
        const auto append = [&] {
            QString reason;
            std::unique_ptr<StationLog> log = StationLog::open(path, &reason);
            if (!log)
                return QStringLiteral("cannot open: ") + reason;
            return log->append(line, &reason) ? QStringLiteral("appended") : reason;
        };
        const QString first =
            row.limit
                ? QString::fromUtf8(
                      runWithFileSizeLimit(*row.limit, [&] { return append().toUtf8(); }).output)
                : append();
        EXPECT_EQ(first.toStdString(), row.reason ? row.reason : "appended") << row.name;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll().toStdString(), row.after.toStdString()) << row.name;
        file.close();
        // The next line, as the next station writes it.
        EXPECT_EQ(append().toStdString(), "appended") << row.name;
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        EXPECT_TRUE(text.endsWith(lineText)) << row.name;
        EXPECT_TRUE(text.startsWith(earlier)) << row.name;
        EXPECT_EQ(QJsonDocument::fromJson(text.split('\n').at(text.count('\n') - 1)).object(), line)
            << row.name;
    }
}

// SIGTERM lets the flash under way finish and starts no other; a controller
// plugged in after it is left alone.
TEST(CliStationTest, SigtermDuringAFlashFinishesItAndStartsNoOther)
{
    CliRig rig;
    rig.watchSignals = true;
    const QString file = rig.firmware(QStringLiteral("fits.bin"), FileSize, FileVersion);
    auto device = plugKind(rig, Kind::Fits);
    std::shared_ptr<sim::SimulatedDevice> late;
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        // The identity read and the write command: the write is under way.
        if (device->reportsReceived() >= 3) {
            poll.stop();
            ::kill(::getpid(), SIGTERM);
            // Plugged in on a later turn of the event loop, once the signal has been sent. With
            // `poll` as its context, the call is dropped if the test ends first.
            QTimer::singleShot(0, &poll, [&] { late = plugKind(rig, Kind::Fits); });
        }
    });
    poll.start();
    EXPECT_EQ(
        rig.run({QStringLiteral("station"), file, QStringLiteral("--dump-dir"), rig.folder()}), 0)
        << rig.out.toStdString() << rig.err.toStdString();
    EXPECT_EQ(flashedRange(*device, FileSize), rig.read(QStringLiteral("fits.bin")));
    EXPECT_THAT(rig.err.toStdString(),
                HasSubstr("SIGTERM: the flashes under way finish, then the program exits; no new "
                          "flash starts."));
    EXPECT_THAT(rig.out.toStdString(),
                HasSubstr("sim-1  sim/hidraw0: 写入完成  (version 2107)  [succeeded, status 0]"));
    EXPECT_THAT(rig.out.toStdString(), HasSubstr("flashed 1  failed 0  refused 0  up to date 0\n"));
    // The flash may finish and end the station before the late controller is plugged in, and then
    // there is nothing to check.
    if (late) {
        EXPECT_EQ(late->reportsReceived(), 0u);
    }
}

// With nothing under way, Ctrl+C and SIGTERM end the station at once, and a
// station that saw nothing went wrong in nothing.
TEST(CliStationTest, WithNoFlashUnderWayOneSignalEndsTheStation)
{
    for (const int signal : {SIGINT, SIGTERM}) {
        CliRig rig;
        rig.watchSignals = true;
        const QString file = rig.firmware(QStringLiteral("fits.bin"), FileSize, FileVersion);
        // The waiting line shows that the station is up and, with nothing plugged in, idle. A
        // signal sent earlier would test the start instead.
        Script script([&] { return rig.out.contains(QStringLiteral("Waiting")); },
                      [] { return QStringLiteral("the station to wait"); }, signal);
        EXPECT_EQ(rig.run({QStringLiteral("station"), file}), 0) << signal;
        EXPECT_THAT(rig.out.toStdString(),
                    HasSubstr("flashed 0  failed 0  refused 0  up to date 0\nexit status 0 "
                              "(succeeded)\n"))
            << signal;
        // The notice about flashes under way would be untrue here, so nothing may be printed.
        EXPECT_EQ(rig.err, QString()) << signal;
    }
}

// Ctrl+C during a flash only warns; the second stops it.
TEST(CliStationTest, CtrlCDuringAFlashWarnsFirstAndStopsSecond)
{
    CliRig rig;
    rig.watchSignals = true;
    const QString file = rig.firmware(QStringLiteral("fits.bin"), FileSize, FileVersion);
    auto device = plugKind(rig, Kind::Fits);
    // A slow read-back: seconds, in which both keys are pressed.
    device->setReplyTiming({std::chrono::milliseconds(20), std::chrono::milliseconds(20)});
    // Counts the steps: 0 waits for the read-back to show, 1 waits for the warning, 2 is done and
    // stops the timer.
    int pressed = 0;
    QDeadlineTimer deadline(kPatience);
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (deadline.hasExpired()) {
            ADD_FAILURE() << "waited for the flash to be under way, then for the warning";
            pressed = 2;
            ::kill(::getpid(), SIGINT);
        } else if (pressed == 0 && rig.out.contains(QStringLiteral("校验"))) {
            // Set before the signal goes out, so that the next tick looks for the warning and does
            // not press again.
            pressed = 1;
            ::kill(::getpid(), SIGINT);
        } else if (pressed == 1 && rig.err.contains(QStringLiteral("Press Ctrl+C again"))) {
            // Sent after the warning has been printed, which proves that the first press was
            // handled; sent together, the two could merge into one.
            pressed = 2;
            ::kill(::getpid(), SIGINT);
        }
        if (pressed == 2)
            poll.stop();
    });
    poll.start();
    EXPECT_EQ(
        rig.run({QStringLiteral("station"), file, QStringLiteral("--dump-dir"), rig.folder()}),
        130);
    EXPECT_THAT(rig.out.toStdString(),
                HasSubstr("sim-1  sim/hidraw0: 已停止 (stopped by Ctrl+C)  [stopped, status 130]"));
    // A stopped flash is neither failed nor refused. It has its own count, which the text tally
    // shows here and leaves out in the runs where nothing was stopped.
    EXPECT_THAT(rig.out.toStdString(),
                HasSubstr("flashed 0  failed 0  refused 0  up to date 0  stopped 1\n"));
}

// A station limited to some ports takes controllers there and leaves every
// other one alone: a hub's '*' takes the ports behind that hub and no hub
// whose name only starts alike, a plain port only itself. Each unit's serial
// number goes with it into the lines and the record.
TEST(CliStationTest, OnlyTheChosenPortsAreFlashedAndTheOthersIgnoredOnce)
{
    CliRig rig;
    rig.watchSignals = true;
    const QString file = rig.firmware(QStringLiteral("fits.bin"), FileSize, FileVersion);
    const QString log = rig.path(QStringLiteral("station.jsonl"));
    struct Case
    {
        const char* port;
        const char* serial;
        bool taken;
    };
    const Case cases[] = {
        {"1-2.1", "A1B2C3", true}, {"1-2.3.4", "", true},  {"1-3", "Z9", true},
        {"1-20.1", "", false},     {"1-3.1", "Q7", false},
    };
    std::vector<std::shared_ptr<sim::SimulatedDevice>> devices;
    auto plugAt = [&rig](const char* port, const char* serial) {
        HidDeviceInfo info;
        info.vendorId = RigVendor;
        info.productId = RigProduct;
        info.usagePage = 0xFF00;
        info.port = port;
        info.serial = QString::fromUtf8(serial);
        auto device = rig.bus.plug(info);
        device->setIdentity({RigVendor, RigProduct, RigVersion});
        return device;
    };
    for (const Case& row : cases)
        devices.push_back(plugAt(row.port, row.serial));
    // One more later, so that the bus is looked at again with the ignored
    // ones still there.
    std::shared_ptr<sim::SimulatedDevice> late;
    Script script(
        [&] {
            if (!late && finishedEvents(rig.out) == 3)
                late = plugAt("1-2.2", "L4");
            return finishedEvents(rig.out) == 4;
        },
        [] { return QStringLiteral("the four chosen ports' results"); });
    EXPECT_EQ(rig.run({QStringLiteral("--json"), QStringLiteral("station"), file,
                       QStringLiteral("--port"), QStringLiteral("1-2.*"), QStringLiteral("--port"),
                       QStringLiteral("1-3"), QStringLiteral("--log"), log,
                       QStringLiteral("--dump-dir"), rig.folder()}),
              0)
        << rig.out.toStdString();

    std::map<QString, int> ignoredTimes;
    std::map<QString, QJsonValue> finishedSerials;
    for (const QJsonObject& event : rig.jsonEvents()) {
        const QString kind = event[QStringLiteral("event")].toString();
        if (kind == u"ignored")
            ++ignoredTimes[event[QStringLiteral("port")].toString()];
        if (kind == u"finished")
            finishedSerials[event[QStringLiteral("port")].toString()] =
                event[QStringLiteral("serial")];
    }
    EXPECT_EQ(ignoredTimes, (std::map<QString, int>{{"1-20.1", 1}, {"1-3.1", 1}}));
    EXPECT_EQ(finishedSerials, (std::map<QString, QJsonValue>{{"1-2.1", QJsonValue("A1B2C3")},
                                                              {"1-2.2", QJsonValue("L4")},
                                                              {"1-2.3.4", QJsonValue()},
                                                              {"1-3", QJsonValue("Z9")}}));
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        if (cases[index].taken)
            EXPECT_EQ(flashedRange(*devices[index], FileSize), rig.read(QStringLiteral("fits.bin")))
                << cases[index].port;
        else
            EXPECT_EQ(devices[index]->reportsReceived(), 0u) << cases[index].port;
    }
    QFile logFile(log);
    ASSERT_TRUE(logFile.open(QIODevice::ReadOnly));
    std::map<QString, QJsonValue> recordedSerials;
    for (const QJsonObject& line : jsonLines(logFile.readAll()))
        recordedSerials[line[QStringLiteral("port")].toString()] = line[QStringLiteral("serial")];
    EXPECT_EQ(recordedSerials, finishedSerials);
    // Dumps by port, the hub's path and all.
    EXPECT_TRUE(QFileInfo::exists(rig.path(QStringLiteral("test-1-2.3.4.bin"))));
}

// The record shows when the station ran, with what file and tally, in lines
// of their own kind, which the shift's report does not count as controllers
// nor as unreadable.
TEST(CliStationTest, TheRecordFramesTheRunAndTheReportCountsOnlyControllers)
{
    CliRig rig;
    rig.watchSignals = true;
    const QString file = rig.firmware(QStringLiteral("fits.bin"), FileSize, FileVersion);
    const QString log = rig.path(QStringLiteral("station.jsonl"));
    plugKind(rig, Kind::Fits);
    plugKind(rig, Kind::UpToDate);
    Script script([&] { return finishedEvents(rig.out) == 2; },
                  [] { return QStringLiteral("both results"); });
    ASSERT_EQ(rig.run({QStringLiteral("--json"), QStringLiteral("station"), file,
                       QStringLiteral("--port"), QStringLiteral("sim-*"), QStringLiteral("--log"),
                       log, QStringLiteral("--dump-dir"), rig.folder()}),
              0)
        << rig.out.toStdString();

    QFile logFile(log);
    ASSERT_TRUE(logFile.open(QIODevice::ReadOnly));
    const std::vector<QJsonObject> lines = jsonLines(logFile.readAll(), true);
    ASSERT_EQ(lines.size(), 4u);
    const QString sha256 = QString::fromLatin1(
        QCryptographicHash::hash(rig.read(QStringLiteral("fits.bin")), QCryptographicHash::Sha256)
            .toHex());
    QJsonObject start = lines.front();
    EXPECT_TRUE(start.take(QStringLiteral("time")).toString().endsWith(QLatin1Char('Z')));
    EXPECT_EQ(start, (QJsonObject{{"event", "station-start"},
                                  {"file", file},
                                  {"file_sha256", sha256},
                                  {"version", "2107"},
                                  {"ports", QJsonArray{"sim-*"}}}));
    QJsonObject stop = lines.back();
    EXPECT_TRUE(stop.take(QStringLiteral("time")).toString().endsWith(QLatin1Char('Z')));
    EXPECT_EQ(stop, (QJsonObject{{"event", "station-stop"},
                                 {"outcome", "succeeded"},
                                 {"status", 0},
                                 {"flashed", 1},
                                 {"failed", 0},
                                 {"refused", 0},
                                 {"up_to_date", 1},
                                 {"repaired", 0},
                                 {"stopped", 0}}));

    ASSERT_EQ(rig.run({QStringLiteral("--json"), QStringLiteral("report"), log}), 0)
        << rig.err.toStdString();
    const std::vector<QJsonObject> report = rig.jsonEvents();
    const auto total = std::find_if(report.begin(), report.end(), [](const QJsonObject& row) {
        return row.contains(QStringLiteral("total"));
    });
    ASSERT_NE(total, report.end()) << rig.out.toStdString();
    EXPECT_EQ((*total)[QStringLiteral("controllers")].toInt(), 2);
    EXPECT_EQ((*total)[QStringLiteral("flashed")].toInt(), 1);
    EXPECT_EQ((*total)[QStringLiteral("up_to_date")].toInt(), 1);
    EXPECT_FALSE(rig.out.contains(QStringLiteral("unreadable"))) << rig.out.toStdString();
}

// Where nothing redraws, each line says when it happened; each done port
// rings the bell with --bell, and only then.
TEST(CliStationTest, PlainLinesCarryTheTimeAndABellTellsEachDonePort)
{
    for (const bool bell : {false, true}) {
        CliRig rig;
        rig.watchSignals = true;
        const QString file = rig.firmware(QStringLiteral("fits.bin"), FileSize, FileVersion);
        plugKind(rig, Kind::Fits);
        plugKind(rig, Kind::Newer);
        Script script([&] { return rig.out.count(QStringLiteral("status ")) == 2; },
                      [] { return QStringLiteral("both results"); });
        QStringList arguments{QStringLiteral("station"), file, QStringLiteral("--dump-dir"),
                              rig.folder()};
        if (bell)
            arguments.append(QStringLiteral("--bell"));
        EXPECT_EQ(rig.run(arguments), 5) << rig.out.toStdString();
        EXPECT_EQ(rig.out.count(QLatin1Char('\a')), bell ? 2 : 0) << bell;
        const QStringList lines =
            rig.out.remove(QLatin1Char('\a')).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        int timed = 0;
        for (const QString& line : lines) {
            if (!line.contains(QStringLiteral("sim/hidraw")))
                continue;
            ++timed;
            EXPECT_THAT(line.toStdString(),
                        MatchesRegex("20[0-9][0-9]-[01][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:"
                                     "[0-5][0-9]  sim-[12]  sim/hidraw[01]: .*"));
        }
        EXPECT_GE(timed, 4) << rig.out.toStdString(); // each plugged in and done
    }
}

// On a terminal a done port's line takes a colour, its cue to unplug, unless
// NO_COLOR says otherwise; busy ones stay plain.
TEST(CliStationTest, ADonePortIsColouredUnlessNoColorIsSet)
{
    for (const bool noColor : {false, true}) {
        const QByteArray before = qgetenv("NO_COLOR");
        const bool wasSet = qEnvironmentVariableIsSet("NO_COLOR");
        if (noColor)
            qputenv("NO_COLOR", "1");
        else
            qunsetenv("NO_COLOR");
        CliRig rig;
        rig.terminal = true;
        rig.watchSignals = true;
        const QString file = rig.firmware(QStringLiteral("fits.bin"), FileSize, FileVersion);
        plugKind(rig, Kind::Fits);
        plugKind(rig, Kind::Newer);
        Script script(
            [&] { return rig.out.contains(QStringLiteral("flashed 1  failed 0  refused 1")); },
            [] { return QStringLiteral("both results in the tally"); });
        rig.run({QStringLiteral("station"), file, QStringLiteral("--dump-dir"), rig.folder()});
        if (wasSet)
            qputenv("NO_COLOR", before);
        else
            qunsetenv("NO_COLOR");

        const QString all = rig.writes.join(QString());
        TerminalScreen screen;
        screen.feed(all);
        EXPECT_EQ(all.contains(QStringLiteral("\x1b[32msim-1  sim/hidraw0  写入完成")), !noColor);
        EXPECT_EQ(all.contains(QStringLiteral("\x1b[31msim-2  sim/hidraw1  ")), !noColor);
        EXPECT_EQ(screen.colourChanges() > 0, !noColor) << noColor;
        EXPECT_FALSE(all.contains(QStringLiteral("\x1b[32msim-1  sim/hidraw0  写入 ")))
            << "a busy port is not yet free";
    }
}

} // namespace
} // namespace qxt::test
