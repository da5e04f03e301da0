/*
 * Takes simulated controllers off the bus and plugs them back in after OutFor, either at each tick
 * of a timer or for each line read from a descriptor. Both ways end in replug(), which handles one
 * port and finishes in a delayed callback. The callbacks are tied to m_context, so none of them
 * runs once the object is gone; a controller that is out at that moment stays out.
 */
#include "app/cli/SimulatedPlugs.h"

#include <cerrno>
#include <unistd.h>
#include <vector>

namespace qxt::cli {

SimulatedPlugs::SimulatedPlugs(sim::SimulatedBus& bus, const PlugSchedule& schedule, int keys,
                               std::function<void(const QString&)> note)
    : m_bus(bus), m_schedule(schedule), m_keys(keys), m_note(std::move(note))
{
    if (m_schedule.onKey) {
        m_notifier = std::make_unique<QSocketNotifier>(m_keys, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, &m_context,
                         [this] { readKeys(); });
        return;
    }
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(m_schedule.every);
    QObject::connect(&m_timer, &QTimer::timeout, &m_context, [this] {
        replugAll();
        // Without `times` the rounds go on for as long as the object lives. With 3, the timer
        // stops in its third timeout, after that replug.
        if (m_schedule.times && ++m_rounds >= *m_schedule.times)
            m_timer.stop();
    });
    m_timer.start();
}

SimulatedPlugs::~SimulatedPlugs() = default;

void SimulatedPlugs::readKeys()
{
    char bytes[256];
    const ssize_t read = ::read(m_keys, bytes, sizeof bytes);
    if (read < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    // A descriptor at its end stays readable, so a notifier left enabled would fire again and
    // again.
    if (read <= 0) {
        // The end of the input (or a terminal gone): no more keys will come.
        m_notifier->setEnabled(false);
        return;
    }
    // One read can bring several lines or a part of one: after "1\nsi" port 1 is replugged and
    // "si" waits for its rest. Decoding whole lines only also keeps a UTF-8 character intact that
    // was split between two reads.
    m_typed.append(bytes, read);
    qsizetype end = -1;
    while ((end = m_typed.indexOf('\n')) >= 0) {
        line(QString::fromUtf8(m_typed.left(end)).trimmed());
        m_typed.remove(0, end + 1);
    }
}

void SimulatedPlugs::line(const QString& text)
{
    if (text.isEmpty()) {
        replugAll();
        return;
    }
    // sim-N as the station names the port, or N alone.
    const QString port =
        text.startsWith(QLatin1String("sim-")) ? text : QStringLiteral("sim-") + text;
    if (!replug(port.toStdString()))
        m_note(QStringLiteral("no simulated controller is plugged into port '%1' (Enter alone "
                              "replugs every one)")
                   .arg(text));
}

void SimulatedPlugs::replugAll()
{
    // The names are collected first, so that the bus's devices are not being walked while replug()
    // unplugs them.
    std::vector<std::string> ports;
    for (const auto& device : m_bus.devices())
        ports.push_back(device->info().port);
    for (const std::string& port : ports)
        replug(port);
}

bool SimulatedPlugs::replug(const std::string& port)
{
    std::shared_ptr<sim::SimulatedDevice> out;
    for (const auto& device : m_bus.devices()) {
        if (device->info().port == port)
            out = device;
    }
    if (!out)
        return false;
    m_bus.unplug(out->info().path);
    // The captured pointer keeps the unplugged device alive until its memory and reply timing have
    // been copied to the new one. The path is cleared so that the old one is not reused.
    QTimer::singleShot(OutFor, &m_context, [this, out] {
        HidDeviceInfo info = out->info();
        info.path.clear();
        const std::vector<std::uint8_t> memory =
            out->memory(0, sim::SimulatedController::kMemorySize);
        auto back = m_bus.plug(info);
        back->setMemory(0, memory);
        back->setReplyTiming(out->replyTiming());
    });
    return true;
}

} // namespace qxt::cli
