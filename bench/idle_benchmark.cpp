// The real main window on the simulated bus, doing nothing: how often its
// threads wake up and how much CPU it uses while idle, with no controller
// and with one connected, and how long a controller takes from being plugged
// in to its identity being shown. Each figure is printed beside its target.
//
// Wake-ups are the voluntary context switches of every thread of the
// process: each is a thread that slept and was woken. The measuring loop's
// own timer adds one at the end.
//
// Exit status: 0 when every target is met, 1 when one is missed, 2 when the
// window never showed the controller.

#include "common/LocalWait.h"
#include "protocol/EventLoopPacer.h"
#include "settings/IniSettingsStore.h"
#include "simulator/SimulatedBus.h"
#include "ui/Dialogs.h"
#include "ui/TForm1.h"
#include "ui/UiTexts.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kVendor = 0x054C;
constexpr std::uint16_t kProduct = 0x5210;
constexpr auto kIdleSpan = 10s;
constexpr int kPlugs = 20;

class QuietDialogs : public qxt::Dialogs
{
public:
    void message(QWidget*, const QString&) override {}
    void notice(QWidget*, const QString&) override {}
    void error(QWidget*, const QString&) override {}
    void ask(QWidget*, const QString&, std::function<void(bool)> answer) override { answer(false); }
    QString openFile(QWidget*, const QStringList&) override { return {}; }
    bool openUrl(const QUrl&) override { return true; }
};

// Voluntary context switches of every thread of this process so far.
long long wakeUps()
{
    long long total = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks.filePath(task + QStringLiteral("/status")));
        if (!status.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("voluntary_ctxt_switches:"))
                total += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        }
    }
    return total;
}

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& time) { return time.tv_sec + time.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct IdleFigures
{
    double wakeUpsPerSecond = 0;
    double cpuPercent = 0;
};

IdleFigures idleFor(std::chrono::milliseconds span)
{
    const long long wakeUpsBefore = wakeUps();
    const double cpuBefore = cpuSeconds();
    const Clock::time_point start = Clock::now();
    QEventLoop loop;
    QTimer::singleShot(span, &loop, &QEventLoop::quit);
    loop.exec();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    return {static_cast<double>(wakeUps() - wakeUpsBefore) / elapsed,
            (cpuSeconds() - cpuBefore) / elapsed * 100};
}

// Processes events until done() holds; looks every millisecond, so a
// latency is measured to about that.
bool within(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const Clock::time_point deadline = Clock::now() + limit;
    while (!done() && Clock::now() < deadline)
        qxt::waitUntil([] { return false; }, 1ms, QEventLoop::AllEvents);
    return done();
}

bool missed = false;

void targetRow(const char* what, const QString& figure, const char* target, bool ok)
{
    missed = missed || !ok;
    std::printf("  %-44s %-24s %-12s %s\n", what, qPrintable(figure), target, ok ? "ok" : "MISSED");
}

void idleRows(const char* wakeUpsLabel, const char* cpuLabel, const IdleFigures& figures,
              double wakeUpTarget, double cpuTarget, const char* wakeUpText, const char* cpuText)
{
    targetRow(wakeUpsLabel, QStringLiteral("%1 /s").arg(figures.wakeUpsPerSecond, 0, 'f', 1),
              wakeUpText, figures.wakeUpsPerSecond <= wakeUpTarget);
    targetRow(cpuLabel, QStringLiteral("%1 %").arg(figures.cpuPercent, 0, 'f', 3), cpuText,
              figures.cpuPercent <= cpuTarget);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QApplication::setApplicationName(qxt::texts::ApplicationTitle);

    QTemporaryDir folder;
    qxt::sim::SimulatedBus bus;
    bus.setWireLogsKept(false);
    qxt::HidDeviceInfo info;
    info.path = "sim-idle";
    info.vendorId = kVendor;
    info.productId = kProduct;
    info.usagePage = 0xFF00;

    qxt::EventLoopPacer pacer;
    QuietDialogs dialogs;
    qxt::IniSettingsStore settings(folder.filePath(QStringLiteral("settings.ini")));
    qxt::TForm1 window({bus, pacer, dialogs, settings});
    window.show();
    QDir::setCurrent(folder.path());
    QLabel* version = window.findChild<QLabel*>(QStringLiteral("lVerFW"));
    // Whatever the start does is over by then.
    idleFor(1s);

    std::printf("%-46s %-24s %-12s\n", "The window, idle for 10 s", "figure", "target");
    idleRows("no controller: wake-ups per second", "no controller: CPU share", idleFor(kIdleSpan),
             2, 0.02, "<= 2 /s", "<= 0.02 %");

    std::vector<double> latencies;
    for (int plug = 0; plug < kPlugs; ++plug) {
        const Clock::time_point plugged = Clock::now();
        auto controller = bus.plug(info);
        controller->setIdentity({kVendor, kProduct, static_cast<std::uint16_t>(0x2100 + plug)});
        controller->setReplyTiming({1ms, 1ms});
        const QString expected = QString::number(0x2100 + plug, 16).toUpper();
        if (!within([&] { return version->text() == expected; }, 10s)) {
            std::fprintf(stderr, "the window never showed the simulated controller\n");
            return 2;
        }
        latencies.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - plugged).count());
        if (plug + 1 < kPlugs) {
            // The version stays shown after an unplug; the next plug shows
            // another one.
            bus.unplug(info.path);
            idleFor(100ms);
        }
    }
    idleFor(1s);
    idleRows("a controller connected: wake-ups per second", "a controller connected: CPU share",
             idleFor(kIdleSpan), 2, 0.02, "<= 2 /s", "<= 0.02 %");

    std::sort(latencies.begin(), latencies.end());
    std::printf("\n%-46s\n", "Hot-plug, 20 plugs on the simulated bus");
    targetRow("plugged in -> identity shown, median",
              QStringLiteral("%1 ms").arg(latencies[latencies.size() / 2], 0, 'f', 1), "<= 100 ms",
              latencies[latencies.size() / 2] <= 100);
    targetRow("plugged in -> identity shown, slowest",
              QStringLiteral("%1 ms").arg(latencies.back(), 0, 'f', 1), "<= 100 ms",
              latencies.back() <= 100);
    return missed ? 1 : 0;
}
