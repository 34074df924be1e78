// Smoothness of a map list while it glides: 500 map rows with covers in a
// drag-scrolling list, flung from top to bottom by synthetic pointer input and
// back up again, once with 512² and once with 1024² covers (JPEG). Covers come
// from a fake server on 127.0.0.1 through the cover cache, so the way down
// also carries the downloads and decoding that a fresh list has; on the way up
// the covers come back from the cache's memory or, once pushed out of it,
// from the disk files. 5 000 maps are installed (every sixth row of the list
// is not), so the rows ask the installed-map index as they do in the app.
//
// The figure is the interval between frames actually painted (the window's
// update requests) while the list glides: the slowest 1 % and the worst, as
// the eye sees them, not the rate of the frame timer. Goal: slowest 1 % of
// frames under 25 ms. At the end of a glide the list moves less than a pixel
// a frame, so some frames have nothing to paint and the intervals there are
// two frames long by design; the figure is also given without that tail
// (intervals that span no frame of the clock in which the list stayed put).
//
//   bench_scroll [--rows N] [--sides 512,1024]   (QT_QPA_PLATFORM=offscreen for headless runs)
#include "bench_support.h"
#include "installed_library.h"
#include "support/screen_host.h"
#include "support/fake_http_server.h"
#include "support/map_builder.h"

#include "app/app_services.h"
#include "ui/widgets/drag_scroll_container.h"
#include "net/frame_clock.h"
#include "covers/image_cache.h"
#include "library/download_manager.h"
#include "library/quest_paths.h"
#include "ui/shell/screen.h"
#include "ui/widgets/map_row.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int COVER_KINDS = 16;
constexpr int INSTALLED = 5000;

struct Glide {
    std::vector<double> deltas;  // seconds between painted frames while the list glided
    std::vector<double> moving;  // those of them in which every frame of the clock moved the list
    std::vector<double> clock_rates;  // the frame clock's own reading, once per glide
};

// Notes every frame the window paints while a glide is on, and every frame of
// the clock in which the glide moved the list by less than a pixel.
class PaintMeter : public QObject {
public:
    Glide* current = nullptr;
    DragScrollContainer* scroll = nullptr;

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::UpdateRequest && current && scroll && scroll->gesture()->is_moving()) {
            const qint64 now = _clock.nsecsElapsed();
            if (_last > 0 && _glide == current && _serial == _glides) {
                current->deltas.push_back(double(now - _last) / 1e9);
                if (!_still_since_last)
                    current->moving.push_back(double(now - _last) / 1e9);
            }
            _last = now;
            _still_since_last = false;
            _glide = current;
            _serial = _glides;
        }
        return QObject::eventFilter(watched, event);
    }
    // A new glide: the pause between two flings is no frame interval.
    void next_glide() { ++_glides; }

    // Called after the release that starts a glide: the list subscribed to
    // the clock then, so this runs after its step in every frame.
    void watch_frames()
    {
        _offset = scroll->verticalScrollBar()->value();
        FrameClock::instance()->subscribe(this, [this](double) {
            const int offset = scroll->verticalScrollBar()->value();
            if (offset == _offset && scroll->gesture()->is_moving())
                _still_since_last = true;
            _offset = offset;
        });
    }
    void unwatch_frames() { FrameClock::instance()->unsubscribe(this); }

    PaintMeter() { _clock.start(); }

private:
    QElapsedTimer _clock;
    qint64 _last = 0;
    bool _still_since_last = false;
    int _offset = 0;
    Glide* _glide = nullptr;
    int _glides = 0;
    int _serial = -1;
};

void send_mouse(QWindow* window, QEvent::Type type, const QPointF& local, Qt::MouseButtons held)
{
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const QPointF global = local + QPointF(window->mapToGlobal(QPoint(0, 0)));
    QMouseEvent event(type, local, local, global, button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &event);
}

// One quick swipe of `distance` pixels (negative: upward, the content moves
// on downward), released while still moving, then the glide to its end.
void fling(QWindow* window, DragScrollContainer* scroll, const QPointF& from, double distance, Glide* glide,
           PaintMeter* meter)
{
    meter->next_glide();
    constexpr int STEPS = 6;
    constexpr int STEP_MSEC = 10;
    send_mouse(window, QEvent::MouseButtonPress, from, Qt::LeftButton);
    for (int i = 1; i <= STEPS; ++i) {
        QTest::qWait(STEP_MSEC);
        send_mouse(window, QEvent::MouseMove, from + QPointF(0, distance * i / STEPS), Qt::LeftButton);
    }
    send_mouse(window, QEvent::MouseButtonRelease, from + QPointF(0, distance), Qt::NoButton);
    meter->watch_frames();
    QElapsedTimer elapsed;
    elapsed.start();
    // The clock's one-second window, read as late in the glide as possible,
    // when it spans the least of the swipe before it.
    double late_rate = 0.0;
    while (scroll->gesture()->is_moving() && elapsed.elapsed() < 5000) {
        late_rate = FrameClock::instance()->rate();
        QTest::qWait(5);
    }
    meter->unwatch_frames();
    if (late_rate > 0.0)
        glide->clock_rates.push_back(late_rate);
}

