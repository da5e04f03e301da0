// A full flash of a 65,280-byte image through the real main window, against
// the simulated controller replying every millisecond, with the real pacing.
// Prints the write and read-back times against their floors, the CPU share,
// how often the window's threads wake per data report (every thread of the
// process but the writer's: the UI thread, the readers and Qt's pool, which
// its painting uses), the longest stall of the UI thread and the peak memory,
// each beside its target.
//
// The flash runs three times. The first time a 1 ms heartbeat timer on the UI
// thread measures how long events were kept waiting; the heartbeat's own
// thousand wake-ups a second cost a few percent of a core on their own, so
// the CPU share is taken from the second, undisturbed flash. The timings are
// checked in both. The third time the UI thread is held up for 300 ms in the
// middle of the read-back, and the reports the simulated kernel dropped
// meanwhile are counted. The fourth time the disk is slow: every fsync and
// fdatasync of the process takes 50 ms longer (the benchmark defines both,
// and the C library's are never reached), and the heartbeat measures the
// longest stall of the UI thread again, the dump's replacement of "test.bin"
// included.
//
// Exit status: 0 when every target is met, 1 when one is missed, 2 when a
// flash did not succeed.

#include "common/LocalWait.h"
#include "protocol/CommandSender.h"
#include "protocol/EventLoopPacer.h"
#include "settings/IniSettingsStore.h"
#include "simulator/SimulatedBus.h"
#include "ui/Application.h"
#include "ui/Dialogs.h"
#include "ui/TForm1.h"
#include "ui/UiTexts.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>
// The control types of the windows' forms, which tests reach by object name.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kImageSize = 65280;
constexpr int kDataReports = kImageSize / 32;
constexpr double kWriteFloor = 0.050 + kDataReports * 0.020;
constexpr double kReadBackFloor = kDataReports * 0.001;
constexpr std::uint16_t kVendor = 0x054C;
constexpr std::uint16_t kProduct = 0x5210;
constexpr auto kReadBackStall = 300ms;
constexpr auto kSlowFlush = 50ms;

// While set, each flush to the disk first waits kSlowFlush, on whichever
// thread asks for it; counted, so that a figure that measured no slow flush
// says so.
std::atomic<bool> slowDisk{false};
std::atomic<int> slowFlushes{0};

void flushSlowly()
{
    if (!slowDisk)
        return;
    ++slowFlushes;
    std::this_thread::sleep_for(kSlowFlush);
}

// Answers every box at once and remembers the texts.
class BenchDialogs : public qxt::Dialogs
{
public:
    void message(QWidget*, const QString& text) override
    {
        messages.push_back(text);
        if (onMessage)
            onMessage(text);
    }
    void notice(QWidget*, const QString& text) override { messages.push_back(text); }
    void error(QWidget*, const QString& text) override { messages.push_back(text); }
    void ask(QWidget*, const QString&, std::function<void(bool)> answer) override { answer(false); }
    QString openFile(QWidget*, const QStringList&) override { return file; }
    bool openUrl(const QUrl&) override { return true; }

    QString file;
    std::vector<QString> messages;
    std::function<void(const QString&)> onMessage;
};

// The times the process's threads gave up their core to wait, each one sleep
// and one wake-up, those of threads that have ended included.
long processSwitches()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw;
}

// One live thread of the process: its name (Qt names its pool's threads) and
// its voluntary switches so far.
struct ThreadSwitches
{
    QByteArray name;
    long switches = 0;
};

