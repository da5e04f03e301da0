#pragma once

#include "app/cli/CliCommand.h"

namespace qxt::cli {

// backup -o FILE: the controller's flashable range, laid out like a firmware file.
class BackupCommand final : public CliCommand
{
public:
    CommandLine::Command command() const override { return CommandLine::Command::Backup; }
    QString name() const override { return QStringLiteral("backup"); }
    QString usage() const override { return QStringLiteral("backup -o FILE"); }
    QStringList summary() const override;
    int run(CommandRun& run) const override;
    QList<QCommandLineOption> options() const override;
    QString take(const QCommandLineParser& parser, CommandLine& line) const override;
};

} // namespace qxt::cli
