// The bookmarks tab with 500 bookmarks: how long one rebuild of the list takes
// once every cover is in the cover cache's memory (the list rebuilds on every
// change of the store and on every return to the tab), and the resident memory
// with the 500 rows shown. Anchors of the same run: reading the 500 maps from
// the store alone, 500 rows made and laid out without the screen, and the
// rewrite of the bookmarks file that every toggle costs.
//
//   bench_bookmarks [--rows N] [--runs N]   (QT_QPA_PLATFORM=offscreen for headless runs)
#include "bench_support.h"

#include "support/fake_http_server.h"
#include "support/map_builder.h"

#include "net/json.h"
#include "app/app_services.h"
#include "account/bookmarks_store.h"
#include "covers/image_cache.h"
#include "ui/widgets/drag_scroll_container.h"
#include "ui/shell/screen.h"
#include "ui/screens/bookmarks_screen.h"
#include "ui/widgets/map_list.h"
#include "ui/widgets/map_row.h"

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <cstdio>
#include <vector>

using Bench::ms_since;

namespace {

constexpr int COVER_KINDS = 16;

// Runs until the posted layout and paint work of a change is done.
void settle(QWidget* window)
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();
    window->repaint();
}

}  // namespace

int main(int argc, char** argv)
{
    Bench::WidgetRun bench(argc, argv);
    if (!bench.app)
        return 1;
    const int row_count = Bench::count_option(bench.args, QStringLiteral("--rows"), 500);
    const int runs = Bench::count_option(bench.args, QStringLiteral("--runs"), 5);

    FakeHttpServer server;
    Bench::serve_covers(server, Bench::cover_set(COVER_KINDS));

    AppServices services;
    services.settings = std::make_shared<AppSettings>(nullptr, bench.home.filePath(QStringLiteral("settings.cfg")));
    ImageCache images(bench.home.filePath(QStringLiteral("covers")));
    services.images = &images;
    BookmarksStore store(nullptr, bench.home.filePath(QStringLiteral("bookmarks.json")));
    services.bookmarks = &store;

    // The file as a long use leaves it: full map documents, written once.
    QJsonObject items;
    for (int i = 0; i < row_count; ++i) {
        const QJsonObject doc =
            MapBuilder::MapDoc(MapBuilder::map_id(i))
                .song(QStringLiteral("Song %1").arg(i), QStringLiteral("Artist %1").arg(i))
                .ranked(i % 7 == 0)
                .set_version(QStringLiteral("coverURL"), server.url(QStringLiteral("/cover/%1.jpg").arg(i)))
                .json();
        items.insert(MapBuilder::map_id(i),
                     QJsonObject{{QStringLiteral("added"), QStringLiteral("2024-05-17T10:%1:%2")
                                                               .arg(i / 60 % 60, 2, 10, QLatin1Char('0'))
                                                               .arg(i % 60, 2, 10, QLatin1Char('0'))},
                                 {QStringLiteral("map"), doc},
                                 {QStringLiteral("name"), doc.value(QStringLiteral("name"))}});
    }
    Json::write_file_atomic(store.path(),
                            Json::pretty(QJsonObject{{QStringLiteral("items"), items}, {QStringLiteral("version"), 1}}));
    QElapsedTimer clock;
    clock.start();
    store.load_from_disk();
    const double load_ms = ms_since(clock);
    const qint64 file_bytes = QFileInfo(store.path()).size();

    QWidget window;
    window.resize(1280, 720);
    auto* outer = new QVBoxLayout(&window);
    outer->setContentsMargins(0, 0, 0, 0);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(stderr, "window not exposed\n");
        return 1;
    }
    QTest::qWait(100);
    const qint64 rss_before = Bench::rss_kb();

    auto* screen = new BookmarksScreen;
    outer->addWidget(screen);
    clock.restart();
    screen->setup(&services, {}, Screen::TARGET_BOOKMARKS);
    settle(&window);
    const double first_ms = ms_since(clock);

    // Every cover into the cache's memory.
    QElapsedTimer waiting;
    waiting.start();
    while ((images.active() > 0 || server.hits() < std::min(row_count, 1)) && waiting.elapsed() < 60000)
        QTest::qWait(20);
    QTest::qWait(200);
    while (images.active() > 0 && waiting.elapsed() < 60000)
        QTest::qWait(20);
    const int fetched = server.hits();

    std::vector<double> rebuild_call, rebuild_shown, maps_only, row_anchor, save_ms;
    for (int run = 0; run < runs; ++run) {
        clock.restart();
        const QList<BSModels::MapPtr> maps = store.maps();
        maps_only.push_back(ms_since(clock));

        clock.restart();
        screen->refresh_button()->click();
        rebuild_call.push_back(ms_since(clock));
        settle(&window);
        rebuild_shown.push_back(ms_since(clock));
        // The rows of the previous build go at the next turn of the loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        clock.restart();
        store.save();
        save_ms.push_back(ms_since(clock));
    }
    const qint64 rss_view = Bench::rss_kb();
    const int rows_view = int(screen->local_rows().size());

    // Down the whole list a viewport at a time, to its end: rows exist only
    // near the view, so the last one on show is the last map.
    QScrollBar* bar = screen->scroll()->verticalScrollBar();
    clock.restart();
    int steps = 0;
    while (bar->value() < bar->maximum() && steps < 10000) {
        bar->setValue(bar->value() + screen->scroll()->viewport()->height());
        settle(&window);
        ++steps;
    }
    const double all_rows_ms = ms_since(clock);
    waiting.restart();
    QTest::qWait(100);
    while (images.active() > 0 && waiting.elapsed() < 60000)
        QTest::qWait(20);
    const int fetched_all = server.hits();
    const qint64 rss_shown = Bench::rss_kb();
    const int rows_shown = int(screen->local_rows().size());

    // Anchor: the same rows made and laid out in a bare list.
    {
        auto* bare = new Screen;
        outer->addWidget(bare);
        bare->setup(&services, {});
        const Screen::ScrollList list = bare->make_scroll();
        bare->body()->addWidget(list.scroll, 1);
        screen->hide();
        const QList<BSModels::MapPtr> maps = store.maps();
        for (int run = 0; run < runs; ++run) {
            clock.restart();
            auto* box = new QWidget;
            auto* layout = new QVBoxLayout(box);
            layout->setContentsMargins(0, 0, 0, 0);
            for (const BSModels::MapPtr& map : maps) {
                auto* row = new MapRow;
                row->setup(&services, map);
                layout->addWidget(row);
            }
            list.layout->addWidget(box);
            settle(&window);
            row_anchor.push_back(ms_since(clock));
            delete box;
        }
        delete bare;
    }

    std::printf("bookmarks: %d (file %.1f MB, loaded in %.1f ms); covers fetched for the first rows: %d\n",
                row_count, Bench::mb(double(file_bytes)), load_ms, fetched);
    std::printf("first build of the tab (covers not cached yet): %.1f ms\n", first_ms);
    std::printf("rebuild with covers cached, median of %d: %.1f ms for the rebuild itself, %.1f ms until laid out "
                "and painted\n",
                runs, Bench::median(rebuild_call), Bench::median(rebuild_shown));
    std::printf("anchors: store.maps() %.1f ms; %d bare rows made and laid out %.1f ms; one file write (a toggle) "
                "%.1f ms\n",
                Bench::median(maps_only), row_count, Bench::median(row_anchor), Bench::median(save_ms));
    std::printf("rows exist only near the view: %d after a rebuild; scrolling down to the end in %d viewport "
                "steps took %.1f ms, %d rows on show there (%d made in all)\n",
                rows_view, steps, all_rows_ms, rows_shown, screen->local_list()->made());
    std::printf("resident memory: %.1f MB before the tab, %.1f MB with the first %d rows, %.1f MB at the end with %d "
                "rows on show (+%.1f MB; %d covers of %dx%d fetched into the cover cache)\n",
                double(rss_before) / 1024.0, double(rss_view) / 1024.0, rows_view, double(rss_shown) / 1024.0,
                rows_shown, double(rss_shown - rss_before) / 1024.0, fetched_all, 256, 256);
    std::printf("goal: rebuild under 200 ms\n");
    // A store of 100 000 bookmarks (--store N): read at start, one change
    // written, read back; it must fit the bound indented or compact. Anchor:
    // parsing the same bytes alone.
    {
        const int store_count = Bench::count_option(bench.args, QStringLiteral("--store"), 100000);
        const QString path = bench.home.filePath(QStringLiteral("large/bookmarks.json"));
        QJsonObject items;
        for (int n = 0; n < store_count; ++n) {
            const QJsonObject map = MapBuilder::MapDoc(MapBuilder::map_id(n))
                                        .song(QStringLiteral("Song %1").arg(n))
                                        .json();
            items.insert(MapBuilder::map_id(n),
                         QJsonObject{{QStringLiteral("added"), QStringLiteral("2024-05-17T10:11:12")},
                                     {QStringLiteral("map"), map},
                                     {QStringLiteral("name"), map.value(QStringLiteral("name"))}});
        }
        const QJsonObject doc{{QStringLiteral("items"), items}, {QStringLiteral("version"), 1}};
        const QByteArray pretty = Json::pretty(doc);
        const QByteArray compact = Json::compact(doc);
        const qint64 compact_size = compact.size();
        // As the store writes it: indented while that fits the bound.
        const QByteArray& stored = pretty.size() <= BookmarksStore::FILE_MAX ? pretty : compact;
        if (!Json::write_file_atomic(path, stored))
            return 1;
        QElapsedTimer clock;
        clock.start();
        const auto parsed = Json::parse(stored);
        const double parse_ms = ms_since(clock);
        if (!parsed)
            return 1;
        BookmarksStore store(nullptr, path);
        clock.restart();
        store.load_from_disk();
        const double load_ms = ms_since(clock);
        clock.restart();
        store.remove(MapBuilder::map_id(0));
        const double save_ms = ms_since(clock);
        const qint64 written = QFileInfo(path).size();
        BookmarksStore back(nullptr, path);
        back.load_from_disk();
        std::printf("store of %d bookmarks: %.1f MB indented, %.1f MB compact (bound %.0f MB); load %.0f ms "
                    "(anchor: parsing the bytes alone %.0f ms); one change written in %.0f ms as %.1f MB (%s); "
                    "read back: %d bookmarks, %s\n",
                    store_count, pretty.size() / 1e6, compact_size / 1e6, BookmarksStore::FILE_MAX / 1e6, load_ms,
                    parse_ms, save_ms, written / 1e6, store.last_save_ok() ? "written" : "NOT written",
                    back.count(), back.kept_aside().isEmpty() ? "nothing set aside" : "SET ASIDE AS DAMAGED");
    }
    return 0;
}
