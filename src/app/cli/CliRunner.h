#pragma once

#include "app/cli/ProgressPrinter.h"
#include "device/HidBackend.h"
#include "flashing/ControllerSession.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace qxt::cli {

// What a run of the command line works with. The defaults are the real ones;
// tests put in a simulated bus, a fast pacer and buffers.
struct CliEnvironment
{
    // The devices to work on; null: the system's, or --simulate's.
    HidBackend* backend = nullptr;
    // One pacer per controller; null: the real pacing.
    ControllerSession::PacerFactory pacers;
    // Empty functions: standard output and standard error.
    Console console;
    // Where the bytes of `backup -o -` go, all of them or the system's reason
    // why not; empty: standard output.
    std::function<bool(QByteArrayView bytes, QString* reason)> bytesOut;
    // Whether standard output is a terminal; unset: ask the system.
    std::optional<bool> terminal;
    // The terminal's width in columns; unset: ask the system at each redraw.
    std::optional<int> columns;
    // Ctrl+C, SIGTERM, SIGHUP and the signals that would otherwise kill the
    // program mid-write (see SignalWatch); off in tests that run in-process.
    bool watchInterrupts = true;
    // Where --simulate-plug key reads its keys.
    int keys = 0; // standard input
};

// The whole program after QCoreApplication has been created, on the main
// thread. `arguments` leaves out the program name. Returns the exit status.
int runCommandLine(const QStringList& arguments, CliEnvironment environment = {});

} // namespace qxt::cli
