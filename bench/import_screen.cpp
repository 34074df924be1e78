// The import tab under load, headless.
//
// 1. A 250-track import while its search runs against a BeatSaver search on
//    127.0.0.1 that answers at once, with the filter "Все" showing 60 rows:
//    the interface work of each search_progress (the screen's handler, timed
//    between a handler connected before it and one after it), the full
//    rebuilds of the list per second, and the frame clock while the search
//    spinner turns.
// 2. Opening the tab in the real shell with a 1 000-track import saved: the
//    time from the press on "Импорт" until its first rows are laid out and painted.
// 3. is_installed for maps that are not installed, over the same 1 000 maps.
// 4. The list of every track shown at once (200 and 5 000 found tracks, each
//    in a child process of its own): resident memory with the import loaded
//    and then with the list on show, and real wheel scrolling through new
//    pages (wheel events sent to the window, each followed by its repaint):
//    interface CPU time per page (a page: the view's height), early and late
//    in the list, and how much of it the wheel's own handling takes. Anchor:
//    one repaint of the whole window, in the same run.
//
//   QT_QPA_PLATFORM=offscreen bench_import_screen [--tracks N] [--pause SECONDS] [--open-only]
//   QT_QPA_PLATFORM=offscreen bench_import_screen --list-only [--list N]
#include "bench_support.h"

#include "support/fake_http_server.h"
#include "support/map_builder.h"

#include "catalogue/beatsaver_api.h"
#include "net/json.h"
#include "app/app_services.h"
#include "settings/app_settings.h"
#include "import/yandex_store.h"
#include "platform/credential_store.h"
#include "library/download_manager.h"
#include "ui/shell/app.h"
#include "net/frame_clock.h"
#include "ui/screens/yandex_screen.h"
#include "ui/widgets/drag_scroll_container.h"
#include "ui/widgets/match_row.h"
#include "ui/widgets/virtual_list.h"
#include "ui/widgets/wheel_guard.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <malloc.h>
#include <deque>
#include <vector>

namespace {

using Answer = FakeHttpServer::Answer;

QJsonObject doc_for(int n, int k)
{
    return MapBuilder::MapDoc(MapBuilder::map_id(n * 10 + k))
        .song(k == 0 ? QStringLiteral("Track %1").arg(n) : QStringLiteral("Track %1 %2").arg(n).arg(k),
              k == 0 ? QStringLiteral("Artist %1").arg(n) : QStringLiteral("Band %1").arg(k))
        .stats(1000, 500, 90 + n % 7 + (k == 0 ? 100 : 0), 3, 0.9)
        .json();
}

// Four of five tracks find their own map among ten; the fifth finds nothing.
QByteArray page_for(int n)
{
    QList<QJsonObject> docs;
    if (n % 5 != 4) {
        for (int k = 0; k < 10; ++k)
            docs << doc_for(n, k);
    }
    return Json::compact(MapBuilder::search_page(docs));
}

PlaylistData playlist(int count)
{
    PlaylistData data;
    data.ok = true;
    data.source = QStringLiteral("spotify");
    data.title = QStringLiteral("Bench");
    for (int i = 0; i < count; ++i)
        data.tracks << PlaylistData::make_track(QStringLiteral("Track %1").arg(i), QStringLiteral("Artist %1").arg(i), 180000);
    return data;
}

double percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(double(values.size()) * share))];
}

