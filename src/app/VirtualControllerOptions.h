#pragma once

#include "simulator/SimulatedController.h"

#include <QString>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

class QCoreApplication;

namespace qxt::app {

// The virtual controller's exit statuses.
constexpr int kExitClean = 0;
constexpr int kExitSetupFailed = 1;
constexpr int kExitReportsRejected = 2;

struct VirtualControllerOptions
{
    QString name;
    std::uint16_t productId = 0;
    sim::SimulatedIdentity identity;
    bool answer = true;
    std::optional<std::size_t> unplugAfter;
    // After an unplug asked for, plugged in again this long after, memory kept.
    std::optional<std::chrono::milliseconds> replugAfter;
    std::chrono::milliseconds replyDelay{0};
    std::chrono::milliseconds replyInterval{1};
    // A gadget takes each next report this long after a data report.
    std::chrono::milliseconds dataReportDelay{0};
    std::optional<std::chrono::seconds> exitAfter;
    bool log = false;
    QString memoryFile;
    // The USB device controller a gadget plugs into; empty: uhid.
    QString udc;
};

// The options of the command line; nullopt after a message on standard
// error. --help and --version print and end the program here.
std::optional<VirtualControllerOptions>
parseVirtualControllerOptions(const QCoreApplication& application);

} // namespace qxt::app
