// 1,000 flashes in a row on the simulated controller, through the real flash
// procedure, HID layer and connection, with pauses that take no time. Every
// flash must end in 写入完成 with the controller holding the file. The
// process's resident memory, threads and open files are printed after the
// first flash and after the last, beside their targets: a leak of any of them
// shows as growth. Prints figures; not a test.
//
//   soak [FLASHES]    (default 1000)
//
// Exit status: 0 when every flash succeeded and the figures stayed flat,
// 1 when a figure grew, 2 when a flash failed.

#include "FlashRig.h"

#include "simulator/SimulatedBus.h"
#include "simulator/SimulatedDevice.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace qxt;

namespace {

constexpr qsizetype kImageSize = 4096;

class NoWaitPacer : public Pacer
{
public:
    void pause(std::chrono::milliseconds, Input input) override
    {
        QCoreApplication::processEvents(input == Input::Defer ? QEventLoop::ExcludeUserInputEvents
                                                              : QEventLoop::AllEvents);
    }
};

struct Figures
{
    long rssKiB = 0;
    long threads = 0;
    long openFiles = 0;
};

long statusField(const char* name)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(name) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').front().toLong();
    }
    return -1;
}

Figures figures()
{
    Figures now;
    now.rssKiB = statusField("VmRSS");
    now.threads = statusField("Threads");
    now.openFiles = long(QDir(QStringLiteral("/proc/self/fd"))
                             .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)
                             .size());
    return now;
}

QByteArray firmware(int seed)
{
    QByteArray bytes(kImageSize, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7 + seed);
    // The identity block of the controller: vendor, product, version 2107.
    const char identity[] = {0x05, 0x4C, 0x52, 0x10, 0x21, 0x07};
    std::copy(std::begin(identity), std::end(identity), bytes.begin() + 0x1700 % kImageSize);
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const int flashes = argc > 1 ? std::atoi(argv[1]) : 1000;
    QTemporaryDir folder;
    QDir::setCurrent(folder.path());
    const QString path = folder.filePath(QStringLiteral("image.bin"));

    sim::SimulatedBus bus;
    auto device = test::plugRigController(bus);

    NoWaitPacer pacer;
    const FileIdentity identity = test::rigFileIdentity();
    test::FlashRig rig(bus, pacer, path, identity);
    rig.controller().EnumerateDevices();
    if (!test::runEventsUntil([&] { return rig.deviceConnected(); }, 5000)) {
        std::printf("the simulated controller was not connected\n");
        return 2;
    }

    Figures first;
    int failures = 0;
    QElapsedTimer elapsed;
    elapsed.start();
    for (int n = 0; n < flashes; ++n) {
        const QByteArray image = firmware(n);
        {
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(image) != image.size())
                return 2;
        }
        device->clearWireLog(); // the log would grow with every flash otherwise
        const std::size_t dropped = device->droppedReports();
        rig.trace.clear();
        rig.startFlash();
        const bool ended = test::runEventsUntil([&] { return !rig.flash().isRunning(); }, 30000);
        const std::vector<std::uint8_t> memory = device->memory(0x100, std::size_t(kImageSize));
        const bool written = ended && rig.outcome() && rig.outcome()->verified() &&
                             QByteArray(reinterpret_cast<const char*>(memory.data()),
                                        qsizetype(memory.size())) == image;
        if (!written && ++failures <= 3) {
            // Reports the simulated kernel dropped tell a reader thread
            // starved for 64 replies' time from a fault of the procedure.
            std::printf("flash %d failed: ended %d, read back %d of %d bytes, %zu reports "
                        "dropped by the simulated kernel, told",
                        n, int(ended), rig.flash().ReadBackCount() - 1 - 256,
                        rig.flash().ImageSize(), device->droppedReports() - dropped);
            for (const std::string& told : rig.trace)
                std::printf(" %s", told.c_str());
            std::printf("\n");
        }
        if (n == 0)
            first = figures();
    }
    const double seconds = double(elapsed.elapsed()) / 1000.0;
    const Figures last = figures();

    const long rssGrowth = last.rssKiB - first.rssKiB;
    const bool rssFlat = rssGrowth <= 4096;
    const bool threadsFlat = last.threads == first.threads;
    const bool filesFlat = last.openFiles == first.openFiles;
    std::printf("%d flashes of %lld bytes in %.1f s (%.1f ms each)\n", flashes,
                static_cast<long long>(kImageSize), seconds, seconds * 1000.0 / flashes);
    std::printf("%-22s %10s %10s %18s\n", "", "start", "end", "target");
    std::printf("%-22s %10d %10d %18s %s\n", "failed flashes", 0, failures, "0",
                failures == 0 ? "met" : "MISSED");
    std::printf("%-22s %10ld %10ld %18s %s\n", "resident memory (KiB)", first.rssKiB, last.rssKiB,
                "growth <= 4096", rssFlat ? "met" : "MISSED");
    std::printf("%-22s %10ld %10ld %18s %s\n", "threads", first.threads, last.threads, "no growth",
                threadsFlat ? "met" : "MISSED");
    std::printf("%-22s %10ld %10ld %18s %s\n", "open files", first.openFiles, last.openFiles,
                "no growth", filesFlat ? "met" : "MISSED");
    if (failures != 0)
        return 2;
    return rssFlat && threadsFlat && filesFlat ? 0 : 1;
}