// Median, 99th percentile, mean of the slowest 1 % and worst of the intervals, in ms.
struct Spread {
    double median = 0.0;
    double p99 = 0.0;
    double slowest = 0.0;
    double worst = 0.0;
};

Spread spread_of(std::vector<double> sorted)
{
    std::sort(sorted.begin(), sorted.end());
    Spread spread;
    spread.median = sorted[sorted.size() / 2] * 1000.0;
    spread.p99 = sorted[std::min(sorted.size() - 1, size_t(double(sorted.size()) * 0.99))] * 1000.0;
    const size_t tail = std::max<size_t>(1, sorted.size() / 100);
    for (size_t i = sorted.size() - tail; i < sorted.size(); ++i)
        spread.slowest += sorted[i];
    spread.slowest = spread.slowest / double(tail) * 1000.0;
    spread.worst = sorted.back() * 1000.0;
    return spread;
}

void report(const char* name, const Glide& glide)
{
    if (glide.deltas.empty()) {
        std::printf("%-28s no glide frames\n", name);
        return;
    }
    double total = 0.0;
    for (double delta : glide.deltas)
        total += delta;
    double clock_sum = 0.0;
    for (double rate : glide.clock_rates)
        clock_sum += rate;
    const double clock_rate = glide.clock_rates.empty() ? 0.0 : clock_sum / double(glide.clock_rates.size());
    const Spread all = spread_of(glide.deltas);
    std::printf("  %-26s %zu painted frames, %.1f FPS painted (frame clock reads %.1f); median interval %.1f ms, "
                "99th percentile %.1f ms, slowest 1 %% %.1f ms, worst %.1f ms\n",
                name, glide.deltas.size(), double(glide.deltas.size()) / total, clock_rate, all.median, all.p99,
                all.slowest, all.worst);
    if (glide.moving.empty())
        return;
    const Spread moving = spread_of(glide.moving);
    std::printf("  %-26s without the sub-pixel tail: %zu intervals, median %.1f ms, 99th percentile %.1f ms, "
                "slowest 1 %% %.1f ms, worst %.1f ms (goal: slowest 1 %% < 25)\n",
                "", glide.moving.size(), moving.median, moving.p99, moving.slowest, moving.worst);
}

// Map i of the list; its folder and marker do not depend on the cover's address.
BSModels::MapPtr bench_map(int i, const QString& cover_url)
{
    return BSModels::Map::from_dict(MapBuilder::MapDoc(MapBuilder::map_id(i))
                                        .song(QStringLiteral("Song %1").arg(i), QStringLiteral("Artist %1").arg(i))
                                        .ranked(i % 7 == 0)
                                        .set_version(QStringLiteral("coverURL"), cover_url)
                                        .json());
}

}  // namespace

int run(const QList<BSModels::MapPtr>& maps, int row_count, int side);

int main(int argc, char** argv)
{
    QTemporaryDir home;
    if (!Bench::use_temporary_app_data(home))
        return 1;
    QApplication app(argc, argv);
    Bench::name_application();
    const QStringList args = app.arguments();
    const int row_count = Bench::count_option(args, QStringLiteral("--rows"), 500);
    QList<int> sides{512, 1024};
    const int sides_at = int(args.indexOf(QStringLiteral("--sides")));
    if (sides_at >= 0 && sides_at + 1 < args.size()) {
        sides.clear();
        for (const QString& side : args.at(sides_at + 1).split(QLatin1Char(',')))
            sides.append(side.toInt());
    }
    // Every sixth map is left out of the library, so it takes 6/5 as many maps.
    QList<BSModels::MapPtr> maps;
    for (int i = 0; i < std::max(row_count, INSTALLED * 6 / 5); ++i)
        maps.append(bench_map(i, QString()));
    if (!Bench::install_maps(QuestPaths::resolve(QuestPaths::BEAT_SABER_LEVELS), maps, INSTALLED)) {
        std::fprintf(stderr, "bench_scroll: could not write the installed library\n");
        return 1;
    }
    for (const int side : std::as_const(sides)) {
        if (const int failed = run(maps, row_count, side))
            return failed;
    }
    return 0;
}

