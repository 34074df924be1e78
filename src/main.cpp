#include <QCoreApplication>
#include <QTextStream>

#include "version.h"

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tundrel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TUNDREL_VERSION));
    QTextStream(stdout) << "Tundrel " << TUNDREL_VERSION
                        << ": the window is not built yet; run the tests with bash scripts/test.sh\n";
    return 0;
}
