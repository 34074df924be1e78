// Lists of any length in flat memory: map rows in a drag-scrolling list, one
// widget per map (how the lists are built today) against a VirtualList that
// makes rows only near the view, scrolled from top to bottom by wheel turns
// delivered as the platform's are (to the widget under the pointer, then up
// to the list), three notches at a time, each followed by the paint it causes.
//
// For each list and length: resident memory (VmRSS) over the window before
// the list was made, and the interface thread's CPU time (its
// CLOCK_THREAD_CPUTIME_ID: event handling, making rows, layout, painting,
// cover hand-overs) per page of 20 rows scrolled into view. Covers are 512²
// JPEGs; a first pass fetches them from a server on 127.0.0.1 into the cover
// cache's disk folder, and the measured pass starts with a fresh cover cache
// on that folder, so no network work lands on the interface thread while it
// is timed, and each row shown decodes its cover again, as after a restart.
// The same run builds the one-widget-per-map list at 200 and 1 000 rows as
// the anchor. The virtual list hands rows that went far to the maps coming
// near (MapRow::setup on the same widgets), as the screens' map lists do.
//
// Goals: the virtual list's memory at 5 000 rows within 20 MB of its memory
// at 200, and at most 15 ms of interface CPU per page, flat over the length.
//
//   QT_QPA_PLATFORM=offscreen build/bench/bench_virtual_list [--rows 200,5000] [--anchor 200,1000]
#include "bench_support.h"
#include "support/fake_http_server.h"
#include "support/map_builder.h"

#include "app/app_services.h"
#include "covers/image_cache.h"
#include "library/download_manager.h"
#include "ui/shell/app_theme.h"
#include "ui/widgets/drag_scroll_container.h"
#include "ui/widgets/map_row.h"
#include "ui/widgets/virtual_list.h"
#include "ui/widgets/wheel_guard.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QProcess>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <malloc.h>
#include <memory>
#include <vector>