void search_while_showing(int count, double pause)
{
    QTemporaryDir dir;
    FakeHttpServer server;
    server.on("GET", QStringLiteral("/search/text/0"), [](const FakeHttpServer::Request& request) {
        const QString q = request.query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded);
        bool ok = false;
        const int n = q.startsWith(QLatin1String("track ")) ? q.mid(6).section(QLatin1Char(' '), 0, 0).toInt(&ok) : -1;
        return Answer::json(ok ? page_for(n) : Json::compact(MapBuilder::search_page({})));
    });

    QWidget window;
    window.resize(1280, 720);
    auto* services = new AppServices(&window);
    services->settings = std::make_shared<AppSettings>(nullptr, dir.filePath(QStringLiteral("settings.cfg")));
    services->api = std::make_shared<BeatSaverAPI>(&window, server.base_url());
    services->downloads = new DownloadManager(services->settings, &window);
    auto* store = new YandexStore(&window, dir.filePath(QStringLiteral("yandex_import.json")));
    store->timing().search_pause = pause;
    store->attach(services->api);
    services->yandex = store;
    store->set_playlist(playlist(count));

    // Handlers run in the order connected: the screen's sits between these two.
    QElapsedTimer handler;
    double handler_cpu = 0.0;
    std::vector<double> costs;
    std::vector<double> cpu_costs;
    QObject::connect(store, &YandexStore::search_progress, &window, [&handler, &handler_cpu] {
        handler_cpu = Bench::thread_cpu_ms();
        handler.start();
    });
    auto* column = new QVBoxLayout(&window);
    auto* screen = new YandexScreen;
    column->addWidget(screen);
    screen->setup(services, {}, Screen::TARGET_YANDEX);
    QObject::connect(store, &YandexStore::search_progress, &window, [&] {
        costs.push_back(double(handler.nsecsElapsed()) / 1e6);
        cpu_costs.push_back(Bench::thread_cpu_ms() - handler_cpu);
    });
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::printf("window not exposed\n");
        return;
    }
    screen->set_filter(YandexScreen::FILTER_ALL);
    QTest::qWait(200);

    std::vector<double> frames;
    QObject meter;
    bool searching = false;
    double worst_at = 0.0;
    QElapsedTimer since_start;
    since_start.start();
    FrameClock::instance()->subscribe(&meter, [&](double delta) {
        if (!searching)
            return;
        if (frames.empty() || delta > *std::max_element(frames.begin(), frames.end()))
            worst_at = since_start.elapsed() / 1000.0;
        frames.push_back(delta);
    });
    std::deque<qint64> rebuild_times;
    int most_per_second = 0;
    QElapsedTimer clock;
    int last_rebuilds = screen->rebuild_count();
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &window, [&] {
        const int now_rebuilds = screen->rebuild_count();
        for (int i = last_rebuilds; i < now_rebuilds; ++i)
            rebuild_times.push_back(clock.elapsed());
        last_rebuilds = now_rebuilds;
        while (!rebuild_times.empty() && clock.elapsed() - rebuild_times.front() >= 1000)
            rebuild_times.pop_front();
        most_per_second = std::max(most_per_second, int(rebuild_times.size()));
    });
    watch.start(5);
    std::vector<double> clock_rates;
    QTimer rate_probe;
    QObject::connect(&rate_probe, &QTimer::timeout, &window, [&] {
        if (searching && clock.elapsed() > 1000)
            clock_rates.push_back(FrameClock::instance()->rate());
    });
    rate_probe.start(500);

    const int rebuilds_before = screen->rebuild_count();
    clock.start();
    searching = true;
    screen->search_button()->click();
    while (store->searching() && clock.elapsed() < 600000)
        QTest::qWait(20);
    searching = false;
    const double seconds = clock.nsecsElapsed() / 1e9;
    const int rebuilds = screen->rebuild_count() - rebuilds_before;

    double frame_sum = 0.0;
    for (double f : frames)
        frame_sum += f;
    std::printf("1. search of %d tracks with 60 rows shown, pause %.2f s: %.1f s, %zu progress events, %d found\n", count,
                pause, seconds, costs.size(), store->found_count());
    std::printf("   interface work per search_progress: median %.3f ms, p95 %.3f ms, max %.3f ms (goal < 5 ms); "
                "CPU time median %.3f ms, p95 %.3f ms, max %.3f ms\n",
                percentile(costs, 0.5), percentile(costs, 0.95), percentile(costs, 1.0), percentile(cpu_costs, 0.5),
                percentile(cpu_costs, 0.95), percentile(cpu_costs, 1.0));
    std::printf("   full rebuilds: %d in %.1f s, at most %d within one second (goal <= 2)\n", rebuilds, seconds,
                most_per_second);
    std::printf("   frames: %.1f FPS over %zu frames, p99 frame %.1f ms, worst %.1f ms (at %.1f s); frame clock reads "
                "median %.1f, lowest %.1f (goal >= 55)\n",
                frame_sum > 0 ? double(frames.size()) / frame_sum : 0.0, frames.size(), percentile(frames, 0.99) * 1000,
                percentile(frames, 1.0) * 1000, worst_at, percentile(clock_rates, 0.5),
                clock_rates.empty() ? 0.0 : *std::min_element(clock_rates.begin(), clock_rates.end()));
}

