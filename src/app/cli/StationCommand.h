#pragma once

#include "app/cli/CliCommand.h"

namespace qxt::cli {

// station FILE: waits for controllers and flashes each one as it is plugged
// in, several at once, until it is told to stop.
class StationCommand final : public CliCommand
{
public:
    CommandLine::Command command() const override { return CommandLine::Command::Station; }
    QString name() const override { return QStringLiteral("station"); }
    QString operand() const override { return QStringLiteral("FILE"); }
    QStringList summary() const override;
    int run(CommandRun& run) const override;
    QList<QCommandLineOption> options() const override;
    QString take(const QCommandLineParser& parser, CommandLine& line) const override;
};

} // namespace qxt::cli
