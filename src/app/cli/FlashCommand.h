#pragma once

#include "app/cli/CliCommand.h"

namespace qxt::cli {

// flash FILE: the flash button's whole procedure, on one controller or many.
class FlashCommand final : public CliCommand
{
public:
    CommandLine::Command command() const override { return CommandLine::Command::Flash; }
    QString name() const override { return QStringLiteral("flash"); }
    QString operand() const override { return QStringLiteral("FILE"); }
    QStringList summary() const override;
    int run(CommandRun& run) const override;
    QList<QCommandLineOption> options() const override;
    QString take(const QCommandLineParser& parser, CommandLine& line) const override;
};

} // namespace qxt::cli