QByteArray readProcFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::map<pid_t, ThreadSwitches> threadSwitches()
{
    std::map<pid_t, ThreadSwitches> threads;
    QDirIterator tasks(QStringLiteral("/proc/self/task"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (tasks.hasNext()) {
        const QString task = tasks.next();
        const QByteArray status = readProcFile(task + QStringLiteral("/status"));
        const QByteArray key = "\nvoluntary_ctxt_switches:";
        const qsizetype at = status.indexOf(key);
        if (at < 0)
            continue; // ended meanwhile
        const qsizetype end = status.indexOf('\n', at + key.size());
        ThreadSwitches thread;
        thread.name = readProcFile(task + QStringLiteral("/comm")).trimmed();
        thread.switches = status.mid(at + key.size(), end - at - key.size()).trimmed().toLong();
        threads[tasks.fileInfo().fileName().toInt()] = thread;
    }
    return threads;
}

// The simulated bus, noting which threads make write calls other than the
// UI thread: the writer's, whose sleeps between reports are the pacing and
// not the window's wake-ups. The simulator has no thread of its own.
class WriterWatch : public qxt::HidBackend
{
public:
    explicit WriterWatch(qxt::HidBackend& real) : m_real(real) {}

    std::vector<qxt::HidDeviceInfo> enumerate() override { return m_real.enumerate(); }
    std::unique_ptr<qxt::HidHandle> open(const std::string& path, QString* error) override
    {
        std::unique_ptr<qxt::HidHandle> handle = m_real.open(path, error);
        if (!handle)
            return handle;
        return std::make_unique<Handle>(std::move(handle), *this);
    }
    void setChangeNotice(std::function<void()> notice) override
    {
        m_real.setChangeNotice(std::move(notice));
    }

    std::set<pid_t> writers() const
    {
        const std::lock_guard lock(m_mutex);
        return m_writers;
    }

private:
    class Handle : public qxt::HidHandle
    {
    public:
        Handle(std::unique_ptr<qxt::HidHandle> real, WriterWatch& watch)
            : m_real(std::move(real)), m_watch(watch)
        {
        }
        qxt::HidWriteResult write(const std::uint8_t* data, std::size_t size) override
        {
            m_watch.noteWriter();
            return m_real->write(data, size);
        }
        qxt::HidReadResult read(std::uint8_t* buffer, std::size_t capacity, int timeoutMs) override
        {
            return m_real->read(buffer, capacity, timeoutMs);
        }
        void wakeRead() override { m_real->wakeRead(); }

    private:
        std::unique_ptr<qxt::HidHandle> m_real;
        WriterWatch& m_watch;
    };

    void noteWriter()
    {
        const pid_t thread = gettid();
        if (thread == getpid())
            return;
        const std::lock_guard lock(m_mutex);
        m_writers.insert(thread);
    }

    qxt::HidBackend& m_real;
    mutable std::mutex m_mutex;
    std::set<pid_t> m_writers;
};

// The window's wake-ups over a stretch of the write, by where they came
// from; the writer's are apart.
struct WakeUps
{
    long uiThread = 0;
    long pool = 0;   // Qt's pool threads ("Thread (pooled)")
    long others = 0; // the readers, the rest, and threads that ended meanwhile
    long writer = 0; // not the window's: counted apart

    long window() const { return uiThread + pool + others; }
};

struct SwitchesAt
{
    long process = 0;
    std::map<pid_t, ThreadSwitches> threads;

    static SwitchesAt now() { return {processSwitches(), threadSwitches()}; }
};

WakeUps wakeUpsBetween(const SwitchesAt& before, const SwitchesAt& after,
                       const std::set<pid_t>& writers)
{
    WakeUps wakeUps;
    long live = 0;
    for (const auto& [thread, now] : after.threads) {
        const auto earlier = before.threads.find(thread);
        // A thread that started meanwhile counts from its start.
        const long switches =
            now.switches - (earlier == before.threads.end() ? 0 : earlier->second.switches);
        live += switches;
        if (writers.contains(thread))
            wakeUps.writer += switches;
        else if (thread == getpid())
            wakeUps.uiThread += switches;
        else if (now.name == "Thread (pooled)")
            wakeUps.pool += switches;
        else
            wakeUps.others += switches;
    }
    wakeUps.others += after.process - before.process - live;
    return wakeUps;
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& time) { return time.tv_sec + time.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The real pacing, which notes when the write has ended: the read-back's
// command goes out right after the write's last gap, and the pause after it
// begins then. The write's wall time is counted to there, as its floor
// counts that last gap too.
class WriteEndPacer : public qxt::Pacer
{
public:
    void pause(std::chrono::milliseconds minimum, Input input) override
    {
        if (minimum == qxt::CommandSender::ReadCommandGap && !readCommandAt) {
            readCommandAt = Clock::now();
            cpuAtReadCommand = cpuSeconds();
        }
        m_real.pause(minimum, input);
    }
    bool writesFromAWriterThread() const override { return m_real.writesFromAWriterThread(); }

    void reset() { readCommandAt.reset(); }

    std::optional<Clock::time_point> readCommandAt;
    double cpuAtReadCommand = 0;

private:
    qxt::EventLoopPacer m_real;
};

// The largest lateness of a 1 ms precise timer: how long the UI thread kept
// its events waiting.
class Heartbeat
{
public:
    Heartbeat()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const Clock::time_point now = Clock::now();
            m_longest = std::max(m_longest, now - m_last - 1ms);
            m_last = now;
        });
    }
    void start()
    {
        m_last = Clock::now();
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    Clock::duration longestLateness() const { return m_longest; }

private:
    QTimer m_timer;
    Clock::time_point m_last;
    Clock::duration m_longest{};
};

double peakRssMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0; // kilobytes on Linux
}

