#pragma once

#include "app/cli/CommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

namespace qxt::cli {

// --device PATH or PORT (a device path, its name, or the USB port path that
// every output shows first), which flash and backup both take.
QCommandLineOption deviceOption(const QString& description);
// Takes every --device given, in order; empty when each is well-formed.
QString takeDevices(const QCommandLineParser& parser, CommandLine& line);

} // namespace qxt::cli
