#pragma once

#include "app/cli/CliCommand.h"
#include "app/cli/ProgressPrinter.h"

namespace qxt::cli {

// report LOG...: a shift's tally from the station's records, per hour and
// per port, with the failures by reason; --html FILE writes it as a page as
// well. It touches no controller.
class ReportCommand final : public CliCommand
{
public:
    CommandLine::Command command() const override { return CommandLine::Command::Report; }
    QString name() const override { return QStringLiteral("report"); }
    QString operand() const override { return QStringLiteral("LOG..."); }
    QStringList summary() const override;
    QList<QCommandLineOption> options() const override;
    QString take(const QCommandLineParser& parser, CommandLine& line) const override;

    int run(CommandRun& run) const override;
    // The whole command; returns the exit status.
    static int report(const CommandLine& line, Console& console);
};

} // namespace qxt::cli
