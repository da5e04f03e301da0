// A full 65,280-byte image flashed through the command line's core to 1, 2,
// 4 and 8 simulated controllers at once, each replying every millisecond,
// with the real pacing. Prints, beside their targets, the wall time of each
// run against the time of one controller, the longest write against the
// protocol's floor, and at 8 controllers the process's CPU share and peak
// memory. Then the same again with
// every core kept busy by a spinning process per core at normal priority, as on a busy desktop.
//
// Usage: cli_benchmark [--idle-only | --one]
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

#include <csignal>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <vector>

namespace {

constexpr int kImageSize = 65280;
constexpr int kDataReports = kImageSize / 32;
// The acknowledgement pause and one gap per data report.
constexpr double kWriteFloor = 0.050 + kDataReports * 0.020;
constexpr double kWriteTarget = 1.01 * kWriteFloor;
constexpr double kCpuPerControllerTarget = 0.12;   // seconds per full flash
constexpr double kMemoryPerControllerTarget = 0.3; // MiB per controller beyond the first
constexpr double kConcurrencyTarget = 1.05;

// One process per core that does nothing but spin, stopped until needed.
// Made before any thread exists, so that fork is safe.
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

struct Figures
{
    bool succeeded = false;
    double wall = 0;
    double longestWrite = 0;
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

long peakRssKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

Figures flash(int controllers, const QString& image)
{
    qxt::sim::SimulatedBus bus;
    bus.setWireLogsKept(false);
    for (int plugged = 0; plugged < controllers; ++plugged)
        qxt::demo::plugDemoController(bus);
    QTemporaryDir dumps;

    // The write of each controller, from its first event to its last, on the
    // main thread's clock: the events come from the sessions' threads.
    QElapsedTimer clock;
    std::map<QString, std::pair<qint64, qint64>> writes;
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
            if (event.contains(QStringLiteral("message")) &&
                event.value(QStringLiteral("status")).toInt() != 0)
                std::fprintf(stderr, "  %s\n", line.toUtf8().constData());
            if (event.value(QStringLiteral("phase")).toString() != QLatin1String("write"))
                continue;
            auto& [start, end] = writes[event.value(QStringLiteral("device")).toString()];
            if (event.value(QStringLiteral("bytes_done")).toInteger() == 0)
                start = clock.nsecsElapsed();
            end = clock.nsecsElapsed();
        }
    };

    const double cpuBefore = cpuSeconds();
    clock.start();
    const int status = qxt::cli::runCommandLine({QStringLiteral("--json"), QStringLiteral("flash"),
                                                 QStringLiteral("--all"), image,
                                                 QStringLiteral("--dump-dir"), dumps.path()},
                                                environment);
    Figures figures;
    figures.wall = double(clock.nsecsElapsed()) / 1e9;
    figures.cpuShare = (cpuSeconds() - cpuBefore) / figures.wall;
    figures.peakRssKiB = peakRssKiB();
    figures.succeeded = status == 0 && int(writes.size()) == controllers;
    for (const auto& [device, span] : writes)
        figures.longestWrite =
            std::max(figures.longestWrite, double(span.second - span.first) / 1e9);
    return figures;
}

bool report(const char* title, const QString& image, std::initializer_list<int> counts)
{
    std::printf("\n%s\n", title);
    std::printf(
        "  controllers  wall (s)  x one   longest write (s)  target <= %.2f s   x one <= %.2f\n",
        kWriteTarget, kConcurrencyTarget);
    bool met = true;
    double one = 0;
    long onePeakRssKiB = 0;
    for (const int controllers : counts) {
        const Figures figures = flash(controllers, image);
        if (!figures.succeeded) {
            std::printf("  %11d  the flash did not succeed\n", controllers);
            std::exit(2);
        }
        if (controllers == 1)
            one = figures.wall;
        const double ratio = figures.wall / one;
        const bool writeMet = figures.longestWrite <= kWriteTarget;
        const bool ratioMet = ratio <= kConcurrencyTarget;
        met = met && writeMet && ratioMet;
        std::printf("  %11d  %8.2f  %5.3f  %17.2f  %-18s  %s\n", controllers, figures.wall, ratio,
                    figures.longestWrite, writeMet ? "met" : "MISSED", ratioMet ? "met" : "MISSED");
        if (controllers == 1)
            onePeakRssKiB = figures.peakRssKiB;
        if (controllers == 8) {
            std::printf("  at 8: CPU share %.1f %% of one core, peak RSS %.1f MiB\n",
                        100 * figures.cpuShare, double(figures.peakRssKiB) / 1024);
            // The runs come one after another in this process, so the peak
            // only grows: what 8 took beyond the peak of 1, per extra one.
            const double cpuPerController = figures.cpuShare * figures.wall / controllers;
            const double memoryPerController =
                double(figures.peakRssKiB - onePeakRssKiB) / 1024 / (controllers - 1);
            const bool cpuMet = cpuPerController <= kCpuPerControllerTarget;
            const bool memoryMet = memoryPerController <= kMemoryPerControllerTarget;
            met = met && cpuMet && memoryMet;
            std::printf("  CPU per controller per full flash  %.3f s     target <= %.2f s    %s\n",
                        cpuPerController, kCpuPerControllerTarget, cpuMet ? "met" : "MISSED");
            std::printf("  memory per extra controller        %.2f MiB  target <= %.1f MiB  %s\n",
                        memoryPerController, kMemoryPerControllerTarget,
                        memoryMet ? "met" : "MISSED");
        }
        std::fflush(stdout);
    }
    return met;
}

} // namespace

int main(int argc, char** argv)
{
    const bool idleOnly = argc > 1 && std::string_view(argv[1]) == "--idle-only";
    const bool quick = argc > 1 && std::string_view(argv[1]) == "--one";
    // Before Qt starts any thread.
    Spinners spinners;
    QCoreApplication application(argc, argv);

    QTemporaryDir folder;
    // The demo controller's identity, so that the file fits it.
    const QString image = qxt::bench::writeDemoImage(folder.path());
    if (image.isEmpty())
        return 2;

    std::printf("A %d-byte image to simulated controllers replying every 1 ms; protocol floor "
                "of the write %.2f s\n",
                kImageSize, kWriteFloor);
    if (quick) // a quick look at one controller's write
        return report("Idle machine", image, {1}) ? 0 : 1;
    bool met = report("Idle machine", image, {1, 2, 4, 8});
    if (!idleOnly) {
        spinners.run(true);
        char title[96];
        std::snprintf(title, sizeof title,
                      "Every core busy (%zu spinning processes, normal priority)",
                      spinners.count());
        met = report(title, image, {1, 2, 4, 8}) && met;
        spinners.run(false);
    }
    return met ? 0 : 1;
}
