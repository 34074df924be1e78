// The downloads tab on show and idle: wake-ups a second of the interface
// thread (its voluntary context switches) with 60 finished jobs in the list
// and nothing moving, next to a bare Qt window's (the anchor, QLabel of the
// same size) and to the tab as it was before (a 0.4 s refresh timer). Each
// case runs in a process of its own. Then, with one job moving (its progress
// event sent 250 times a second), the refreshes the tab makes a second and
// the interface thread's CPU.
//
//   build/bench/bench_downloads_idle [--seconds N]
//
// Offscreen by default; under Xvfb (DISPLAY set and QT_QPA_PLATFORM=xcb) the
// real window system's expose and activation apply.

#include "bench_support.h"

#include "support/map_builder.h"

#include "app/app_services.h"
#include "library/download_manager.h"
#include "ui/shell/app_theme.h"
#include "ui/screens/downloads_screen.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTimer>

#include <cstdio>
#include <ctime>

namespace {

constexpr int SETTLE_MS = 1000;

qint64 main_thread_switches()
{
    QFile status(QStringLiteral("/proc/self/task/%1/status").arg(QCoreApplication::applicationPid()));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("voluntary_ctxt_switches:"))
            return line.mid(24).trimmed().toLongLong();
    return -1;
}

// The event loop itself for this long: it sleeps until an event comes.
void run_for(int msec)
{
    QEventLoop loop;
    QTimer::singleShot(msec, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Wake-ups a second of the interface thread while the loop idles.
double idle_wakeups(int seconds)
{
    run_for(SETTLE_MS);
    const qint64 before = main_thread_switches();
    // The end of the wait is a wake-up of its own.
    run_for(seconds * 1000);
    return double(main_thread_switches() - before - 1) / seconds;
}

struct Services {
    AppServices services;
    std::unique_ptr<DownloadManager> manager;
};

std::unique_ptr<Services> make_services(const QString& home)
{
    auto out = std::make_unique<Services>();
    out->services.settings = std::make_shared<AppSettings>(nullptr, home + QStringLiteral("/settings.cfg"));
    out->manager = std::make_unique<DownloadManager>(out->services.settings);
    out->services.downloads = out->manager.get();
    for (int i = 0; i < 20000 && !out->manager->index_ready(); ++i)
        QApplication::processEvents(QEventLoop::AllEvents, 1);
    for (int i = 0; i < 60; ++i) {
        auto job = std::make_shared<DownloadManager::Job>();
        job->map = BSModels::Map::from_dict(
            MapBuilder::MapDoc(QStringLiteral("i%1").arg(i)).name(QStringLiteral("Idle map %1").arg(i)).json());
        job->target_id = QStringLiteral("beat_saber");
        job->status = i % 10 == 9 ? JobStatus::Failed : JobStatus::Done;
        job->received = job->total = 9000;
        out->manager->jobs.append(job);
    }
    return out;
}

int child(const QString& mode, int seconds)
{
    if (mode == u"anchor") {
        QLabel window(QStringLiteral("anchor"));
        window.resize(1280, 720);
        window.show();
        std::printf("%.2f\n", idle_wakeups(seconds));
        return 0;
    }
    QTemporaryDir home;
    if (!Bench::use_temporary_app_data(home))
        return 1;
    AppTheme::install();
    auto services = make_services(home.path());
    DownloadsScreen screen;
    screen.setup(&services->services, {}, Screen::TARGET_DOWNLOADS);
    screen.resize(1280, 720);
    screen.show();
    screen.activateWindow();
    // The tab as it was: a refresh every 0.4 s while shown.
    QTimer before;
    if (mode == u"timer") {
        before.setTimerType(Qt::CoarseTimer);
        QObject::connect(&before, &QTimer::timeout, &screen, [&screen] { screen.refresh(); });
        before.start(400);
    }
    if (mode != u"moving") {
        std::printf("%.2f\n", idle_wakeups(seconds));
        return 0;
    }

    // One job moving: its progress event 250 times a second.
    run_for(SETTLE_MS);
    auto job = services->manager->jobs.first();
    job->status = JobStatus::Downloading;
    job->received = 0;
    job->total = 100'000'000;
    QTimer feed;
    feed.setTimerType(Qt::PreciseTimer);
    int events = 0;
    QObject::connect(&feed, &QTimer::timeout, &screen, [&] {
        job->received += 40'000;
        ++events;
        Q_EMIT services->manager->job_updated(job);
    });
    const int refreshes = screen.refresh_count();
    const double cpu = Bench::thread_cpu_ms();
    feed.start(4);
    run_for(seconds * 1000);
    feed.stop();
    const double spent = Bench::thread_cpu_ms() - cpu;
    std::printf("%.1f %.1f %.1f\n", double(events) / seconds, double(screen.refresh_count() - refreshes) / seconds,
                spent / (seconds * 10.0));
    return 0;
}

QString run_child(const QString& mode, int seconds)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(QCoreApplication::applicationFilePath(),
                  {QStringLiteral("--child"), mode, QStringLiteral("--seconds"), QString::number(seconds)});
    if (!process.waitForFinished((seconds + 30) * 1000))
        return QStringLiteral("?");
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Bench::name_application();
    const QStringList args = app.arguments();
    const int seconds = Bench::count_option(args, QStringLiteral("--seconds"), 10);
    if (args.size() > 2 && args.at(1) == u"--child")
        return child(args.at(2), seconds);

    const QString anchor = run_child(QStringLiteral("anchor"), seconds);
    const QString tab = run_child(QStringLiteral("tab"), seconds);
    const QString timer = run_child(QStringLiteral("timer"), seconds);
    const QStringList moving = run_child(QStringLiteral("moving"), seconds).split(QLatin1Char(' '));
    std::printf("platform %s, %d s each, interface thread wake-ups a second (voluntary context switches):\n",
                qgetenv("QT_QPA_PLATFORM").constData(), seconds);
    std::printf("  downloads tab shown, 60 finished jobs, idle: %s/s (goal 0, as the anchor); anchor: a bare "
                "QLabel window %s/s; the tab as before (0.4 s timer) %s/s\n",
                qPrintable(tab), qPrintable(anchor), qPrintable(timer));
    if (moving.size() == 3)
        std::printf("  one job moving, %s progress events/s: %s refreshes/s (goal <= one a frame, 62.5), interface "
                    "thread CPU %s %%\n",
                    qPrintable(moving.at(0)), qPrintable(moving.at(1)), qPrintable(moving.at(2)));
    return 0;
}
