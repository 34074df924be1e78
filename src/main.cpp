#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include "app/endpoints.h"
#include "version.h"

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tundrel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TUNDREL_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Tundrel: карты BeatSaver для Beat Saber и Song Beater"));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption endpoint_option(
        QStringLiteral("endpoint"),
        QStringLiteral("Адрес внешней службы для разработки и тестов, ИМЯ одно из: %1. Можно повторять.")
            .arg(Endpoints::NAMES().join(QStringLiteral(", "))),
        QStringLiteral("ИМЯ=АДРЕС"));
    parser.addOption(endpoint_option);
    parser.process(app);

    const Endpoints::Parsed endpoints = Endpoints::parse(parser.values(endpoint_option));
    if (!endpoints.ok) {
        QTextStream(stderr) << "tundrel: " << endpoints.error << '\n';
        return 2;
    }

    QTextStream(stdout) << "Tundrel " << TUNDREL_VERSION
                        << ": the window is not built yet; run the tests with bash scripts/test.sh\n";
    return 0;
}
