// A full 65,280-byte image flashed through the command line's core to 1, 2,
// 4 and 8 simulated controllers at once, each replying every millisecond,
// with the real pacing. Prints, beside their targets, the wall time of each
// run against the time of one controller, the longest write against the
// protocol's floor, and at 8 controllers the process's CPU share and peak
// memory, with the CPU that a bare loop of the write's 2,040 sleeps of 20 ms
// takes on the same machine beside it. Then the same again with every core
// kept busy by a spinning process per core at normal priority, as on a busy
// desktop, in a process of its own, so that the memory the allocator keeps
// from the first half does not hide what the second's controllers take; each
// run's peak memory is its own. The idle parts run where no spinning process
// exists, and each first measures how busy the machine is and says so. Last,
// on the idle machine again, two more runs: 8 controllers of which one is
// behind a busy endpoint (each of its write calls takes 60 ms; it is
// unplugged once the others have written), and the others' longest write
// against their floor; and 64 controllers whose write calls take 1 ms each,
// their longest write against the floor plus those calls.
//
// A write counts from its phase's start to the read-back's, so its last
// report's gap is in it, as in the floor.
//
// Usage: cli_benchmark [--idle-only | --busy-only | --one | --slow-calls]
// Exit status: 0 when every target is met, 1 when one is missed, 2 when a
// flash did not succeed.

#include "DemoImage.h"
#include "app/DemoController.h"
#include "app/DemoIdentity.h"
#include "app/cli/CliRunner.h"
#include "simulator/SimulatedBus.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>
#include <ctime>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <thread>
#include <vector>

namespace {

constexpr int kImageSize = 65280;
constexpr int kDataReports = kImageSize / 32;
// The acknowledgement pause and one gap per data report.
constexpr double kWriteFloor = 0.050 + kDataReports * 0.020;
constexpr double kWriteTarget = 1.01 * kWriteFloor;
constexpr double kCpuPerControllerTarget = 0.16;   // seconds per full flash
constexpr double kMemoryPerControllerTarget = 0.3; // MiB per controller beyond the first
constexpr double kConcurrencyTarget = 1.05;
constexpr double kRatioTarget = 1.01; // a write's wall time over its floor
constexpr auto kSlowCall = std::chrono::milliseconds(60);
constexpr auto kShortCall = std::chrono::milliseconds(1);

// One process per core that does nothing but spin, stopped until needed.
// Made before any thread exists, so that fork is safe, and only in the
// process of the busy half.
class Spinners
{
public:
    Spinners()
    {
        const long cores = sysconf(_SC_NPROCESSORS_ONLN);
        for (long core = 0; core < cores; ++core) {
            const pid_t child = fork();
            if (child == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                raise(SIGSTOP);
                volatile unsigned long spin = 0;
                for (;;)
                    spin = spin + 1;
            }
            if (child > 0)
                m_children.push_back(child);
        }
    }
    ~Spinners()
    {
        for (const pid_t child : m_children) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
    }
    void run(bool running)
    {
        for (const pid_t child : m_children)
            kill(child, running ? SIGCONT : SIGSTOP);
    }
    std::size_t count() const { return m_children.size(); }

private:
    std::vector<pid_t> m_children;
};

// How the controllers of a run take their write calls.
struct Calls
{
    // Each write call of the first controller, which is unplugged once every
    // other one has written; zero: it is like the others.
    std::chrono::milliseconds slow{0};
    // Each write call of every other controller.
    std::chrono::milliseconds every{0};
};

struct Figures
{
    bool succeeded = false;
    double wall = 0;
    double longestWrite = 0; // of the controllers that are not slow
    double cpuShare = 0;
    long peakRssKiB = 0;
};

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The kernel's high-water mark of this process's resident memory (VmHWM),
// set back to the memory resident now at the start of each run, so that each
// run's peak is its own. Not getrusage's maximum: it can only grow, and a
// process started from this one inherits it across exec.
void resetPeakRss()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

long peakRssKiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:"))
            return std::stol(line.substr(6));
    }
    return 0;
}

// A write's span on the main thread's clock, from the start of its phase to
// the start of the read-back's, and the controller's exit status.
struct Write
{
    std::optional<qint64> start;
    std::optional<qint64> end;
    std::optional<int> status;
};