namespace {

constexpr int COVER_KINDS = 16;
constexpr int PAGE_ROWS = 20;
constexpr int NOTCHES_PER_TURN = 3;

// Interface CPU over the run: delivering the wheel turns (the scroll, rows
// made and handed other maps) and the events they set going (painting,
// covers handed over).
double g_wheel = 0.0;
double g_events = 0.0;

QList<BSModels::MapPtr> make_maps(int count, const QString& base)
{
    QList<BSModels::MapPtr> maps;
    maps.reserve(count);
    for (int i = 0; i < count; ++i) {
        maps.append(BSModels::Map::from_dict(
            MapBuilder::MapDoc(MapBuilder::map_id(i))
                .song(QStringLiteral("Song %1").arg(i), QStringLiteral("Artist %1").arg(i))
                .ranked(i % 7 == 0)
                .set_version(QStringLiteral("coverURL"), base + QStringLiteral("/cover/%1.jpg").arg(i))
                .json()));
    }
    return maps;
}

struct Figures {
    double rss_mb = 0.0;
    // After handing the allocator's free memory back to the system: what
    // the list and its caches hold, without what decoding threads' arenas
    // keep of pictures already freed.
    double held_mb = 0.0;
    double page_median = 0.0;
    double page_max = 0.0;
    double first_pages = 0.0;  // median over the first tenth
    double last_pages = 0.0;   // median over the last tenth
    int pages = 0;
    int widgets = 0;
};

double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One list of `count` maps in a 1280×720 window, scrolled to its end by the wheel.
Figures run(bool virtual_rows, int count, const QString& base, const QString& covers_folder, bool measure)
{
    AppServices services;
    QTemporaryDir settings_dir;
    services.settings = std::make_shared<AppSettings>(nullptr, settings_dir.filePath(QStringLiteral("settings.cfg")));
    auto images = std::make_unique<ImageCache>(covers_folder);
    // BENCH_NO_COVERS: the same lists without pictures, to see what covers cost.
    if (!qEnvironmentVariableIsSet("BENCH_NO_COVERS"))
        services.images = images.get();
    DownloadManager downloads(services.settings);
    services.downloads = &downloads;
    const QList<BSModels::MapPtr> maps = make_maps(count, base);

    const qint64 rss_before = Bench::rss_kb();
    auto window = std::make_unique<QWidget>();
    window->resize(1280, 720);
    // The shell's window: filled with the background colour.
    QPalette background = window->palette();
    background.setColor(QPalette::Window, AppTheme::BG);
    window->setPalette(background);
    window->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(24, 18, 24, 16);
    auto* scroll = new DragScrollContainer;
    scroll->setWidgetResizable(true);
    layout->addWidget(scroll);
    if (virtual_rows) {
        auto* list = new VirtualList;
        list->set_spacing(AppTheme::GAP);
        list->set_estimated_height(124);
        list->set_factory(
            [&services, &maps](int index) {
                auto* row = new MapRow;
                row->setup(&services, maps.at(index));
                return row;
            },
            [&services, &maps](QWidget* row, int index) {
                static_cast<MapRow*>(row)->setup(&services, maps.at(index));
                return true;
            });
        list->reset(count);
        scroll->setWidget(list);
    } else {
        auto* holder = new QWidget;
        auto* column = new QVBoxLayout(holder);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(AppTheme::GAP);
        for (const BSModels::MapPtr& map : maps) {
            auto* row = new MapRow;
            row->setup(&services, map);
            column->addWidget(row);
        }
        column->addStretch(1);
        scroll->setWidget(holder);
    }
    window->show();
    QTest::qWaitForWindowExposed(window.get());
    QTest::qWait(100);

    QScrollBar* bar = scroll->verticalScrollBar();
    const QPoint centre = scroll->viewport()->mapToGlobal(scroll->viewport()->rect().center());
    // A page is 20 rows of the list's own average height.
    const int page_px = std::max(1, (bar->maximum() + scroll->viewport()->height()) * PAGE_ROWS / std::max(1, count));
    std::vector<double> pages;
    double page_start = Bench::thread_cpu_ms();
    int page_from = bar->value();
    int turns = 0;
    while (bar->value() < bar->maximum() && turns < 200000) {
        const double t0 = Bench::thread_cpu_ms();
        WheelGuard::deliver(window.get(), centre, QPoint(0, -120 * NOTCHES_PER_TURN));
        const double t1 = Bench::thread_cpu_ms();
        // The paint the turn causes, and whatever it set going.
        QCoreApplication::processEvents();
        const double t2 = Bench::thread_cpu_ms();
        g_wheel += t1 - t0;
        g_events += t2 - t1;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ++turns;
        if (bar->value() - page_from >= page_px) {
            const double now = Bench::thread_cpu_ms();
            pages.push_back(now - page_start);
            page_start = now;
            page_from = bar->value();
        }
        // The list's height may settle as rows are met; recompute the page.
        if (virtual_rows && turns % 50 == 0)
            QCoreApplication::processEvents();
    }
    // Covers of the last rows in, then the memory.
    QElapsedTimer settle;
    settle.start();
    while (images->active() > 0 && settle.elapsed() < 20000)
        QTest::qWait(20);
    QTest::qWait(200);
    Figures figures;
    figures.rss_mb = double(Bench::rss_kb() - rss_before) / 1024.0;
    malloc_trim(0);
    figures.held_mb = double(Bench::rss_kb() - rss_before) / 1024.0;
    figures.pages = int(pages.size());
    figures.widgets = int(window->findChildren<QWidget*>().size());
    if (!measure || pages.empty())
        return figures;
    figures.page_median = median(pages);
    std::fprintf(stderr, "    (per page: %.1f ms delivering the wheel, %.1f ms in the events it caused; %d turns)\n",
                 g_wheel / double(pages.size()), g_events / double(pages.size()), turns);
    figures.page_max = *std::max_element(pages.begin(), pages.end());
    const size_t tenth = std::max<size_t>(1, pages.size() / 10);
    figures.first_pages = median(std::vector<double>(pages.begin(), pages.begin() + tenth));
    figures.last_pages = median(std::vector<double>(pages.end() - tenth, pages.end()));
    return figures;
}

QList<int> list_option(const QStringList& args, const QString& name, QList<int> fallback)
{
    const int at = int(args.indexOf(name));
    if (at < 0 || at + 1 >= args.size())
        return fallback;
    QList<int> values;
    for (const QString& value : args.at(at + 1).split(QLatin1Char(',')))
        values.append(value.toInt());
    return values;
}

void print(const char* kind, int count, const Figures& f)
{
    std::printf("  %-22s %5d rows: +%.1f MB resident (+%.1f MB held once freed memory is returned), %d widgets in the window; %d pages, interface CPU per page "
                "median %.1f ms (first tenth %.1f, last tenth %.1f), worst %.1f ms\n",
                kind, count, f.rss_mb, f.held_mb, f.widgets, f.pages, f.page_median, f.first_pages, f.last_pages, f.page_max);
    std::fflush(stdout);
}

}  // namespace

