#pragma once

#include "app/cli/CliCommand.h"

namespace qxt::cli {

// verify FILE: whether each controller holds FILE, by reading the range it
// covers and comparing it. Nothing is written.
class VerifyCommand final : public CliCommand
{
public:
    CommandLine::Command command() const override { return CommandLine::Command::Verify; }
    QString name() const override { return QStringLiteral("verify"); }
    QString operand() const override { return QStringLiteral("FILE"); }
    QStringList summary() const override;
    QList<QCommandLineOption> options() const override;
    QString take(const QCommandLineParser& parser, CommandLine& line) const override;
    int run(CommandRun& run) const override;
};

} // namespace qxt::cli