// The controllers' writes as the JSON lines tell them; once every controller
// but `slowPath` has ended its write, `othersWritten` runs.
class WriteWatch
{
public:
    WriteWatch(QString slowPath, int others, std::function<void()> othersWritten)
        : m_slowPath(std::move(slowPath)), m_others(others),
          m_othersWritten(std::move(othersWritten))
    {
        m_clock.start();
    }

    void line(const QJsonObject& event)
    {
        // The lines of the run as a whole (the report at its end) name no
        // controller.
        const QString device = event.value(QStringLiteral("device")).toString();
        if (device.isEmpty())
            return;
        Write& write = m_writes[device];
        if (event.contains(QStringLiteral("outcome")))
            write.status = event.value(QStringLiteral("status")).toInt();
        const QString phase = event.value(QStringLiteral("phase")).toString();
        if (phase == QLatin1String("write") && !write.start)
            write.start = m_clock.nsecsElapsed();
        if (phase != QLatin1String("verify") || write.end)
            return;
        write.end = m_clock.nsecsElapsed();
        if (device != m_slowPath && ++m_othersEnded == m_others && m_othersWritten)
            m_othersWritten();
    }

    double wall() const { return double(m_clock.nsecsElapsed()) / 1e9; }
    // The longest write of the controllers that are not slow, in seconds;
    // nothing when one of them did not write or did not succeed.
    std::optional<double> longestOtherWrite() const
    {
        double longest = 0;
        int counted = 0;
        for (const auto& [device, write] : m_writes) {
            if (device == m_slowPath)
                continue;
            if (!write.start || !write.end || write.status.value_or(-1) != 0)
                return std::nullopt;
            longest = std::max(longest, double(*write.end - *write.start) / 1e9);
            ++counted;
        }
        return counted == m_others ? std::optional(longest) : std::nullopt;
    }

private:
    const QString m_slowPath;
    const int m_others;
    const std::function<void()> m_othersWritten;
    QElapsedTimer m_clock;
    std::map<QString, Write> m_writes;
    int m_othersEnded = 0;
};

Figures flash(int controllers, const QString& image, Calls calls = {})
{
    qxt::sim::SimulatedBus bus;
    bus.setWireLogsKept(false);
    for (int plugged = 0; plugged < controllers; ++plugged)
        qxt::demo::plugDemoController(bus);
    const std::vector<std::shared_ptr<qxt::sim::SimulatedDevice>> devices = bus.devices();
    for (const auto& device : devices)
        device->setMisbehaviour({.slowWrite = calls.every});
    const bool oneSlow = calls.slow.count() > 0;
    const std::string slowPath = oneSlow ? devices.front()->info().path : std::string();
    if (oneSlow)
        devices.front()->setMisbehaviour({.slowWrite = calls.slow});
    QTemporaryDir dumps;

    WriteWatch watch(QString::fromStdString(slowPath), oneSlow ? controllers - 1 : controllers,
                     [&] {
                         if (oneSlow)
                             QTimer::singleShot(0, qApp, [&] { bus.unplug(slowPath); });
                     });
    qxt::cli::CliEnvironment environment;
    environment.backend = &bus;
    environment.watchInterrupts = false;
    environment.terminal = false;
    environment.console.err = [](const QString& text) {
        std::fputs(text.toUtf8().constData(), stderr);
    };
    environment.console.out = [&](const QString& text) {
        for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QJsonObject event = QJsonDocument::fromJson(line.toUtf8()).object();
            const bool theSlowOne =
                event.value(QStringLiteral("device")).toString().toStdString() == slowPath;
            if (event.contains(QStringLiteral("message")) &&
                event.value(QStringLiteral("status")).toInt() != 0 && !theSlowOne)
                std::fprintf(stderr, "  %s\n", line.toUtf8().constData());
            watch.line(event);
        }
    };

    resetPeakRss();
    const double cpuBefore = cpuSeconds();
    qxt::cli::runCommandLine({QStringLiteral("--json"), QStringLiteral("flash"),
                              QStringLiteral("--all"), image, QStringLiteral("--dump-dir"),
                              dumps.path()},
                             environment);
    Figures figures;
    figures.wall = watch.wall();
    figures.cpuShare = (cpuSeconds() - cpuBefore) / figures.wall;
    figures.peakRssKiB = peakRssKiB();
    const std::optional<double> longest = watch.longestOtherWrite();
    figures.succeeded = longest.has_value();
    figures.longestWrite = longest.value_or(0);
    return figures;
}

