// Cost of scaling the interface to a new window size: 500 map rows in a
// drag-scrolling list, shown, then re-scaled as a resize of the window would
// (the style sheet and every remembered size applied again, then the
// relayout), and the cost of building rows while the interface is scaled.
//
//   bench_rescale [--rows N] [runs]     (QT_QPA_PLATFORM=offscreen for headless runs)
#include "support/map_builder.h"

#include "bench_support.h"
#include "support/screen_host.h"

#include "app/app_services.h"
#include "ui/shell/app_theme.h"
#include "ui/widgets/drag_scroll_container.h"
#include "ui/shell/screen.h"
#include "ui/widgets/map_row.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <cstdio>
#include <vector>

namespace {

// Builds and shows the rows; gives the milliseconds until they are laid out.
double add_rows(AppServices& services, QVBoxLayout* list, int count, int first)
{
    QElapsedTimer clock;
    clock.start();
    for (int i = first; i < first + count; ++i) {
        auto* row = new MapRow;
        row->setup(&services, BSModels::Map::from_dict(
                                  MapBuilder::MapDoc(MapBuilder::map_id(i))
                                      .song(QStringLiteral("Song %1").arg(i), QStringLiteral("Artist %1").arg(i))
                                      .json()));
        list->addWidget(row);
    }
    QCoreApplication::processEvents();
    return double(clock.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    int row_count = 500;
    int runs = 3;
    const QStringList args = app.arguments();
    const int at = int(args.indexOf(QStringLiteral("--rows")));
    if (at >= 0 && at + 1 < args.size())
        row_count = std::max(1, args.at(at + 1).toInt());
    if (args.size() > 1 && args.last().toInt() > 0 && at != args.size() - 2)
        runs = args.last().toInt();

    QTemporaryDir dir;
    AppServices services;
    services.settings = std::make_shared<AppSettings>(nullptr, dir.filePath(QStringLiteral("settings.cfg")));
    AppTheme::install();

    QWidget window;
    window.resize(1280, 720);
    const Screen::ScrollList list = host_list(&window, &services);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(stderr, "window not exposed\n");
        return 1;
    }
    const double built = add_rows(services, list.layout, row_count, 0);

    double sheet_ms = 0.0;
    {
        // The application sheet alone: Qt re-polishes every widget for it.
        QElapsedTimer clock;
        clock.start();
        AppTheme::install();
        sheet_ms = double(clock.nsecsElapsed()) / 1e6;
    }
    std::vector<double> up, down, back, applying;
    for (int run = 0; run < runs; ++run) {
        for (auto [scale, times] : {std::pair{1.5, &up}, std::pair{0.75, &down}, std::pair{1.0, &back}}) {
            QElapsedTimer clock;
            clock.start();
            AppTheme::set_scale(scale);
            applying.push_back(double(clock.nsecsElapsed()) / 1e6);
            QCoreApplication::processEvents();
            times->push_back(double(clock.nsecsElapsed()) / 1e6);
        }
    }
    AppTheme::set_scale(1.5);
    QCoreApplication::processEvents();
    const double built_scaled = add_rows(services, list.layout, 100, row_count);
    AppTheme::set_scale(1.0);
    QCoreApplication::processEvents();
    const double built_plain = add_rows(services, list.layout, 100, row_count + 100);

    std::printf("%d rows built and laid out at scale 1 in %.0f ms\n", row_count, built);
    std::printf("re-scale of the shown window with %d rows (median of %d): to 1.5 %.0f ms, to 0.75 %.0f ms, "
                "back to 1 %.0f ms\n",
                row_count, runs, Bench::median(up), Bench::median(down), Bench::median(back));
    std::printf("of which applying the sizes and the sheet (before the relayout): %.0f ms; "
                "setting the application sheet alone: %.0f ms\n",
                Bench::median(applying), sheet_ms);
    std::printf("100 more rows: %.0f ms at scale 1.5, %.0f ms at scale 1\n", built_scaled, built_plain);
    return 0;
}
