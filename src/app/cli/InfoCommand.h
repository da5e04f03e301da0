#pragma once

#include "app/cli/CliCommand.h"

namespace qxt::cli {

// info FILE: the file's identity, and whether it fits each controller.
class InfoCommand final : public CliCommand
{
public:
    CommandLine::Command command() const override { return CommandLine::Command::Info; }
    QString name() const override { return QStringLiteral("info"); }
    QString operand() const override { return QStringLiteral("FILE"); }
    QStringList summary() const override;
    int run(CommandRun& run) const override;
};

} // namespace qxt::cli
