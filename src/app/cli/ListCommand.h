#pragma once

#include "app/cli/CliCommand.h"

namespace qxt::cli {

// list: every connected controller and its identity.
class ListCommand final : public CliCommand
{
public:
    CommandLine::Command command() const override { return CommandLine::Command::List; }
    QString name() const override { return QStringLiteral("list"); }
    QStringList summary() const override;
    int run(CommandRun& run) const override;
};

} // namespace qxt::cli
