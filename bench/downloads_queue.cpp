// The downloads tab with a long queue: 2 000 maps queued at once (as "Скачать
// найденные" does), all stopped with "Остановить все", queued again and
// stopped one by one, while the tab is on show and refreshes once after each
// step, as the frame after the manager's events would. Figures are the interface thread's CPU time (and the wall time) of
// each step including the tab's refreshes and paints; goal 100 ms for the
// queueing and for the stopping. The archives are served on 127.0.0.1 and
// stall, so the two running jobs stay running.
//
// Same-run anchors: the queueing with the tab hidden (the manager alone), and
// 2 000 job cards built in a plain list as the tab did before, one card per
// job.
//
//   QT_QPA_PLATFORM=offscreen build/bench/bench_downloads_queue [--jobs N] [--runs N]

#include "bench_support.h"

#include "support/fake_http_server.h"
#include "support/map_builder.h"

#include "app/app_services.h"
#include "library/download_manager.h"
#include "library/quest_paths.h"
#include "ui/shell/app_theme.h"
#include "ui/screens/downloads_screen.h"
#include "ui/widgets/job_row.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QVBoxLayout>

#include <ctime>
#include <cstdio>
#include <vector>

namespace {

// The interface thread's CPU time and the wall time of one step.
struct Spent {
    double cpu_ms = 0;
    double wall_ms = 0;
};

template <typename Step>
Spent spend(Step step)
{
    QElapsedTimer wall;
    wall.start();
    const double cpu = Bench::thread_cpu_ms();
    step();
    return {Bench::thread_cpu_ms() - cpu, double(wall.nsecsElapsed()) / 1e6};
}

// What the tab's timer and the window do after a change: a refresh and the
// paint that follows.
void tick(DownloadsScreen* screen)
{
    if (screen)
        screen->refresh();
    QApplication::processEvents();
}

QList<BSModels::MapPtr> make_maps(int count, const QString& url, int run)
{
    QList<BSModels::MapPtr> maps;
    for (int i = 0; i < count; ++i) {
        const QString id = QStringLiteral("%1x%2").arg(run).arg(i, 5, 16, QLatin1Char('0'));
        const QString hash = QStringLiteral("%1").arg(qHash(id), 40, 16, QLatin1Char('0')).right(40);
        maps.append(BSModels::Map::from_dict(MapBuilder::MapDoc(id)
                                                 .name(QStringLiteral("Queued map %1").arg(i))
                                                 .hash(hash)
                                                 .set_version(QStringLiteral("downloadURL"), url)
                                                 .json()));
    }
    return maps;
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    Bench::WidgetRun bench(argc, argv);
    if (!bench.app)
        return 1;
    AppTheme::install();
    const int count = Bench::count_option(bench.args, QStringLiteral("--jobs"), 2000);
    const int runs = Bench::count_option(bench.args, QStringLiteral("--runs"), 3);

    FakeHttpServer server;
    FakeHttpServer::Answer stalled;
    stalled.body = QByteArray(1 << 20, 'z');
    stalled.stall(0);
    server.on("GET", QStringLiteral("/stall.zip"), stalled);
    const QString url = server.url(QStringLiteral("/stall.zip"));

    std::vector<double> queue_cpu, queue_wall, stop_all_cpu, stop_all_wall, one_by_one_cpu, one_by_one_wall,
        hidden_cpu, old_rows_cpu;
    for (int run = 0; run < runs; ++run) {
        AppServices services;
        services.settings = std::make_shared<AppSettings>(nullptr, bench.home.filePath(QStringLiteral("settings.cfg")));
        DownloadManager manager(services.settings);
        services.downloads = &manager;
        for (int i = 0; i < 20000 && !manager.index_ready(); ++i)
            QApplication::processEvents(QEventLoop::AllEvents, 1);

        auto screen = std::make_unique<DownloadsScreen>();
        screen->setup(&services, {}, Screen::TARGET_DOWNLOADS);
        screen->resize(1280, 720);
        screen->show();
        tick(screen.get());

        // Queued at once, then the tab's next refresh and paint.
        const QList<BSModels::MapPtr> maps = make_maps(count, url, run);
        QList<DownloadManager::JobPtr> jobs;
        const Spent queued = spend([&] {
            for (const auto& map : maps)
                jobs.append(manager.enqueue(map, QuestPaths::TARGET_BEAT_SABER));
            tick(screen.get());
        });
        if (manager.jobs.size() != count || screen->rows().size() > 60) {
            std::fprintf(stderr, "bench_downloads_queue: %lld jobs, %lld cards\n", qint64(manager.jobs.size()),
                         qint64(screen->rows().size()));
            return 1;
        }
        // A few refreshes with nothing changed.
        for (int i = 0; i < 3; ++i)
            tick(screen.get());

        const Spent all_stopped = spend([&] {
            manager.stop_all();
            tick(screen.get());
        });
        for (int i = 0; i < 50 && manager.is_busy(); ++i)
            QApplication::processEvents(QEventLoop::AllEvents, 10);

        // Queued again, then stopped one at a time, a refresh every 20 stops
        // as the timer gives them while the user presses.
        for (const auto& job : jobs)
            manager.retry(job);
        tick(screen.get());
        const Spent singly = spend([&] {
            for (int i = 0; i < jobs.size(); ++i) {
                manager.cancel(jobs.at(i));
                if (i % 20 == 19)
                    tick(screen.get());
            }
            tick(screen.get());
        });
        for (int i = 0; i < 50 && manager.is_busy(); ++i)
            QApplication::processEvents(QEventLoop::AllEvents, 10);

        // The manager alone, the tab hidden.
        screen->hide();
        manager.clear_finished();
        const QList<BSModels::MapPtr> more = make_maps(count, url, runs + run);
        const Spent hidden = spend([&] {
            for (const auto& map : more)
                manager.enqueue(map, QuestPaths::TARGET_BEAT_SABER);
        });
        manager.stop_all();
        for (int i = 0; i < 50 && manager.is_busy(); ++i)
            QApplication::processEvents(QEventLoop::AllEvents, 10);

        // As before: one card per job, all of them built and laid out.
        QWidget plain;
        auto* layout = new QVBoxLayout(&plain);
        plain.resize(1280, 720);
        plain.show();
        const Spent old_rows = spend([&] {
            for (const auto& job : std::as_const(manager.jobs)) {
                auto* row = new JobRow;
                row->setup(&services, job);
                layout->addWidget(row);
            }
            QApplication::processEvents();
        });

        queue_cpu.push_back(queued.cpu_ms);
        queue_wall.push_back(queued.wall_ms);
        stop_all_cpu.push_back(all_stopped.cpu_ms);
        stop_all_wall.push_back(all_stopped.wall_ms);
        one_by_one_cpu.push_back(singly.cpu_ms);
        one_by_one_wall.push_back(singly.wall_ms);
        hidden_cpu.push_back(hidden.cpu_ms);
        old_rows_cpu.push_back(old_rows.cpu_ms);
        std::printf("run %d: queue %d %.1f ms CPU (%.1f wall), stop all %.1f ms (%.1f), one by one %.1f ms (%.1f); "
                    "manager alone %.1f ms; %d cards as before %.1f ms\n",
                    run + 1, count, queued.cpu_ms, queued.wall_ms, all_stopped.cpu_ms, all_stopped.wall_ms,
                    singly.cpu_ms, singly.wall_ms, hidden.cpu_ms, count, old_rows.cpu_ms);
        std::fflush(stdout);
        screen.reset();
    }
    std::printf("median of %d runs, %d jobs, interface thread CPU: queue with the tab shown %.1f ms (wall %.1f; goal "
                "<= 100), stop all %.1f ms (wall %.1f; goal <= 100), stop one by one %.1f ms (wall %.1f); anchors: "
                "the manager alone %.1f ms, %d cards built as before %.1f ms\n",
                runs, count, Bench::median(queue_cpu), Bench::median(queue_wall), Bench::median(stop_all_cpu),
                Bench::median(stop_all_wall), Bench::median(one_by_one_cpu), Bench::median(one_by_one_wall),
                Bench::median(hidden_cpu), count, Bench::median(old_rows_cpu));
    return 0;
}