void open_saved_import(int count)
{
    // A saved import of found tracks, each with three candidates.
    {
        YandexStore store;
        store.set_playlist(playlist(count));
        for (int i = 0; i < count; ++i) {
            YandexStore::Match match;
            for (int k = 0; k < 3; ++k) {
                BSMatcher::Entry entry;
                entry.map = BSModels::Map::from_dict(doc_for(i, k));
                entry.title_score = 1.0;
                entry.artist_score = 1.0;
                entry.score = 1.0;
                match.candidates << entry;
            }
            static_cast<BSMatcher::Entry&>(match) = match.candidates.first();
            store.apply_match(i, match);
        }
        store.save_to_disk();
        std::printf("2. saved import: %d tracks, %.1f MB\n", count, QFileInfo(store.path()).size() / 1e6);
    }

    Endpoints endpoints;
    endpoints.beatsaver_api = QStringLiteral("http://127.0.0.1:9");
    QElapsedTimer start_clock;
    start_clock.start();
    App app(AppServices::build(endpoints, std::make_shared<MemoryCredentialStore>()));
    app.resize(1280, 720);
    app.start();
    app.show();
    const double start_ms = start_clock.nsecsElapsed() / 1e6;
    if (!QTest::qWaitForWindowExposed(&app))
        return;
    QTest::qWait(300);

    QElapsedTimer open;
    const double open_cpu = Bench::thread_cpu_ms();
    open.start();
    app.nav_button(Target::YANDEX)->click();
    const double built_ms = open.nsecsElapsed() / 1e6;
    auto* screen = qobject_cast<YandexScreen*>(app.tab_screen(Target::YANDEX));
    // Laid out and painted: one pass of the loop and a repaint of the window.
    QCoreApplication::processEvents();
    app.repaint();
    const double shown_ms = open.nsecsElapsed() / 1e6;
    const double shown_cpu = Bench::thread_cpu_ms() - open_cpu;
    std::printf("   shell start with the import loaded: %.0f ms; tab opened (built) in %.1f ms, first %lld rows painted "
                "after %.1f ms, %.1f ms of it CPU time (goal <= 300 ms)\n",
                start_ms, built_ms, screen ? qlonglong(screen->rows().size()) : 0LL, shown_ms, shown_cpu);

    // 3. Not installed: the answer should come from the index.
    DownloadManager* downloads = app.services->downloads;
    YandexStore* store = app.services->yandex;
    QElapsedTimer misses;
    misses.start();
    int installed = 0;
    for (int i = 0; i < store->track_count(); ++i)
        installed += downloads->is_installed(store->map_for(i)) ? 1 : 0;
    const double miss_ms = misses.nsecsElapsed() / 1e6;
    std::printf("3. is_installed for %d maps not installed: %.2f ms in all, %.1f us each (%d installed)\n",
                store->track_count(), miss_ms, miss_ms * 1000.0 / std::max(1, store->track_count()), installed);
    QElapsedTimer refresh;
    refresh.start();
    screen->on_resume();
    std::printf("   a full refresh of the tab (counts, buttons, 60 rows): %.1f ms\n", refresh.nsecsElapsed() / 1e6);
}

// A wheel notch as the toolkit delivers one from the platform: to the widget
// under the point and up its parents, every application filter seeing it.
void send_wheel(QWidget* window, const QPoint& local, int notches)
{
    WheelGuard::deliver(window, window->mapToGlobal(local), QPoint(0, -120 * notches));
}

// One size of the list, in this process: prints one line the parent reads.
void list_case(int count)
{
    QTemporaryDir dir;
    QWidget window;
    window.resize(1280, 720);
    auto* services = new AppServices(&window);
    services->settings = std::make_shared<AppSettings>(nullptr, dir.filePath(QStringLiteral("settings.cfg")));
    services->downloads = new DownloadManager(services->settings, &window);
    auto* store = new YandexStore(&window, dir.filePath(QStringLiteral("yandex_import.json")));
    services->yandex = store;
    store->set_playlist(playlist(count));
    // Found tracks, one candidate each: every row has its map line and facts.
    for (int i = 0; i < count; ++i) {
        YandexStore::Match match;
        BSMatcher::Entry entry;
        entry.map = BSModels::Map::from_dict(doc_for(i, 0));
        entry.title_score = 1.0;
        entry.artist_score = 1.0;
        entry.score = 1.0;
        match.candidates << entry;
        static_cast<BSMatcher::Entry&>(match) = entry;
        store->apply_match(i, match);
    }
    auto* column = new QVBoxLayout(&window);
    auto* screen = new YandexScreen;
    screen->rows_page = count;
    column->addWidget(screen);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return;
    QTest::qWait(200);
    // What the allocator keeps of freed memory (the decoded search answers)
    // is given back before each figure.
    malloc_trim(0);
    const qint64 loaded_kb = Bench::rss_kb();
    screen->setup(services, {}, Screen::TARGET_YANDEX);
    screen->set_filter(YandexScreen::FILTER_ALL);
    QTest::qWait(300);
    malloc_trim(0);
    const qint64 shown_kb = Bench::rss_kb();

    // Anchor: a repaint of the whole window.
    std::vector<double> repaints;
    for (int i = 0; i < 20; ++i) {
        const double before = Bench::thread_cpu_ms();
        window.repaint();
        repaints.push_back(Bench::thread_cpu_ms() - before);
    }

    DragScrollContainer* scroll = screen->scroll();
    QScrollBar* bar = scroll->verticalScrollBar();
    const QPoint at = scroll->viewport()->mapTo(&window, scroll->viewport()->rect().center());
    const int page = scroll->viewport()->height();
    // Pages of new rows, one notch at a time, each followed by its repaint
    // (the update request the scroll posts).
    // `moving`: the CPU of the wheel's own handling (the scroll, the rows
    // made or handed new tracks), without the paint that follows.
    std::vector<double> moving;
    const auto pages = [&](int wanted) {
        std::vector<double> costs;
        int top = bar->value();
        double cpu = Bench::thread_cpu_ms();
        double wheel = 0.0;
        int still = 0;
        while (int(costs.size()) < wanted && bar->value() < bar->maximum() && still < 50) {
            const int before = bar->value();
            const double start = Bench::thread_cpu_ms();
            send_wheel(&window, at, 1);
            wheel += Bench::thread_cpu_ms() - start;
            // The scroll's repaint, as the window system would ask for it.
            QCoreApplication::processEvents();
            still = bar->value() == before ? still + 1 : 0;
            if (bar->value() - top >= page) {
                const double now = Bench::thread_cpu_ms();
                costs.push_back(now - cpu);
                moving.push_back(wheel);
                cpu = now;
                wheel = 0.0;
                top = bar->value();
            }
        }
        return costs;
    };
    const int page_count = qEnvironmentVariableIntValue("BENCH_PAGES") > 0 ? qEnvironmentVariableIntValue("BENCH_PAGES") : 20;
    const std::vector<double> early = pages(page_count);
    // Far into the list, as far as it goes.
    bar->setValue(std::max(0, bar->maximum() - 25 * page));
    QCoreApplication::processEvents();
    const std::vector<double> late = pages(page_count);
    malloc_trim(0);
    const qint64 scrolled_kb = Bench::rss_kb();
    std::printf("LIST %d %.1f %.1f %.1f %.3f %.3f %.3f %.3f %zu %d %d %.3f\n", count, loaded_kb / 1024.0, shown_kb / 1024.0,
                scrolled_kb / 1024.0, Bench::median(early), percentile(early, 1.0), Bench::median(late),
                Bench::median(repaints), early.size() + late.size(), screen->rows_view()->made(),
                int(screen->rows().size()), Bench::median(moving));
}