double seconds(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

QByteArray firmware()
{
    QByteArray bytes(kImageSize, Qt::Uninitialized);
    for (int i = 0; i < kImageSize; ++i)
        bytes[i] = static_cast<char>(i * 7 + 3);
    const char identity[] = {'\x05', '\x4C', '\x52', '\x10', '\x21', '\x07'};
    bytes.replace(0x1700, 6, QByteArray(identity, 6));
    return bytes;
}

// Processes events until done() holds; the window's own waits end only on
// their timers, so this one looks every few milliseconds.
// Waits for `done`, looking again at each wake of `waker` and otherwise
// every `every`. The benchmark's own wake-ups are counted in the CPU share
// of the flash, so a wait with a waker looks seldom.
bool within(const std::function<bool()>& done, std::chrono::milliseconds limit,
            qxt::Waker* waker = nullptr, std::chrono::milliseconds every = 5ms)
{
    const Clock::time_point deadline = Clock::now() + limit;
    while (!done() && Clock::now() < deadline)
        qxt::waitUntil(done, every, QEventLoop::AllEvents, waker);
    return done();
}

// Wakes `waker` once the events of the moment have run whenever a watched
// control is enabled or disabled: the window does so at a flash's start and
// end, and looks at the flash after.
class EnabledChanges : public QObject
{
public:
    explicit EnabledChanges(qxt::Waker& waker) : m_waker(waker) {}
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::EnabledChange)
            QMetaObject::invokeMethod(&m_waker, &qxt::Waker::wake, Qt::QueuedConnection);
        return false;
    }

private:
    qxt::Waker& m_waker;
};

struct FlashFigures
{
    double write = 0;    // Button5 pressed -> the write's end (the read-back's command)
    double readBack = 0; // -> the completion message
    double flash = 0;    // -> the new version read
    double cpu = 0;      // process CPU seconds over the flash
    double writeCpu = 0; // of which until the write's end
    double stall = 0;    // longest heartbeat lateness, ms
    WakeUps wakeUps;     // from the write's first progress step to its last
    int dataReports = 0;
};

enum class Disturbance
{
    None,
    Heartbeat,
    ReadBackStall // the UI thread held up once half the image has come back
};

