/*
 * Gives the list command's summary, one phrase that runs on over two list entries.
 */
#include "app/cli/ListCommand.h"

namespace qxt::cli {

QStringList ListCommand::summary() const
{
    return {QStringLiteral("every connected controller: USB port, device path, USB product ID,"),
            QStringLiteral("identity (vendor, product, version, hardware revision)")};
}

} // namespace qxt::cli
