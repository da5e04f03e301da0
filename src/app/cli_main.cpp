#include "app/cli/CliRunner.h"

#include <QCoreApplication>

// The tool on the command line: Qt Core only, no window.
int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("QXT_BT_ISP"));
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    return qxt::cli::runCommandLine(arguments);
}
