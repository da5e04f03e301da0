#pragma once

#include "app/cli/CliRunner.h"
#include "simulator/SimulatedBus.h"
#include "support/FastPacer.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qxt::test {

inline constexpr std::uint16_t RigVendor = 0x054C;
inline constexpr std::uint16_t RigProduct = 0x5210;
inline constexpr std::uint16_t RigVersion = 0x2105;

// The command line run in-process on a simulated bus, with fast pacing, a
// settings file of its own and the output kept.
class CliRig
{
public:
    CliRig() { EXPECT_TRUE(m_folder.isValid()); }

    std::shared_ptr<sim::SimulatedDevice> plug()
    {
        HidDeviceInfo info;
        info.vendorId = RigVendor;
        info.productId = RigProduct;
        info.usagePage = 0xFF00;
        auto device = bus.plug(info);
        device->setIdentity({RigVendor, RigProduct, RigVersion});
        // A real controller's pace: faster replies would only test how fast
        // a reader thread gets scheduled, as the simulated kernel keeps 64.
        device->setReplyTiming({std::chrono::microseconds(200), std::chrono::milliseconds(1)});
        return device;
    }

    // A firmware file of `size` random bytes carrying `version` (and so the
    // hardware revision in its high four bits) in its identity block.
    QString firmware(const QString& name, qsizetype size, std::uint16_t version = 0x2107,
                     std::uint16_t product = RigProduct)
    {
        QByteArray bytes(size, '\0');
        for (char& byte : bytes)
            byte = static_cast<char>(QRandomGenerator::global()->bounded(256));
        const std::uint8_t identity[] = {RigVendor >> 8,
                                         RigVendor & 0xFF,
                                         std::uint8_t(product >> 8),
                                         std::uint8_t(product & 0xFF),
                                         std::uint8_t(version >> 8),
                                         std::uint8_t(version & 0xFF)};
        for (qsizetype index = 0; index < 6 && 0x1700 + index < size; ++index)
            bytes[0x1700 + index] = static_cast<char>(identity[index]);
        return write(name, bytes);
    }

    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = this->path(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_EQ(file.write(bytes), bytes.size());
        return path;
    }

    QByteArray read(const QString& name) const
    {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QString path(const QString& name) const { return m_folder.filePath(name); }
    QString folder() const { return m_folder.path(); }

    int run(QStringList arguments)
    {
        out.clear();
        err.clear();
        writes.clear();
        bytesOut.clear();
        cli::CliEnvironment environment;
        environment.backend = backend ? backend : &bus;
        environment.pacers = pacers ? pacers : [] { return std::make_unique<FastPacer>(); };
        environment.console.out = [this](const QString& text) {
            out += text;
            writes.append(text);
        };
        environment.console.err = [this](const QString& text) {
            err += text;
            writes.append(text);
        };
        environment.bytesOut = [this](QByteArrayView bytes, QString* reason) {
            if (!bytesOutFailure.isEmpty()) {
                *reason = bytesOutFailure;
                return false;
            }
            bytesOut.append(bytes);
            return true;
        };
        environment.terminal = terminal;
        environment.columns = columns;
        environment.watchInterrupts = watchSignals;
        return cli::runCommandLine(arguments, std::move(environment));
    }

    // Standard output as JSON objects, one a line.
    std::vector<QJsonObject> jsonEvents() const
    {
        std::vector<QJsonObject> events;
        for (const QString& line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            QJsonParseError error{};
            const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8(), &error);
            EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
            events.push_back(document.object());
        }
        return events;
    }

    sim::SimulatedBus bus;
    // What the run sees instead of the bus, such as a decorator of it.
    HidBackend* backend = nullptr;
    // Each controller's pacer; empty: one whose pauses take no time.
    ControllerSession::PacerFactory pacers;
    // Whether the run takes its standard output for a terminal.
    bool terminal = false;
    // That terminal's width: a classic terminal's, whatever the width of the
    // one the tests run in.
    std::optional<int> columns = 80;
    // Whether the run handles the process's signals, as the program does.
    bool watchSignals = false;
    QString out;
    QString err;
    // Both, write by write, in the order a terminal showing both gets them.
    QStringList writes;
    // The bytes of `backup -o -`, and the system's reason to fail them with
    // (empty: they go through).
    QByteArray bytesOut;
    QString bytesOutFailure;

private:
    QTemporaryDir m_folder;
};

inline QByteArray flashedRange(const sim::SimulatedDevice& device, qsizetype size)
{
    const std::vector<std::uint8_t> memory = device.memory(0x100, static_cast<std::size_t>(size));
    return QByteArray(reinterpret_cast<const char*>(memory.data()), size);
}

// A controller as a write broken off after its first `reports` data reports
// leaves it: those hold the file, the rest of the file's range holds other
// bytes (every one of them differs from the file's). With 185 reports or
// more the identity block, file offset 0x1700, is in and shows the file's
// version. All of them: it holds the file.
inline void writeFirstReports(sim::SimulatedDevice& device, const QByteArray& file, int reports)
{
    std::vector<std::uint8_t> memory(static_cast<std::size_t>(file.size()));
    for (qsizetype index = 0; index < file.size(); ++index) {
        const auto byte = static_cast<std::uint8_t>(file[index]);
        memory[static_cast<std::size_t>(index)] =
            index < qsizetype(reports) * 32 ? byte : static_cast<std::uint8_t>(~byte);
    }
    device.setMemory(0x100, memory);
}

// The commands the controller was sent with `code` (2 write, 3 read), as
// address and length.
inline std::vector<std::pair<unsigned, unsigned>> commandsSent(const sim::SimulatedDevice& device,
                                                               std::uint8_t code)
{
    std::vector<std::pair<unsigned, unsigned>> sent;
    for (const sim::WireRecord& record : device.wireLog(sim::WireDirection::ToDevice)) {
        const auto& bytes = record.bytes;
        if (bytes.size() > 8 && bytes[1] == 0x33 && bytes[2] == 0xCC && bytes[3] == 0x55 &&
            bytes[4] == code)
            sent.emplace_back(bytes[5] << 8 | bytes[6], bytes[7] << 8 | bytes[8]);
    }
    return sent;
}

} // namespace qxt::test
