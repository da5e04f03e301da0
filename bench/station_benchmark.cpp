// The station with its 8 ports kept busy: as soon as a controller finishes,
// it is pulled out and a fresh one is plugged into the same port, as a
// bench hand would. A full 65,280-byte image, simulated controllers replying
// every millisecond, the real pacing. Prints the controllers flashed an hour
// against the target of 0.98 x 8 x 3,600 / (one full flash's time), the time
// of that one flash as the station's own command measures it, and the
// process's CPU share.
//
// Usage: station_benchmark [ROUNDS]   (8 controllers a round; 3 by default)
// Exit status: 0 when the target is met, 1 when it is missed, 2 when a flash
// did not succeed.

#include "DemoImage.h"
#include "app/DemoIdentity.h"
#include "app/cli/CliRunner.h"
#include "simulator/SimulatedBus.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kImageSize = 65280;
constexpr int kPorts = 8;
constexpr double kThroughputShare = 0.98;

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void plug(qxt::sim::SimulatedBus& bus, const std::string& port)
{
    qxt::HidDeviceInfo info;
    info.vendorId = qxt::demo::VendorId;
    info.productId = qxt::demo::ProductId;
    info.usagePage = 0xFF00;
    info.port = port;
    auto device = bus.plug(info);
    device->setIdentity({qxt::demo::VendorId, qxt::demo::ProductId, qxt::demo::Version});
    device->setReplyTiming({std::chrono::microseconds(500), std::chrono::milliseconds(1)});
}

// The demo controller's identity (its version made older on the simulated
// controllers), so that the file fits them and is not up to date.
QString makeImage(const QTemporaryDir& folder)
{
    const QString image = qxt::bench::writeDemoImage(folder.path());
    if (image.isEmpty())
        std::exit(2);
    return image;
}

qxt::cli::CliEnvironment quietEnvironment(qxt::sim::SimulatedBus& bus)
{
    qxt::cli::CliEnvironment environment;
    environment.backend = &bus;
    environment.terminal = false;
    environment.console.err = [](const QString& text) {
        std::fputs(text.toUtf8().constData(), stderr);
    };
    environment.console.out = [](const QString&) {};
    return environment;
}

// One controller, flashed by `flash`: the time a port needs per controller.
double oneFlash(const QString& image, const QString& dumps)
{
    qxt::sim::SimulatedBus bus;
    bus.setWireLogsKept(false);
    plug(bus, {});
    qxt::cli::CliEnvironment environment = quietEnvironment(bus);
    environment.watchInterrupts = false;
    QElapsedTimer clock;
    clock.start();
    if (qxt::cli::runCommandLine({QStringLiteral("-q"), QStringLiteral("flash"), image,
                                  QStringLiteral("--dump-dir"), dumps},
                                 environment) != 0)
        std::exit(2);
    return double(clock.nsecsElapsed()) / 1e9;
}

struct StationFigures
{
    int flashed = 0;
    double wall = 0;
    double cpuShare = 0;
};

StationFigures station(const QString& image, const QString& dumps, int total)
{
    qxt::sim::SimulatedBus bus;
    bus.setWireLogsKept(false);
    for (int port = 1; port <= kPorts; ++port)
        plug(bus, "port-" + std::to_string(port));
    int plugged = kPorts;
    StationFigures figures;
    QElapsedTimer clock;
    qxt::cli::CliEnvironment environment = quietEnvironment(bus);
    environment.console.out = [&](const QString& text) {
        for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QJsonObject event = QJsonDocument::fromJson(line.toUtf8()).object();
            if (event.value(QStringLiteral("event")).toString() != QLatin1String("finished"))
                continue;
            if (event.value(QStringLiteral("status")).toInt() != 0) {
                std::fprintf(stderr, "  %s\n", line.toUtf8().constData());
                std::exit(2);
            }
            ++figures.flashed;
            figures.wall = double(clock.nsecsElapsed()) / 1e9;
            bus.unplug(event.value(QStringLiteral("device")).toString().toStdString());
            if (plugged < total) {
                plug(bus, event.value(QStringLiteral("port")).toString().toStdString());
                ++plugged;
            } else if (figures.flashed == total) {
                ::kill(::getpid(), SIGTERM);
            }
        }
    };
    const double cpuBefore = cpuSeconds();
    clock.start();
    qxt::cli::runCommandLine({QStringLiteral("--json"), QStringLiteral("station"), image,
                              QStringLiteral("--dump-dir"), dumps},
                             environment);
    figures.cpuShare = (cpuSeconds() - cpuBefore) / (double(clock.nsecsElapsed()) / 1e9);
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    QTemporaryDir folder;
    const QString image = makeImage(folder);

    std::printf("A %d-byte image, %d ports kept busy for %d rounds, simulated controllers "
                "replying every 1 ms\n",
                kImageSize, kPorts, rounds);
    std::fflush(stdout);
    const double one = oneFlash(image, folder.path());
    const double target = kThroughputShare * kPorts * 3600 / one;
    std::printf("  one full flash (flash, one controller)  %.2f s\n", one);
    std::fflush(stdout);
    const StationFigures figures = station(image, folder.path(), kPorts * rounds);
    const double perHour = figures.flashed * 3600 / figures.wall;
    const bool met = perHour >= target;
    std::printf("  station: %d controllers in %.2f s\n", figures.flashed, figures.wall);
    std::printf("  controllers an hour                     %.0f   target >= %.0f   %s\n", perHour,
                target, met ? "met" : "MISSED");
    std::printf("  CPU share                               %.1f %% of one core\n",
                100 * figures.cpuShare);
    return met ? 0 : 1;
}
