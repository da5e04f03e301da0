#pragma once

#include "SimulatedWire.h"
#include "VirtualClockPacer.h"

#include "common/FileReplacement.h"
#include "image/ImageBuffers.h"
#include "protocol/CommandSender.h"
#include "protocol/FlashProcedure.h"
#include "support/RecordingObserver.h"

#include <QByteArray>

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace qxt::test {

// The procedure's user: a forced flash of `file`, loaded already, into the
// one controller. What it is told is recorded, and the moment the flash ends
// is taken on the clock. Files stay in memory (the dump fails when asked to),
// unless the disk's are asked for.
class VirtualFlashHost final : public RecordingObserver
{
public:
    using Clock = Pacer::Clock;

    explicit VirtualFlashHost(VirtualClockPacer& pacer) : m_pacer(pacer) {}

    QByteArray file = QByteArray(256, '\x5A'); // eight data reports
    bool connected = true;
    bool dumpFails = false;
    bool realFiles = false;
    std::optional<Clock::time_point> endedAt;

    FlashRequest request() const
    {
        FlashRequest request = forcedRequestFor(file);
        request.deviceConnected = connected;
        return request;
    }
    FlashFiles files()
    {
        FlashFiles files;
        files.replaceOnWorker = false; // the clock is the pacer's alone
        files.read = [this](const QString& path) {
            return realFiles ? readFlashFile(path) : FlashFile{file, file.size(), false};
        };
        files.replace = [this](const QString& path, QByteArrayView bytes, QString* reason) {
            if (realFiles)
                return replaceFile(path, bytes, reason);
            if (dumpFails && reason)
                *reason = QStringLiteral("No space left on device");
            return !dumpFails;
        };
        return files;
    }
    void finished(const FlashOutcome& outcome) override
    {
        if (outcome.kind != FlashOutcome::Kind::Refused)
            endedAt = m_pacer.now();
        RecordingObserver::finished(outcome);
    }

private:
    VirtualClockPacer& m_pacer;
};

// The flash procedure over the thread-free simulated controller on a virtual
// clock: the connection's part is left out (the host gives the identity), so
// a test arms the controller's misbehaviour before the press.
struct VirtualFlashRig
{
    VirtualClockPacer pacer;
    SimulatedWire wire{pacer, {0x054C, 0x5210, 0x2105}};
    VirtualFlashHost host{pacer};
    CommandSender sender{pacer,
                         [this]() -> ReportChannel* { return host.connected ? &wire : nullptr; }};
    ImageBuffers buffers;
    FlashProcedure flash{host, sender, buffers, host.files()};

    VirtualFlashRig()
    {
        wire.setDataHandler([this](std::uint8_t reportId, std::span<const std::uint8_t> data) {
            if (host.connected)
                flash.inputReport(&wire, reportId, data);
        });
    }

    // The controller leaves: the channels fail at once, and the notice that
    // tells the window comes from its event loop.
    void unplug()
    {
        wire.unplug();
        pacer.schedule(pacer.now(), [this] {
            host.connected = false;
            if (flash.isRunning())
                flash.deviceLost();
        });
    }

    // Starts a flash and runs the event loop until it is over.
    bool flashToTheEnd(const std::optional<FlashRequest>& request = {})
    {
        flash.start(request.value_or(host.request()));
        return pacer.run([this] { return !flash.isRunning(); }, std::chrono::minutes(10), true);
    }
};

} // namespace qxt::test
