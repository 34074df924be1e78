#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QTextStream>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "app/app_services.h"
#ifdef Q_OS_ANDROID
#include "platform/android_platform.h"
#endif
#include "settings/endpoints.h"
#include "settings/layout_mode.h"
#include "ui/shell/app.h"
#include "ui/shell/startup_probe.h"
#include "version.h"

int main(int argc, char* argv[])
{
#ifdef __GLIBC__
    // Decoded covers and their scaling buffers are large, short-lived blocks,
    // made on worker threads. With glibc's sliding threshold they soon come
    // from the heap and, once freed, stay resident as fragments; a fixed
    // threshold keeps them mapped and returns them at once.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
    QApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tundrel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TUNDREL_VERSION));
#ifdef Q_OS_ANDROID
    AndroidPlatform::start(&application);
#endif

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
    parser.process(application);

    const Endpoints::Parsed endpoints = Endpoints::parse(parser.values(endpoint_option));
    if (!endpoints.ok) {
        QTextStream(stderr) << "tundrel: " << endpoints.error << '\n';
        return 2;
    }

    App app(AppServices::build(endpoints.endpoints));
    app.resize(LayoutMode::BASE_LANDSCAPE);
    app.start();
    app.show();

    StartupProbe::attach_if_asked(&app);
    return application.exec();
}
