#pragma once

#include "app/cli/CommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>

#include <memory>
#include <vector>

namespace qxt::cli {

class CommandRun;

// One command of the command line, as it declares itself: its name, its
// operand, what it does, and the options it takes. The parser and the help
// text are made from these declarations, so the two never disagree.
class CliCommand
{
public:
    virtual ~CliCommand() = default;

    virtual CommandLine::Command command() const = 0;
    virtual QString name() const = 0;
    // The operand's name in the usage ("FILE"), empty for none.
    virtual QString operand() const { return {}; }
    // How the help shows it: the name, then the operand.
    virtual QString usage() const;
    // What the command does, for the help: lines of at most 56 characters.
    virtual QStringList summary() const = 0;
    // The options that only this command takes.
    virtual QList<QCommandLineOption> options() const { return {}; }

    // Takes what the parser found into `line`; empty when it is well-formed,
    // otherwise what is wrong, in the tool's words.
    virtual QString take(const QCommandLineParser& parser, CommandLine& line) const;

    // Runs the command with what `run` holds; returns the exit status.
    virtual int run(CommandRun& run) const = 0;

    // Every command, in the order the help lists them.
    static const std::vector<std::unique_ptr<CliCommand>>& all();
    static const CliCommand* named(const QString& name);
    static const CliCommand* of(CommandLine::Command command);
};

// The options every command takes, before or after its name.
namespace GlobalOption {
QCommandLineOption json();
QCommandLineOption simulate();
QCommandLineOption simulatePlug();
QCommandLineOption vendorId();
QCommandLineOption quiet();
QCommandLineOption verbose();
QCommandLineOption help();
QCommandLineOption version();
QList<QCommandLineOption> all();
// Takes --json, --simulate, --simulate-plug and --vendor-id; empty when they are well-formed.
QString take(const QCommandLineParser& parser, CommandLine& line);
} // namespace GlobalOption

} // namespace qxt::cli
