// Frame rate of a map list while it glides: 500 map rows with covers in a
// drag-scrolling list, flung from top to bottom by synthetic pointer input and
// back up again. Covers come from a fake server on 127.0.0.1 through the
// cover cache, so the way down also carries the downloads and decoding that a
// fresh list has; the way up has every cover in memory.
//
//   bench_scroll [--rows N]      (QT_QPA_PLATFORM=offscreen for headless runs)
#include "bench_support.h"

#include "support/fake_http_server.h"
#include "support/map_builder.h"

#include "app/app_services.h"
#include "ui/drag_scroll_container.h"
#include "app/frame_clock.h"
#include "app/image_cache.h"
#include "ui/screen.h"
#include "ui/widgets/map_row.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int COVER_KINDS = 16;

QByteArray cover_jpeg(int kind)
{
    QImage image(512, 512, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgb((x + kind * 37) & 0xff, (y + kind * 59) & 0xff, ((x ^ y) + kind * 11) & 0xff);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes;
}

struct Glide {
    std::vector<double> deltas;  // seconds per frame while the list glided
    std::vector<double> clock_rates;  // the frame clock's own reading, once per glide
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
void fling(QWindow* window, DragScrollContainer* scroll, const QPointF& from, double distance, Glide* glide)
{
    constexpr int STEPS = 6;
    constexpr int STEP_MSEC = 10;
    send_mouse(window, QEvent::MouseButtonPress, from, Qt::LeftButton);
    for (int i = 1; i <= STEPS; ++i) {
        QTest::qWait(STEP_MSEC);
        send_mouse(window, QEvent::MouseMove, from + QPointF(0, distance * i / STEPS), Qt::LeftButton);
    }
    send_mouse(window, QEvent::MouseButtonRelease, from + QPointF(0, distance), Qt::NoButton);
    QElapsedTimer elapsed;
    elapsed.start();
    // The clock's one-second window, read as late in the glide as possible,
    // when it spans the least of the swipe before it.
    double late_rate = 0.0;
    while (scroll->gesture()->is_moving() && elapsed.elapsed() < 5000) {
        late_rate = FrameClock::instance()->rate();
        QTest::qWait(5);
    }
    if (late_rate > 0.0)
        glide->clock_rates.push_back(late_rate);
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
    std::vector<double> sorted = glide.deltas;
    std::sort(sorted.begin(), sorted.end());
    const double worst = sorted.back();
    const double p99 = sorted[std::min(sorted.size() - 1, size_t(double(sorted.size()) * 0.99))];
    double clock_sum = 0.0;
    for (double rate : glide.clock_rates)
        clock_sum += rate;
    const double clock_rate = glide.clock_rates.empty() ? 0.0 : clock_sum / double(glide.clock_rates.size());
    std::printf("%-28s %6.1f FPS over %zu frames (frame clock reads %.1f at the glide's end); p99 frame %.1f ms, worst %.1f ms\n",
                name, double(glide.deltas.size()) / total, glide.deltas.size(), clock_rate, p99 * 1000.0,
                worst * 1000.0);
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    const int row_count = Bench::count_option(app.arguments(), QStringLiteral("--rows"), 500);

    QTemporaryDir dir;
    FakeHttpServer server;
    QList<QByteArray> covers;
    for (int kind = 0; kind < COVER_KINDS; ++kind)
        covers.append(cover_jpeg(kind));
    Bench::serve_covers(server, covers);

    AppServices services;
    services.settings = std::make_shared<AppSettings>(nullptr, dir.filePath(QStringLiteral("settings.cfg")));
    ImageCache images(dir.filePath(QStringLiteral("covers")));
    services.images = &images;

    QWidget window;
    window.resize(1280, 720);
    auto* outer = new QVBoxLayout(&window);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* screen = new Screen;
    outer->addWidget(screen);
    screen->setup(&services, {});
    const Screen::ScrollList list = screen->make_scroll();
    screen->body()->addWidget(list.scroll, 1);

    QElapsedTimer build;
    build.start();
    for (int i = 0; i < row_count; ++i) {
        const QString id = MapBuilder::map_id(i);
        auto* row = new MapRow;
        row->setup(&services,
                   BSModels::Map::from_dict(
                       MapBuilder::MapDoc(id)
                           .song(QStringLiteral("Song %1").arg(i), QStringLiteral("Artist %1").arg(i))
                           .ranked(i % 7 == 0)
                           .set_version(QStringLiteral("coverURL"), server.url(QStringLiteral("/cover/%1.jpg").arg(i)))
                           .json()));
        list.layout->addWidget(row);
    }
    const qint64 build_ms = build.elapsed();
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(stderr, "window not exposed\n");
        return 1;
    }
    QTest::qWait(200);

    DragScrollContainer* scroll = list.scroll;
    QScrollBar* bar = scroll->verticalScrollBar();
    QWindow* handle = window.windowHandle();
    const QPointF centre = QPointF(scroll->mapTo(&window, scroll->rect().center()));

    Glide* current = nullptr;
    QObject meter;
    FrameClock::instance()->subscribe(&meter, [&current, scroll](double delta) {
        if (current && scroll->gesture()->is_moving())
            current->deltas.push_back(delta);
    });

    Glide down;
    current = &down;
    int flings_down = 0;
    while (bar->value() < bar->maximum() && flings_down < 1000) {
        fling(handle, scroll, centre + QPointF(0, 200), -400.0, &down);
        ++flings_down;
    }
    const int covers_loaded_on_the_way = int(server.hits());
    QElapsedTimer settling;
    settling.start();
    while (images.active() > 0 && settling.elapsed() < 60000)
        QTest::qWait(20);

    Glide up;
    current = &up;
    int flings_up = 0;
    while (bar->value() > 0 && flings_up < 1000) {
        fling(handle, scroll, centre - QPointF(0, 200), 400.0, &up);
        ++flings_up;
    }
    current = nullptr;

    std::printf("%d rows built in %lld ms; list %d px high, %d px per row\n", row_count, build_ms,
                bar->maximum() + scroll->viewport()->height(),
                (bar->maximum() + scroll->viewport()->height()) / std::max(1, row_count));
    std::printf("way down: %d flings, %d covers fetched meanwhile; way up: %d flings\n", flings_down,
                covers_loaded_on_the_way, flings_up);
    report("glide, covers downloading", down);
    report("glide, covers in memory", up);
    std::printf("goal: 55 FPS or more during the glide\n");
    return 0;
}