// A bare loop of the write's 2,040 sleeps of 20 ms, in a process of its own
// so that it runs beside a flash without counting in the flash's CPU. Made
// with fork: the child calls nothing but the sleep and _exit.
class SleepLoop
{
public:
    SleepLoop() : m_child(fork())
    {
        if (m_child != 0)
            return;
        const timespec gap{0, 20'000'000};
        for (int sleep = 0; sleep < kDataReports; ++sleep)
            clock_nanosleep(CLOCK_MONOTONIC, 0, &gap, nullptr);
        _exit(0);
    }
    // Waits for the loop's end: its CPU seconds, or a negative number when
    // it could not run.
    double cpuSeconds()
    {
        rusage usage{};
        int status = 0;
        if (m_child < 0 || wait4(m_child, &status, 0, &usage) != m_child)
            return -1;
        return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }

private:
    pid_t m_child;
};

// At 8 controllers: CPU and memory per controller, beside what a bare loop
// of the write's sleeps cost over the same flash.
bool reportPerController(const Figures& figures, int controllers, long onePeakRssKiB,
                         double sleepLoopCpu)
{
    std::printf("  at %d: CPU share %.1f %% of one core, peak RSS %.1f MiB\n", controllers,
                100 * figures.cpuShare, double(figures.peakRssKiB) / 1024);
    // What the run of 8 took at its peak beyond the run of 1, per extra one.
    // Each half has a process of its own that starts with one: the memory
    // that the allocator keeps from a run of 8 stays resident, and would
    // hide a later run's.
    const double cpuPerController = figures.cpuShare * figures.wall / controllers;
    const double memoryPerController =
        double(figures.peakRssKiB - onePeakRssKiB) / 1024 / (controllers - 1);
    const bool cpuMet = cpuPerController <= kCpuPerControllerTarget;
    const bool memoryMet = memoryPerController <= kMemoryPerControllerTarget;
    std::printf("  CPU per controller per full flash  %.3f s     target <= %.2f s    %s"
                "   (a bare loop of %d sleeps of 20 ms: %.3f s)\n",
                cpuPerController, kCpuPerControllerTarget, cpuMet ? "met" : "MISSED", kDataReports,
                sleepLoopCpu);
    std::printf("  memory per extra controller        %.2f MiB  target <= %.1f MiB  %s\n",
                memoryPerController, kMemoryPerControllerTarget, memoryMet ? "met" : "MISSED");
    return cpuMet && memoryMet;
}

// The CPU time of every core so far, and the part of it that was idle, in
// clock ticks, from the first line of /proc/stat.
struct CoreTimes
{
    unsigned long long total = 0;
    unsigned long long idle = 0;
};

CoreTimes coreTimes()
{
    std::ifstream stat("/proc/stat");
    std::string cpu;
    stat >> cpu;
    CoreTimes times;
    for (int field = 0; field < 8; ++field) {
        unsigned long long ticks = 0;
        stat >> ticks;
        times.total += ticks;
        if (field == 3 || field == 4) // idle, iowait
            times.idle += ticks;
    }
    return times;
}

// Before a part that the output calls idle: how many cores something else
// kept busy over a second (other programs on a shared machine, or spinners
// left over). False when more than half of them were busy.
bool machineIdle()
{
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    const CoreTimes before = coreTimes();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const CoreTimes after = coreTimes();
    const double total = double(after.total - before.total);
    const double busy = total > 0 ? double(cores) * (1 - (after.idle - before.idle) / total) : 0;
    const bool idle = busy <= double(cores) / 2;
    std::printf("  before it, %.1f of %ld cores were busy over 1 s (other programs included), "
                "no spinning process: %s\n",
                busy, cores,
                idle ? "idle enough" : "NOT IDLE, the figures below are a busy machine's");
    std::fflush(stdout);
    return idle;
}