// One list in a process of its own, so that its memory is not mixed with
// what an earlier list left to the allocator; prints one line of figures.
int one(const QStringList& args)
{
    const int at = int(args.indexOf(QStringLiteral("--one")));
    const bool virtual_rows = args.value(at + 1) == QLatin1String("virtual");
    const int count = args.value(at + 2).toInt();
    const QString covers_folder = args.value(at + 3);
    const Figures f = run(virtual_rows, count, args.value(at + 4), covers_folder, true);
    std::printf("FIGURES %.2f %d %d %.2f %.2f %.2f %.2f %.2f\n", f.rss_mb, f.widgets, f.pages, f.page_median,
                f.first_pages, f.last_pages, f.page_max, f.held_mb);
    return 0;
}

int main(int argc, char** argv)
{
    QTemporaryDir home;
    if (!Bench::use_temporary_app_data(home))
        return 1;
    QApplication app(argc, argv);
    Bench::name_application();
    AppTheme::install();
    const QStringList args = app.arguments();
    if (args.contains(QStringLiteral("--one")))
        return one(args);
    const QList<int> lengths = list_option(args, QStringLiteral("--rows"), {200, 5000});
    const QList<int> anchors = list_option(args, QStringLiteral("--anchor"), {200, 1000});

    FakeHttpServer server;
    QList<QByteArray> covers;
    for (int kind = 0; kind < COVER_KINDS; ++kind)
        covers.append(Bench::patterned_cover_jpeg(kind, 512));
    Bench::serve_covers(server, covers);
    QTemporaryDir covers_dir;

    // Every cover on disk first, through the longest list.
    const int longest = std::max(*std::max_element(lengths.begin(), lengths.end()),
                                 *std::max_element(anchors.begin(), anchors.end()));
    std::printf("filling the cover cache's folder with %d covers (512² JPEG)…\n", longest);
    std::fflush(stdout);
    const QString base = server.url(QString());
    run(true, longest, base, covers_dir.path(), false);

    const auto child = [&](bool virtual_rows, int count) {
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The measured list asks the same addresses, so its covers are on disk.
        process.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--one"), virtual_rows ? QStringLiteral("virtual") : QStringLiteral("widgets"),
                       QString::number(count), covers_dir.path(), base});
        Figures f;
        if (!process.waitForFinished(600000))
            return f;
        const QString line = QString::fromUtf8(process.readAllStandardOutput()).section(QStringLiteral("FIGURES "), 1);
        const QStringList values = line.simplified().split(QLatin1Char(' '));
        if (values.size() < 8)
            return f;
        f.rss_mb = values.at(0).toDouble();
        f.widgets = values.at(1).toInt();
        f.pages = values.at(2).toInt();
        f.page_median = values.at(3).toDouble();
        f.first_pages = values.at(4).toDouble();
        f.last_pages = values.at(5).toDouble();
        f.page_max = values.at(6).toDouble();
        f.held_mb = values.at(7).toDouble();
        return f;
    };
    std::printf("map rows, 1280×720, scrolled by the wheel to the end, covers from the disk cache, one process each:\n");
    for (const int count : anchors)
        print("one widget per map", count, child(false, count));
    for (const int count : lengths)
        print("virtual list", count, child(true, count));
    std::printf("  goals: virtual list within 20 MB between its lengths, ≤ 15 ms per page at every length\n");
    return 0;
}
