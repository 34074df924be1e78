/*
 * Takes one picture of the application's window without a display. Arguments are checked first,
 * then the optional headset fakes are put in place, and after that the services and the window are
 * built, so that these start out with the faked device. The picture itself is taken by two nested
 * timers once the event loop runs. The exit status is 0 for a saved picture, 1 for a failed save
 * and 2 for an argument that main refuses.
 */
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <cstdio>
#include <memory>

#include "app/app_services.h"
#include "settings/endpoints.h"
#include "platform/saf_folder.h"
#include "platform/credential_store.h"
#include "platform/fake_device_info.h"
#include "platform/fake_plugin.h"
#include "library/quest_paths.h"
#include "ui/shell/app.h"
#include "ui/shell/app_theme.h"
#include "ui/shell/screen.h"

// screen_shot --out FILE [--size WxH] [--target NAME] [--scroll PIXELS]
//             [--headset granted|refused] [--endpoint NAME=URL ...]
// Opens the real window offscreen, goes to the target tab, waits for it to
// settle and saves the window. With --headset the device facts say Android
// (all-files access granted or refused) and a fake shared-folder plug-in
// answers with access granted and two maps in the inbox.
int main(int argc, char* argv[])
{
    // Has to come before QApplication, which chooses its platform plug-in while it is constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    application.setApplicationName(QStringLiteral("Tundrel"));

    QCommandLineParser parser;
    const QCommandLineOption out_option(QStringLiteral("out"), QStringLiteral("PNG to write."), QStringLiteral("FILE"));
    const QCommandLineOption size_option(QStringLiteral("size"), QStringLiteral("Window size."), QStringLiteral("WxH"),
                                         QStringLiteral("1280x720"));
    const QCommandLineOption target_option(QStringLiteral("target"), QStringLiteral("Tab to open."),
                                           QStringLiteral("NAME"), QStringLiteral("settings"));
    const QCommandLineOption scroll_option(QStringLiteral("scroll"), QStringLiteral("Scroll the tab down."),
                                           QStringLiteral("PIXELS"), QStringLiteral("0"));
    const QCommandLineOption headset_option(QStringLiteral("headset"), QStringLiteral("Fake a headset."),
                                            QStringLiteral("granted|refused"));
    const QCommandLineOption endpoint_option(QStringLiteral("endpoint"), QStringLiteral("Service address."),
                                             QStringLiteral("NAME=URL"));
    parser.addOptions({out_option, size_option, target_option, scroll_option, headset_option, endpoint_option});
    // Ends the program by itself on an unknown option, so the checks below see known options only.
    parser.process(application);
    if (!parser.isSet(out_option)) {
        std::fprintf(stderr, "screen_shot: --out FILE is needed\n");
        return 2;
    }
    // "1280x720" gives 1280 and 720. A missing or non-numeric part becomes 0 and is refused below,
    // so "1280" alone is an error.
    const QStringList size = parser.value(size_option).split(QLatin1Char('x'));
    const int width = size.value(0).toInt();
    const int height = size.value(1).toInt();
    if (width <= 0 || height <= 0) {
        std::fprintf(stderr, "screen_shot: --size takes WxH\n");
        return 2;
    }
    const Endpoints::Parsed endpoints = Endpoints::parse(parser.values(endpoint_option));
    if (!endpoints.error.isEmpty()) {
        std::fprintf(stderr, "screen_shot: %s\n", qPrintable(endpoints.error));
        return 2;
    }

    // Declared ahead of the window and outside the block, so the plug-in is destroyed after the
    // window. It stays null without --headset.
    std::unique_ptr<FakePlugin> quorvel;
    if (parser.isSet(headset_option)) {
        auto device = std::make_shared<FakeDeviceInfo>();
        device->android = true;
        device->mobile = true;
        device->system_name = QStringLiteral("Android");
        device->system_version = QStringLiteral("14");
        device->device_model = QStringLiteral("Quest 3");
        // Any value other than "granted" counts as refused. The plug-in's answers below are the
        // same in both cases.
        if (parser.value(headset_option) == QLatin1String("granted"))
            device->permissions.append(QString::fromLatin1(DeviceInfo::ALL_FILES_PERMISSION));
        DeviceInfo::set_current(device);
        quorvel = std::make_unique<FakePlugin>(QString::fromLatin1(SafFolder::PLUGIN_NAME));
        quorvel->results.insert(QStringLiteral("hasAccess"), true);
        quorvel->results.insert(QStringLiteral("hasFileManager"), true);
        quorvel->results.insert(QStringLiteral("accessRoot"), QStringLiteral("Android/data"));
        quorvel->results.insert(QStringLiteral("folderSummary"), QStringLiteral("2 карты, 14 МБ"));
        const QString inbox = QuestPaths::resolve(QuestPaths::inbox_dir());
        // Creates real folders along with their parents, and succeeds if they are already there,
        // so the tool can be run repeatedly.
        QDir().mkpath(inbox + QStringLiteral("/Map One"));
        QDir().mkpath(inbox + QStringLiteral("/Map Two"));
    }

    AppTheme::install();
    App app(AppServices::build(endpoints.endpoints, std::make_shared<MemoryCredentialStore>()));
    app.resize(width, height);
    app.start();
    app.show();
    const std::optional<Target> target = Navigation::from_name(parser.value(target_option));
    if (!target) {
        std::fprintf(stderr, "screen_shot: unknown screen %s\n", qPrintable(parser.value(target_option)));
        return 2;
    }
    app.navigate(*target);

    const QString out = parser.value(out_option);
    const int scroll = parser.value(scroll_option).toInt();
    // Stays 1 until a save has succeeded.
    int status = 1;
    // The delay gives the tab time to load and lay itself out, as the scroll bar has no useful
    // range before that. Capturing by reference works because main's variables live until exec()
    // returns.
    QTimer::singleShot(1500, &app, [&] {
        if (Screen* screen = app.current_screen()) {
            // A tab without a scroll area is saved as it stands. The scroll bar limits the value
            // to its range, so a number that is too large ends at the bottom.
            if (auto* area = screen->findChild<QScrollArea*>())
                area->verticalScrollBar()->setValue(scroll);
        }
        // A second, shorter wait lets the scrolled content settle before the grab.
        QTimer::singleShot(300, &app, [&] {
            // The image format follows from the file's suffix, so an unknown suffix makes the save
            // fail. The status is set before quit() lets exec() return.
            status = app.grab().save(out) ? 0 : 1;
            application.quit();
        });
    });
    application.exec();
    return status;
}