// On an idle machine, `idle` says so first.
bool report(const char* title, const QString& image, std::initializer_list<int> counts,
            bool idle = true)
{
    std::printf("\n%s\n", title);
    bool met = !idle || machineIdle();
    std::printf(
        "  controllers  wall (s)  x one   longest write (s)  target <= %.2f s   x one <= %.2f\n",
        kWriteTarget, kConcurrencyTarget);
    double one = 0;
    long onePeakRssKiB = 0;
    for (const int controllers : counts) {
        std::optional<SleepLoop> sleepLoop;
        if (controllers == 8)
            sleepLoop.emplace();
        const Figures figures = flash(controllers, image);
        const double sleepLoopCpu = sleepLoop ? sleepLoop->cpuSeconds() : 0;
        if (!figures.succeeded) {
            std::printf("  %11d  the flash did not succeed\n", controllers);
            std::exit(2);
        }
        if (controllers == 1) {
            one = figures.wall;
            onePeakRssKiB = figures.peakRssKiB;
        }
        const double ratio = figures.wall / one;
        const bool writeMet = figures.longestWrite <= kWriteTarget;
        const bool ratioMet = ratio <= kConcurrencyTarget;
        met = met && writeMet && ratioMet;
        std::printf("  %11d  %8.2f  %5.3f  %17.2f  %-18s  %s\n", controllers, figures.wall, ratio,
                    figures.longestWrite, writeMet ? "met" : "MISSED", ratioMet ? "met" : "MISSED");
        if (controllers == 8)
            met = reportPerController(figures, controllers, onePeakRssKiB, sleepLoopCpu) && met;
        std::fflush(stdout);
    }
    return met;
}

// One line: the longest write of a run against `floor`.
bool reportRatio(const char* what, const Figures& figures, double floor)
{
    if (!figures.succeeded) {
        std::printf("  %s: the flash did not succeed\n", what);
        std::exit(2);
    }
    const double ratio = figures.longestWrite / floor;
    const bool met = ratio <= kRatioTarget;
    std::printf("  %-58s %.2f s / %.2f s = %.4f  target <= %.2f  %s\n", what, figures.longestWrite,
                floor, ratio, kRatioTarget, met ? "met" : "MISSED");
    std::fflush(stdout);
    return met;
}

// A controller whose write calls block holds up no other; nor do the write
// calls of many controllers add up.
bool reportSlowCalls(const QString& image)
{
    std::printf("\nWrite calls that take time (idle machine)\n");
    bool met = machineIdle();
    const Figures oneSlow = flash(8, image, {.slow = kSlowCall});
    met = reportRatio("7 controllers beside one whose write calls take 60 ms", oneSlow,
                      kWriteFloor) &&
          met;
    const Figures many = flash(64, image, {.every = kShortCall});
    // Each data report's call comes before its gap.
    const double ownCalls = kDataReports * std::chrono::duration<double>(kShortCall).count();
    met = reportRatio("64 controllers, each write call 1 ms (floor + the calls)", many,
                      kWriteFloor + ownCalls) &&
          met;
    return met;
}

// The busy half in a fresh process of this program, which makes the
// spinners and ends them before it exits; its status, or 2 when it did not
// run.
int busyHalfApart()
{
    std::fflush(stdout);
    std::fflush(stderr);
    char self[] = "/proc/self/exe";
    char busyOnly[] = "--busy-only";
    char* arguments[] = {self, busyOnly, nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, self, nullptr, nullptr, arguments, environ) != 0)
        return 2;
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return 2;
    return WEXITSTATUS(status);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string_view option = argc > 1 ? argv[1] : "";
    // Before Qt starts any thread.
    std::optional<Spinners> spinners;
    if (option == "--busy-only")
        spinners.emplace();
    QCoreApplication application(argc, argv);

    QTemporaryDir folder;
    // The demo controller's identity, so that the file fits it.
    const QString image = qxt::bench::writeDemoImage(folder.path());
    if (image.isEmpty())
        return 2;

    if (spinners) {
        spinners->run(true);
        char title[96];
        std::snprintf(title, sizeof title,
                      "Every core busy (%zu spinning processes, normal priority)",
                      spinners->count());
        const bool met = report(title, image, {1, 2, 4, 8}, false);
        spinners->run(false);
        return met ? 0 : 1;
    }
    std::printf("A %d-byte image to simulated controllers replying every 1 ms; protocol floor "
                "of the write %.2f s\n",
                kImageSize, kWriteFloor);
    if (option == "--one") // a quick look at one controller's write
        return report("Idle machine", image, {1}) ? 0 : 1;
    if (option == "--slow-calls")
        return reportSlowCalls(image) ? 0 : 1;
    bool met = report("Idle machine", image, {1, 2, 4, 8});
    if (option != "--idle-only") {
        const int busy = busyHalfApart();
        if (busy == 2)
            return 2;
        met = busy == 0 && met;
        // Last: the 64 controllers take the peak memory far past the others'.
        met = reportSlowCalls(image) && met;
    }
    return met ? 0 : 1;
}
