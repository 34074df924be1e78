// Opening the settings tab and drawing its folder cards anew, with a Beat
// Saber folder that holds 1 000 map folders: each drawing runs both
// detections with their write probes and lists the existing subfolders.
//
//   build/bench/bench_settings [runs]

#include "bench_support.h"

#include "catalogue/beatsaver_api.h"
#include "app/app_services.h"
#include "settings/app_settings.h"
#include "platform/credential_store.h"
#include "library/download_manager.h"
#include "library/quest_paths.h"
#include "ui/shell/app_theme.h"
#include "ui/screens/settings_folders_section.h"
#include "ui/screens/settings_screen.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <memory>

// Builds the folder tree and services once, then times a new settings screen per run in two parts:
// opening it, and one click that redraws its cards. Medians of both go to stdout.
int main(int argc, char* argv[])
{
    QTemporaryDir home;
    if (!Bench::use_temporary_app_data(home))
        return 1;
    // Qt picks its platform plugin while QApplication is constructed, so this has to be set before
    // it; no display is then needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    Bench::name_application();
    AppTheme::install();
    // Without an argument 5 runs; "0" or text that atoi reads as 0 becomes 1, so the medians have
    // at least one sample.
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;

    const QString levels = QuestPaths::resolve(QuestPaths::BEAT_SABER_LEVELS);
    // The prefix is the index as four hex digits, so i = 255 gives "00ff Map 255" and no two
    // folders share a name.
    for (int i = 0; i < 1000; ++i)
        QDir().mkpath(levels + QStringLiteral("/%1 Map %2").arg(i, 4, 16, QLatin1Char('0')).arg(i));

    auto settings = std::make_shared<AppSettings>(std::make_shared<MemoryCredentialStore>(),
                                                  home.filePath(QStringLiteral("settings.cfg")));
    DownloadManager downloads(settings);
    AppServices services;
    services.settings = settings;
    // A plain pointer to a local: the screens using these services are destroyed inside the loop,
    // before downloads goes.
    services.downloads = &downloads;
    services.api = std::make_shared<BeatSaverAPI>(&services, QStringLiteral("http://127.0.0.1:9"));

    std::vector<double> open_ms, redraw_ms;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer clock;
        clock.start();
        auto screen = std::make_unique<SettingsScreen>();
        screen->setup(&services, {}, Target::SETTINGS);
        screen->resize(1280, 720);
        screen->show();
        // show() leaves layout and paint events queued; handling them here brings the first paint
        // into the figure.
        QCoreApplication::processEvents();
        open_ms.push_back(clock.nsecsElapsed() / 1e6);

        // "Проверить запись" draws the cards anew, each with a fresh detection.
        QPushButton* check = screen->folders()->card_button(QuestPaths::TARGET_BEAT_SABER, QStringLiteral("Проверить запись"));
        // Restarted after the button lookup, so only the click and the repaint it causes are
        // counted.
        clock.restart();
        check->click();
        QCoreApplication::processEvents();
        redraw_ms.push_back(clock.nsecsElapsed() / 1e6);
    }
    std::printf("settings tab with 1 000 map folders, median of %d runs:\n", runs);
    std::printf("  open and first paint: %.1f ms (goal < 100 ms)\n", Bench::median(open_ms));
    std::printf("  folder cards drawn anew (detection, write test, subfolders): %.1f ms (goal < 100 ms)\n",
                Bench::median(redraw_ms));
    return 0;
}