std::optional<FlashFigures> flashOnce(qxt::TForm1& window, BenchDialogs& dialogs,
                                      WriteEndPacer& pacer, const WriterWatch& writers,
                                      Disturbance disturbance)
{
    const bool withHeartbeat = disturbance == Disturbance::Heartbeat;
    bool stalled = disturbance != Disturbance::ReadBackStall;
    pacer.reset();
    dialogs.messages.clear();
    window.findChild<QLabel*>(QStringLiteral("lVerFW"))->clear();
    std::optional<Clock::time_point> start, lastProgress, readBackEnd;
    std::optional<SwitchesAt> writeStart;
    WakeUps wakeUps;
    const QMetaObject::Connection progress = QObject::connect(
        window.findChild<QProgressBar*>(QStringLiteral("ProgressBar1")),
        &QProgressBar::valueChanged, [&](int value) {
            if (window.flash().isWriting() && !writeStart)
                writeStart = SwitchesAt::now();
            if (window.flash().isWriting() && value == kImageSize) {
                lastProgress = Clock::now();
                wakeUps = wakeUpsBetween(writeStart.value_or(SwitchesAt{}), SwitchesAt::now(),
                                         writers.writers());
            }
            if (!stalled && lastProgress && value >= 256 + kImageSize / 2) {
                stalled = true;
                QTimer::singleShot(0, &window, [] { std::this_thread::sleep_for(kReadBackStall); });
            }
        });
    dialogs.onMessage = [&](const QString& text) {
        if (text == qxt::texts::WriteComplete)
            readBackEnd = Clock::now();
    };

    Heartbeat heartbeat;
    const double cpuBefore = cpuSeconds();
    if (withHeartbeat)
        heartbeat.start();
    QTimer::singleShot(0, &window, [&] {
        start = Clock::now();
        window.findChild<QPushButton*>(QStringLiteral("Button5"))->click();
    });
    qxt::Waker flashEnded;
    EnabledChanges enabledChanges(flashEnded);
    auto* flashButton = window.findChild<QPushButton*>(QStringLiteral("Button5"));
    flashButton->installEventFilter(&enabledChanges);
    within([&] { return start && !window.flash().isRunning(); }, 180s, &flashEnded, 100ms);
    flashButton->removeEventFilter(&enabledChanges);
    const Clock::time_point end = Clock::now();
    heartbeat.stop();
    const double cpu = cpuSeconds() - cpuBefore;
    QObject::disconnect(progress);
    dialogs.onMessage = nullptr;

    if (dialogs.messages != std::vector<QString>{qxt::texts::WriteComplete} ||
        window.findChild<QLabel*>(QStringLiteral("lVerFW"))->text() != QStringLiteral("2107") ||
        !lastProgress || !pacer.readCommandAt || !readBackEnd) {
        std::fprintf(stderr, "the flash did not succeed (%zu messages, version \"%s\")\n",
                     dialogs.messages.size(),
                     qPrintable(window.findChild<QLabel*>(QStringLiteral("lVerFW"))->text()));
        return std::nullopt;
    }
    FlashFigures figures;
    figures.write = seconds(*pacer.readCommandAt - *start);
    figures.readBack = seconds(*readBackEnd - *pacer.readCommandAt);
    figures.flash = seconds(end - *start);
    figures.cpu = cpu;
    figures.writeCpu = pacer.cpuAtReadCommand - cpuBefore;
    figures.stall = seconds(heartbeat.longestLateness()) * 1000;
    figures.wakeUps = wakeUps;
    figures.dataReports = kDataReports;
    return figures;
}

bool missed = false;

void figureRow(const char* what, const QString& figure)
{
    std::printf("  %-36s %s\n", what, qPrintable(figure));
}

void targetRow(const char* what, const QString& figure, const char* target, bool ok)
{
    missed = missed || !ok;
    std::printf("  %-36s %-30s %-10s %s\n", what, qPrintable(figure), target, ok ? "ok" : "MISSED");
}