void list_memory_and_scroll(const QString& program, const QList<int>& counts)
{
    std::printf("4. the list of every track shown, 1280x720 (wheel notches sent to the window, each repainted)\n");
    for (const int count : counts) {
        const Bench::ProcessRun run =
            Bench::run_process(program, {QStringLiteral("--list-case"), QString::number(count)}, 600000);
        const QList<QByteArray> parts = run.out.trimmed().split('\n').last().split(' ');
        if (!run.ok || parts.size() < 13 || parts.first() != "LIST") {
            std::printf("   %d tracks: the child failed: %s\n", count, run.err.constData());
            continue;
        }
        std::printf("   %5d tracks: resident %s MB with the import loaded, %s MB with the list on show (list: %+.1f MB), "
                    "%s MB after scrolling; per page of new rows: median %s ms CPU (worst %s) early, %s ms late "
                    "(goal <= 15 ms), of it %s ms the wheel's own handling (scroll, rows made or rebound) and the rest "
                    "the layout and painting that follow; anchor: a whole-window repaint %s ms; %s pages, %s row widgets made in all, %s alive\n",
                    count, parts.at(2).constData(), parts.at(3).constData(), parts.at(3).toDouble() - parts.at(2).toDouble(),
                    parts.at(4).constData(), parts.at(5).constData(), parts.at(6).constData(), parts.at(7).constData(),
                    parts.at(12).constData(), parts.at(8).constData(), parts.at(9).constData(), parts.at(10).constData(), parts.at(11).constData());
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    if (!Bench::use_temporary_app_data(home))
        return 1;
    QApplication app(argc, argv);
    Bench::name_application();
    const QStringList args = app.arguments();
    const auto option = [&args](const QString& name, double fallback) {
        const int at = int(args.indexOf(name));
        return at >= 0 && at + 1 < args.size() ? args.at(at + 1).toDouble() : fallback;
    };
    if (args.contains(QStringLiteral("--list-case"))) {
        list_case(std::max(1, int(option(QStringLiteral("--list-case"), 200))));
        return 0;
    }
    if (args.contains(QStringLiteral("--list-only"))) {
        const int at = int(args.indexOf(QStringLiteral("--list")));
        list_memory_and_scroll(app.applicationFilePath(),
                               at >= 0 ? QList<int>{int(option(QStringLiteral("--list"), 200))} : QList<int>{200, 5000});
        return 0;
    }
    const int tracks = std::max(1, int(option(QStringLiteral("--tracks"), 250)));
    const double pause = option(QStringLiteral("--pause"), YandexStore::SEARCH_PAUSE);
    if (!args.contains(QStringLiteral("--open-only")))
        search_while_showing(tracks, pause);
    open_saved_import(1000);
    list_memory_and_scroll(app.applicationFilePath(), {200, 5000});
    return 0;
}
