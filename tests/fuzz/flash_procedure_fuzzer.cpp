// The flash procedure over a faulty wire: the simulated controller drops,
// corrupts or stops answering at points the input picks, unplugs, and has
// extra or injected (possibly short) reports put on the wire. Whatever
// happens, "写入完成" (WriteComplete) may only be said when the controller's
// memory holds the file and "test.bin" holds what came back: 256 zero bytes,
// then the data of the first read-back replies in their order.
//
// Input: 12 bytes of faults, then the firmware (1 to 600 bytes).
// A Core-only host around the real procedure, HID layer and simulator; the
// pauses take no time, so one run takes milliseconds unless the controller
// falls silent, when the procedure's own time limit ends it.
#include "FlashRig.h"
#include "FuzzCheck.h"

#include "protocol/Pacer.h"
#include "simulator/SimulatedBus.h"
#include "simulator/SimulatedDevice.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

using namespace qxt;

namespace {

// Pauses that take no time; after the chosen one, a report is injected.
class InjectingPacer : public Pacer
{
public:
    void pause(std::chrono::milliseconds, Input input) override
    {
        ++m_pauses;
        if (device && m_pauses == injectAt && !inject.empty())
            device->sendInputReport(inject);
        QCoreApplication::processEvents(input == Input::Defer ? QEventLoop::ExcludeUserInputEvents
                                                              : QEventLoop::AllEvents);
    }
    std::shared_ptr<sim::SimulatedDevice> device;
    std::size_t injectAt = 0;
    std::vector<std::uint8_t> inject;

private:
    std::size_t m_pauses = 0;
};

// The data of the read replies that followed the read-back command, in order.
QByteArray cameBack(const std::vector<sim::WireRecord>& log, std::size_t chunks)
{
    QByteArray data;
    bool afterReadBack = false;
    std::size_t taken = 0;
    for (const sim::WireRecord& record : log) {
        const auto& b = record.bytes;
        if (record.direction == sim::WireDirection::ToDevice) {
            afterReadBack = b.size() == 49 && b[1] == 0x33 && b[2] == 0xCC && b[3] == 0x55 &&
                            b[4] == 3 && b[5] == 0x01 && b[6] == 0x00;
            continue;
        }
        if (afterReadBack && taken < chunks && b.size() >= 33) {
            data.append(reinterpret_cast<const char*>(b.data()) + 1, 32);
            ++taken;
        }
    }
    return data;
}

QTemporaryDir* folder = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication application(*argc, *argv);
    folder = new QTemporaryDir;
    return 0;
}

namespace {

// The procedure writes "test.bin" into the current folder; libFuzzer's own
// paths are relative to the one it was started in.
class InFolder
{
public:
    explicit InFolder(const QString& path) : m_previous(QDir::currentPath())
    {
        QDir::setCurrent(path);
    }
    ~InFolder() { QDir::setCurrent(m_previous); }

private:
    QString m_previous;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 13)
        return 0;
    const InFolder inFolder(folder->path());
    const std::uint8_t* fault = data;
    const QByteArray firmware(reinterpret_cast<const char*>(data + 12),
                              qsizetype(std::min<std::size_t>(size - 12, 600)));

    sim::Misbehaviour misbehaviour;
    const auto pick = [](std::uint8_t selector, std::uint8_t value) -> std::optional<std::size_t> {
        return selector & 1 ? std::optional<std::size_t>(value) : std::nullopt;
    };
    misbehaviour.stopAnsweringAfter = pick(fault[0] & fault[1], fault[1]);
    misbehaviour.unplugAfter = pick(fault[2] & fault[3], fault[3]);
    misbehaviour.dropReadReply = pick(fault[4], fault[5] % 24);
    if (fault[6] & 1)
        misbehaviour.corruptReadReply =
            sim::ReplyCorruption{fault[7] % 24u, 1u + fault[8] % 48u, std::uint8_t(fault[9] | 1)};
    misbehaviour.extraReportsAfterRead = fault[10] % 4;

    const QString path = QDir::current().filePath(QStringLiteral("image.bin"));
    {
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly) && file.write(firmware) == firmware.size());
    }
    QFile::remove(QStringLiteral("test.bin"));

    sim::SimulatedBus bus;
    auto device = test::plugRigController(bus);

    InjectingPacer pacer;
    const FileIdentity identity = test::rigFileIdentity();
    test::FlashRig rig(bus, pacer, path, identity);
    rig.controller().EnumerateDevices();
    if (!test::runEventsUntil([&] { return rig.deviceConnected(); }, 2000))
        return 0;

    device->clearWireLog();
    device->setMisbehaviour(misbehaviour);
    pacer.device = device;
    pacer.injectAt = fault[11] % 64;
    if (fault[11] & 0x80) {
        // Up to 49 bytes from the firmware, possibly short: a torn report.
        const std::size_t length = 1 + fault[11] % 49;
        pacer.inject.assign(firmware.begin(),
                            firmware.begin() + std::min<qsizetype>(length, firmware.size()));
        if (!pacer.inject.empty())
            pacer.inject[0] = 1;
    }

    rig.flash().Button5Click();
    FUZZ_CHECK(test::runEventsUntil([&] { return !rig.flash().isRunning(); }, 15000));

    const bool complete = std::find(rig.messages.begin(), rig.messages.end(),
                                    FlashMessage::WriteComplete) != rig.messages.end();
    if (std::getenv("QXT_FUZZ_VERBOSE"))
        std::fprintf(stderr, "messages %zu, complete %d\n", rig.messages.size(), int(complete));
    if (complete) {
        const std::size_t chunks = (std::size_t(firmware.size()) + 31) / 32;
        const std::vector<std::uint8_t> memory =
            device->memory(0x100, std::size_t(firmware.size()));
        FUZZ_CHECK(QByteArray(reinterpret_cast<const char*>(memory.data()),
                              qsizetype(memory.size())) == firmware);
        QFile dump(QStringLiteral("test.bin"));
        FUZZ_CHECK(dump.open(QIODevice::ReadOnly));
        const QByteArray dumped = dump.readAll();
        FUZZ_CHECK(dumped.size() == qsizetype(256 + chunks * 32));
        FUZZ_CHECK(dumped.left(256) == QByteArray(256, '\0'));
        FUZZ_CHECK(dumped.mid(256) == cameBack(device->wireLog(), chunks));
    }
    bus.unplug(device->info().path);
    test::runEventsUntil([] { return false; }, 0);
    return 0;
}