void printTimings(const FlashFigures& figures)
{
    const double writeRatio = figures.write / kWriteFloor;
    targetRow("write: wall / floor = ratio",
              QStringLiteral("%1 s / %2 s = %3")
                  .arg(figures.write, 0, 'f', 3)
                  .arg(kWriteFloor, 0, 'f', 3)
                  .arg(writeRatio, 0, 'f', 4),
              "<= 1.01", writeRatio <= 1.01);
    const double readBackRatio = figures.readBack / kReadBackFloor;
    targetRow("read-back: wall / floor = ratio",
              QStringLiteral("%1 s / %2 s = %3")
                  .arg(figures.readBack, 0, 'f', 3)
                  .arg(kReadBackFloor, 0, 'f', 3)
                  .arg(readBackRatio, 0, 'f', 4),
              "<= 1.10", readBackRatio <= 1.10);
}

QString cpuFigure(const FlashFigures& figures)
{
    return QStringLiteral("%1 % (%2 s in %3 s)")
        .arg(figures.cpu / figures.flash * 100, 0, 'f', 2)
        .arg(figures.cpu, 0, 'f', 2)
        .arg(figures.flash, 0, 'f', 2);
}

// Where the CPU went: the write, and the read-back with all that follows.
QString cpuSplit(const FlashFigures& figures)
{
    const double rest = figures.cpu - figures.writeCpu;
    return QStringLiteral("write %1 % (%2 s), then %3 % (%4 s)")
        .arg(figures.writeCpu / figures.write * 100, 0, 'f', 2)
        .arg(figures.writeCpu, 0, 'f', 2)
        .arg(rest / (figures.flash - figures.write) * 100, 0, 'f', 1)
        .arg(rest, 0, 'f', 2);
}

// The writer's thread paces the reports; the window's threads wake for the
// progress it shows (a whole percent, the seconds left) and for painting it,
// which Qt hands to its pool's threads. Paced on the UI thread, it would be
// one per report, the pacer's timer, before any painting. The check leaves a
// tenth for the rest: now and then a thread waits for another's lock.
void printWakeUps(const FlashFigures& figures)
{
    const double reports = std::max(figures.dataReports, 1);
    const auto perReport = [&](long wakeUps) {
        return QStringLiteral("%1 (%2 in %3 reports)")
            .arg(static_cast<double>(wakeUps) / reports, 0, 'f', 2)
            .arg(wakeUps)
            .arg(figures.dataReports);
    };
    const WakeUps& wakeUps = figures.wakeUps;
    targetRow("window's wake-ups per data report", perReport(wakeUps.window()), "<= 1",
              static_cast<double>(wakeUps.window()) / reports <= 1.1);
    figureRow("  of which the UI thread", perReport(wakeUps.uiThread));
    figureRow("  Qt's pool threads (painting)", perReport(wakeUps.pool));
    figureRow("  readers, other and ended threads", perReport(wakeUps.others));
    figureRow("the writer's (pacing, not counted)", perReport(wakeUps.writer));
}

} // namespace

// The real window and the real file replacement on a slow disk, with no fake
// in the product: the calls resolve to these, which pass on to the kernel.
extern "C" int fsync(int descriptor)
{
    flushSlowly();
    return static_cast<int>(syscall(SYS_fsync, descriptor));
}

