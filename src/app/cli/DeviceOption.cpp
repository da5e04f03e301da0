/*
 * Declares the repeatable --device option and moves its values into the command line, so that the
 * commands taking it share one spelling and one check.
 */
#include "app/cli/DeviceOption.h"

namespace qxt::cli {

QCommandLineOption deviceOption(const QString& description)
{
    return {QStringLiteral("device"), description, QStringLiteral("PATH|PORT")};
}

QString takeDevices(const QCommandLineParser& parser, CommandLine& line)
{
    for (const QString& device : parser.values(QStringLiteral("device"))) {
        // Trimming serves the test only: a blank value is refused, any other is stored as typed,
        // outer spaces included.
        if (device.trimmed().isEmpty() || device.contains(QLatin1Char('\n')))
            return QStringLiteral("bad device address '%1'").arg(device);
        line.devices.append(device);
    }
    return {};
}

} // namespace qxt::cli
