/*
 * Gives the info command's summary, one sentence split over two list entries.
 */
#include "app/cli/InfoCommand.h"

namespace qxt::cli {

QStringList InfoCommand::summary() const
{
    return {QStringLiteral("the file's checksum and identity, and for each connected"),
            QStringLiteral("controller whether the file fits it")};
}

} // namespace qxt::cli