int run(const QList<BSModels::MapPtr>& maps, int row_count, int side)
{
    QTemporaryDir dir;
    FakeHttpServer server;
    QList<QByteArray> covers;
    for (int kind = 0; kind < COVER_KINDS; ++kind)
        covers.append(Bench::patterned_cover_jpeg(kind, side));
    Bench::serve_covers(server, covers);

    AppServices services;
    services.settings = std::make_shared<AppSettings>(nullptr, dir.filePath(QStringLiteral("settings.cfg")));
    ImageCache images(dir.filePath(QStringLiteral("covers")));
    services.images = &images;
    DownloadManager downloads(services.settings);
    services.downloads = &downloads;

    QWidget window;
    window.resize(1280, 720);
    const Screen::ScrollList list = host_list(&window, &services);

    // The index's start-up pass, before the rows are timed.
    for (int i = 0; i < 20000 && !downloads.index_ready(); ++i)
        QThread::msleep(1), QCoreApplication::processEvents();
    QList<MapRow*> rows;
    const qint64 rss_before = Bench::rss_kb();
    QElapsedTimer build;
    build.start();
    for (int i = 0; i < row_count; ++i) {
        auto* row = new MapRow;
        row->setup(&services, bench_map(i, server.url(QStringLiteral("/cover/%1.jpg").arg(i))));
        list.layout->addWidget(row);
        rows.append(row);
    }
    const qint64 build_ms = build.elapsed();
    const qint64 rss_built = Bench::rss_kb();
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(stderr, "window not exposed\n");
        return 1;
    }
    QTest::qWait(200);
    std::printf("rows: %.0f kB each once built, %.0f kB each once shown (resident memory, covers still loading)\n",
                double(rss_built - rss_before) / row_count, double(Bench::rss_kb() - rss_before) / row_count);

    DragScrollContainer* scroll = list.scroll;
    QScrollBar* bar = scroll->verticalScrollBar();
    QWindow* handle = window.windowHandle();
    const QPointF centre = QPointF(scroll->mapTo(&window, scroll->rect().center()));

    PaintMeter meter;
    meter.scroll = scroll;
    window.installEventFilter(&meter);
    // Rows far from view let go of their covers, as in the search list.
    const auto residence = [&] {
        const int view = scroll->viewport()->height();
        const int top = bar->value() - 2 * view;
        const int bottom = bar->value() + 3 * view;
        for (MapRow* row : std::as_const(rows))
            row->set_resident(row->geometry().bottom() >= top && row->geometry().top() <= bottom);
    };
    QObject::connect(bar, &QScrollBar::valueChanged, &window, residence);

    Glide down;
    meter.current = &down;
    int flings_down = 0;
    while (bar->value() < bar->maximum() && flings_down < 1000) {
        fling(handle, scroll, centre + QPointF(0, 200), -400.0, &down, &meter);
        ++flings_down;
    }
    const int covers_loaded_on_the_way = int(server.hits());
    QElapsedTimer settling;
    settling.start();
    while (images.active() > 0 && settling.elapsed() < 60000)
        QTest::qWait(20);

    Glide up;
    meter.current = &up;
    int flings_up = 0;
    while (bar->value() > 0 && flings_up < 1000) {
        fling(handle, scroll, centre - QPointF(0, 200), 400.0, &up, &meter);
        ++flings_up;
    }
    meter.current = nullptr;

    int installed = 0;
    for (MapRow* row : std::as_const(rows))
        installed += downloads.is_installed(row->map) ? 1 : 0;
    std::printf("covers %d×%d px: %d rows (%d of them installed) built in %lld ms; list %d px high, %d px per row\n",
                side, side, row_count, installed, build_ms,
                bar->maximum() + scroll->viewport()->height(),
                (bar->maximum() + scroll->viewport()->height()) / std::max(1, row_count));
    std::printf("way down: %d flings, %d covers fetched meanwhile; way up: %d flings\n", flings_down,
                covers_loaded_on_the_way, flings_up);
    report("glide, covers downloading", down);
    report("glide, covers in memory", up);
    std::printf("  cover cache after the run: %lld images, %.1f MB in memory (limit %.0f MB)\n",
                qint64(images.memory_count()), Bench::mb(double(images.memory_bytes())),
                Bench::mb(double(images.memory_limit())));
    std::fflush(stdout);
    return 0;
}
