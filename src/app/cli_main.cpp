#include "app/cli/CliRunner.h"
#include "common/FileName.h"

#include <QCoreApplication>

// The tool on the command line: Qt Core only, no window.
int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("QXT_BT_ISP"));
    // From argv itself, not QCoreApplication::arguments(): that turns a byte
    // that is no UTF-8 into U+FFFD, and a file name so changed names another
    // file, or none.
    QStringList arguments;
    for (int index = 1; index < argc; ++index)
        arguments.append(qxt::fileNameFromBytes(argv[index]));
    return qxt::cli::runCommandLine(arguments);
}
