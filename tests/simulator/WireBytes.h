#pragma once

#include <QtGlobal>

#include <array>
#include <cstdint>
#include <vector>

namespace qxt::sim::test {

// Reports built by hand from the byte layout, independent of both the
// protocol module and the simulator.
using Bytes = std::vector<std::uint8_t>;

inline Bytes commandReport(std::uint8_t command, std::uint16_t address, std::uint16_t length)
{
    Bytes report(49, 0);
    report[0] = 0x01;
    report[1] = 0x33;
    report[2] = 0xCC;
    report[3] = 0x55;
    report[4] = command;
    report[5] = static_cast<std::uint8_t>(address >> 8);
    report[6] = static_cast<std::uint8_t>(address);
    report[7] = static_cast<std::uint8_t>(length >> 8);
    report[8] = static_cast<std::uint8_t>(length);
    return report;
}

inline Bytes readCommand(std::uint16_t address, std::uint16_t length)
{
    return commandReport(3, address, length);
}

inline Bytes writeCommand(std::uint16_t address, std::uint16_t length)
{
    return commandReport(2, address, length);
}

// A data report whose 32 bytes are `first`, `first + 1`, ...
inline Bytes dataReport(std::uint8_t first)
{
    Bytes report(49, 0);
    report[0] = 0x01;
    for (int i = 0; i < 32; ++i)
        report[1 + i] = static_cast<std::uint8_t>(first + i);
    return report;
}

// The 32 data bytes of an input report.
inline Bytes dataOf(const Bytes& report)
{
    return {report.begin() + 1, report.begin() + 33};
}

// Collects qWarning output, so a test can see that a violation was loud.
class WarningCatcher
{
public:
    WarningCatcher() : m_previous(qInstallMessageHandler(&WarningCatcher::handle))
    {
        messages().clear();
    }
    ~WarningCatcher() { qInstallMessageHandler(m_previous); }
    WarningCatcher(const WarningCatcher&) = delete;
    WarningCatcher& operator=(const WarningCatcher&) = delete;

    static std::vector<QString>& messages()
    {
        static std::vector<QString> collected;
        return collected;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& message)
    {
        if (type == QtWarningMsg)
            messages().push_back(message);
    }

    QtMessageHandler m_previous;
};

} // namespace qxt::sim::test