extern "C" int fdatasync(int descriptor)
{
    flushSlowly();
    return static_cast<int>(syscall(SYS_fdatasync, descriptor));
}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    // As the tool starts: its title, and the UI thread's prompt wake-ups.
    qxt::initialiseApplication();

    QTemporaryDir folder;
    qxt::sim::SimulatedBus bus;
    // A record of every report is the simulator's, not the tool's, work.
    bus.setWireLogsKept(false);
    qxt::HidDeviceInfo info;
    info.vendorId = kVendor;
    info.productId = kProduct;
    info.usagePage = 0xFF00;
    auto controller = bus.plug(info);
    controller->setIdentity({kVendor, kProduct, 0x2105});
    controller->setReplyTiming({1ms, 1ms});

    WriteEndPacer pacer;
    BenchDialogs dialogs;
    qxt::IniSettingsStore settings(folder.filePath(QStringLiteral("settings.ini")));
    WriterWatch writers(bus);
    qxt::TForm1 window({writers, pacer, dialogs, settings});
    window.show();
    QDir::setCurrent(folder.path()); // test.bin goes there
    if (!within(
            [&] {
                return window.findChild<QLabel*>(QStringLiteral("lVerFW"))->text() ==
                       QStringLiteral("2105");
            },
            10s)) {
        std::fprintf(stderr, "the simulated controller was not found\n");
        return 2;
    }
    QFile file(folder.filePath(QStringLiteral("image.bin")));
    if (!file.open(QIODevice::WriteOnly) || file.write(firmware()) != kImageSize)
        return 2;
    file.close();
    dialogs.file = file.fileName();
    window.findChild<QPushButton*>(QStringLiteral("Button4"))->click();

    std::printf("Flashing %d bytes (%d data reports) four times, with the real pacing;\n"
                "the controller replies every millisecond. About three and a half minutes.\n\n",
                kImageSize, kDataReports);
    std::fflush(stdout);
    const std::optional<FlashFigures> watched =
        flashOnce(window, dialogs, pacer, writers, Disturbance::Heartbeat);
    if (!watched)
        return 2;
    std::printf("%-38s %-30s %s\n", "1. with a 1 ms heartbeat", "figure", "target");
    printTimings(*watched);
    targetRow("longest UI stall (heartbeat lateness)",
              QStringLiteral("%1 ms").arg(watched->stall, 0, 'f', 2), "<= 10 ms",
              watched->stall <= 10);
    figureRow("CPU share, heartbeat included", cpuFigure(*watched));
    std::fflush(stdout);

    const std::optional<FlashFigures> quiet =
        flashOnce(window, dialogs, pacer, writers, Disturbance::None);
    if (!quiet)
        return 2;
    std::printf("\n%-38s\n", "2. undisturbed");
    printTimings(*quiet);
    targetRow("CPU share of the flash", cpuFigure(*quiet), "<= 0.8 %",
              quiet->cpu / quiet->flash <= 0.008);
    figureRow("  of which", cpuSplit(*quiet));
    printWakeUps(*quiet);

    std::fflush(stdout);

    const std::size_t droppedBefore = controller->droppedReports();
    const std::optional<FlashFigures> stalled =
        flashOnce(window, dialogs, pacer, writers, Disturbance::ReadBackStall);
    const std::size_t dropped = controller->droppedReports() - droppedBefore;
    std::printf("\n%-38s\n", "3. UI thread held up 300 ms in the read-back");
    targetRow("reports dropped (kernel queue full)", QStringLiteral("%1").arg(dropped), "0",
              dropped == 0);
    if (!stalled)
        return 2;
    std::fflush(stdout);

    slowDisk = true;
    const std::optional<FlashFigures> slow =
        flashOnce(window, dialogs, pacer, writers, Disturbance::Heartbeat);
    slowDisk = false;
    if (!slow)
        return 2;
    std::printf("\n%-38s\n", "4. slow disk: each fsync 50 ms longer");
    const int flushes = slowFlushes;
    targetRow("longest UI stall, dump's fsync incl.",
              QStringLiteral("%1 ms (%2 slow fsyncs)").arg(slow->stall, 0, 'f', 2).arg(flushes),
              "<= 10 ms", flushes > 0 && slow->stall <= 10);

    const double rss = peakRssMegabytes();
    std::printf("\n");
    targetRow("peak RSS", QStringLiteral("%1 MB").arg(rss, 0, 'f', 1), "<= 80 MB", rss <= 80);
    return missed ? 1 : 0;
}
