// Start-up, paging and idle figures of the real executable against the fake
// BeatSaver service, with a library of 5 000 installed maps (marker folders
// written for maps of the fake's own catalogue, so the rows show them as
// installed) and covers of 512² and 1024² pixels.
//
// For each cover side:
//  - start-up, median of `runs` fresh data folders: time from process start
//    to the ready line and to the first rows, and resident memory once 200
//    rows with their covers are on the list;
//  - paging, one run: the most played maps paged to 1 500 rows; for every
//    page of 20 rows the interface thread's CPU time (the probe's
//    CLOCK_THREAD_CPUTIME_ID between two pages: building, layout, painting,
//    cover hand-overs, everything), and resident memory (VmRSS) at 1 000 rows
//    once their covers have settled;
//  - idle, one run: first page shown and its covers settled, then 10 s each
//    visible, hidden and minimised, counted over the last 9 s of each.
//    Wake-ups are voluntary context switches (/proc/PID/task/*/status,
//    summed over the threads alive throughout, and the interface thread
//    alone): each is one return from sleep. The probe's phase timer adds one
//    per phase. The anchor, same run and same counting: a bare Qt window (a
//    QApplication showing one label, this benchmark started again with
//    --anchor-window), which is what the toolkit itself costs.
// Goals: ready ≤ 300 ms, first rows ≤ 600 ms; < 250 MB at 1 000 rows; every
// page < 30 ms of interface-thread time; idle 0 wake-ups/s of the interface
// thread visible (beyond the anchor's), hidden and minimised.
//
//   build/bench/bench_startup [runs] [cover sides, e.g. 512,1024] [parts, e.g. startup,paging,idle]

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLabel>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "catalogue/bs_models.h"
#include "bench_support.h"
#include "installed_library.h"
#include "library/quest_paths.h"
#include "support/child_process.h"

namespace {

constexpr int STARTUP_ROWS = 200;
constexpr int PAGING_ROWS = 1500;
constexpr int MEMORY_MARK = 1000;
constexpr int INSTALLED = 5000;
constexpr int CATALOGUE = 6000;  // every sixth map is not installed
constexpr int IDLE_SECONDS = 10;
constexpr int SETTLE_MS = 1000;
constexpr int LINE_TIMEOUT_MS = 180000;

// VmRSS of a process in kilobytes, or -1.
qint64 resident_kb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

qint64 switches_of(const QString& status_path)
{
    QFile status(status_path);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("voluntary_ctxt_switches:"))
            return line.mid(24).trimmed().toLongLong();
    }
    return 0;
}

// Voluntary context switches per thread id.
using Wakeups = QHash<QString, qint64>;

Wakeups wakeups(qint64 pid)
{
    Wakeups counted;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        counted.insert(task, switches_of(tasks + QLatin1Char('/') + task + QStringLiteral("/status")));
    return counted;
}

// Wake-ups between two readings, over the threads alive at both (a worker
// that ended meanwhile neither adds nor takes away).
qint64 between(const Wakeups& before, const Wakeups& after, const QString& only = QString())
{
    qint64 sum = 0;
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if ((only.isEmpty() || it.key() == only) && before.contains(it.key()))
            sum += it.value() - before.value(it.key());
    }
    return sum;
}

// The fake's catalogue, most played first, as the application sees it.
QList<BSModels::MapPtr> fetch_catalogue(const QString& base)
{
    QNetworkAccessManager manager;
    QList<BSModels::MapPtr> maps;
    for (int page = 0; maps.size() < CATALOGUE; ++page) {
        QUrl url(base + QStringLiteral("/maps/plays/%1?pageSize=100").arg(page));
        std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(url)));
        QEventLoop loop;
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        const QJsonDocument doc = QJsonDocument::fromJson(reply->readAll());
        const QJsonArray docs = doc.isArray() ? doc.array() : doc.object().value(QStringLiteral("docs")).toArray();
        if (docs.isEmpty())
            break;
        for (const QJsonValue& value : docs)
            maps.append(BSModels::Map::from_dict(value.toObject()));
    }
    return maps;
}

struct Setup {
    QString app_path;
    QString endpoint;
    QList<BSModels::MapPtr> catalogue;
};

struct Run {
    std::unique_ptr<QTemporaryDir> data;
    std::unique_ptr<QProcess> app;
    QElapsedTimer clock;
};

std::unique_ptr<Run> launch(const Setup& setup, const QList<std::pair<QString, QString>>& extra)
{
    auto run = std::make_unique<Run>();
    run->data = std::make_unique<QTemporaryDir>();
    qputenv("XDG_DATA_HOME", QFile::encodeName(run->data->path()));
    // Marker folders in the Beat Saber folder of that data folder.
    if (!Bench::install_maps(QuestPaths::resolve(QuestPaths::BEAT_SABER_LEVELS), setup.catalogue, INSTALLED)) {
        std::fprintf(stderr, "bench_startup: could not write the library\n");
        return nullptr;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), run->data->path());
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
    environment.insert(QStringLiteral("TUNDREL_SMOKE"), QStringLiteral("1"));
    for (const auto& [key, value] : extra)
        environment.insert(key, value);
    run->app = std::make_unique<QProcess>();
    run->app->setProcessEnvironment(environment);
    run->app->setProcessChannelMode(QProcess::SeparateChannels);
    run->clock.start();
    run->app->start(setup.app_path, {QStringLiteral("--endpoint"), setup.endpoint});
    if (!run->app->waitForStarted(5000)) {
        std::fprintf(stderr, "bench_startup: cannot start %s\n", qPrintable(setup.app_path));
        return nullptr;
    }
    return run;
}

double ms(const QElapsedTimer& clock)
{
    return double(clock.nsecsElapsed()) / 1e6;
}

double percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(double(values.size()) * share))];
}

void startup_runs(const Setup& setup, int runs)
{
    std::vector<double> ready_ms, first_ms, rows_ms, rss_mb;
    for (int i = 0; i < runs; ++i) {
        auto run = launch(setup, {{QStringLiteral("TUNDREL_SMOKE_ROWS"), QString::number(STARTUP_ROWS)}});
        if (!run)
            return;
        QProcess& app = *run->app;
        if (wait_for_line(app, QStringLiteral("TUNDREL_APP_READY "), LINE_TIMEOUT_MS).isEmpty())
            break;
        ready_ms.push_back(ms(run->clock));
        if (wait_for_line(app, QStringLiteral("TUNDREL_FIRST_PAGE "), LINE_TIMEOUT_MS).isEmpty())
            break;
        first_ms.push_back(ms(run->clock));
        const QString rows = wait_for_line(app, QStringLiteral("TUNDREL_ROWS "), LINE_TIMEOUT_MS);
        if (rows.isEmpty())
            break;
        rows_ms.push_back(ms(run->clock));
        rss_mb.push_back(double(resident_kb(app.processId())) / 1024.0);
        std::printf("  start-up run %d: ready %.0f ms, first rows %.0f ms, %s after %.0f ms, resident %.1f MB\n",
                    i + 1, ready_ms.back(), first_ms.back(), qPrintable(rows), rows_ms.back(), rss_mb.back());
        std::fflush(stdout);
        stop_process(app);
    }
    if (rss_mb.empty())
        return;
    std::printf("  start-up, median of %zu: ready line %.0f ms (goal 300), first rows %.0f ms (goal 600), "
                "%d rows with covers after %.0f ms, resident %.1f MB\n",
                rss_mb.size(), Bench::median(ready_ms), Bench::median(first_ms), STARTUP_ROWS,
                Bench::median(rows_ms), Bench::median(rss_mb));
}

void paging_run(const Setup& setup)
{
    auto run = launch(setup, {{QStringLiteral("TUNDREL_SMOKE_ROWS"), QString::number(PAGING_ROWS)},
                              {QStringLiteral("TUNDREL_SMOKE_MARK"), QString::number(MEMORY_MARK)}});
    if (!run)
        return;
    QProcess& app = *run->app;
    // Pages by the row count they ended at.
    std::vector<std::pair<int, double>> pages;
    double mark_rss = -1;
    QString mark;
    QString end;
    while (end.isEmpty()) {
        QStringList seen;
        const QString line = wait_for_line(app, QStringLiteral("TUNDREL_"), LINE_TIMEOUT_MS, &seen);
        if (line.isEmpty())
            break;
        if (line.startsWith(QLatin1String("TUNDREL_PAGE "))) {
            const int rows = line.section(QStringLiteral("rows="), 1).section(QLatin1Char(' '), 0, 0).toInt();
            const double cpu = line.section(QStringLiteral("cpu_ms="), 1).toDouble();
            // The first "page" is the switch from the newest to the most played maps.
            if (rows > 20 || !pages.empty())
                pages.emplace_back(rows, cpu);
        } else if (line.startsWith(QLatin1String("TUNDREL_MARK "))) {
            mark = line;
            mark_rss = double(resident_kb(app.processId())) / 1024.0;
        } else if (line.startsWith(QLatin1String("TUNDREL_ROWS "))) {
            end = line;
        }
    }
    const double total_s = ms(run->clock) / 1000.0;
    stop_process(app);
    if (pages.empty()) {
        std::printf("  paging: no pages\n");
        return;
    }
    std::vector<double> all;
    double worst = 0;
    int worst_at = 0;
    for (const auto& [rows, cpu] : pages) {
        all.push_back(cpu);
        if (cpu > worst) {
            worst = cpu;
            worst_at = rows;
        }
    }
    const auto band = [&pages](int from, int to) {
        std::vector<double> in;
        for (const auto& [rows, cpu] : pages)
            if (rows > from && rows <= to)
                in.push_back(cpu);
        return in;
    };
    std::printf("  paging to %s in %.1f s: %zu pages\n", qPrintable(end), total_s, pages.size());
    for (const auto& [from, to] : {std::pair{20, 200}, std::pair{200, 500}, std::pair{500, 1000}, std::pair{1000, 1500}}) {
        const std::vector<double> in = band(from, to);
        if (!in.empty())
            std::printf("    pages %4d..%4d rows: interface-thread CPU per page median %.1f ms, max %.1f ms\n",
                        from, to, Bench::median(in), *std::max_element(in.begin(), in.end()));
    }
    std::printf("  page of 20 rows, interface-thread CPU: median %.1f ms, 90th percentile %.1f ms, worst %.1f ms "
                "(at %d rows) (goal < 30 at any length)\n",
                Bench::median(all), percentile(all, 0.9), worst, worst_at);
    std::printf("  resident at %s: %.1f MB (goal < 250)\n", qPrintable(mark), mark_rss);
}

// Counts wake-ups per phase as the child announces them ("TUNDREL_IDLE <phase>").
void measure_idle(QProcess& app, const char* who)
{
    const qint64 pid = app.processId();
    const QString main_thread = QString::number(pid);
    Wakeups before;
    QString phase;
    QElapsedTimer phase_clock;
    while (true) {
        const QString line = wait_for_line(app, QStringLiteral("TUNDREL_IDLE "), LINE_TIMEOUT_MS);
        if (line.isEmpty())
            break;
        const Wakeups now = wakeups(pid);
        if (!phase.isEmpty()) {
            const double seconds = ms(phase_clock) / 1000.0;
            std::printf("  idle %-6s %-9s %.2f wake-ups/s (all threads; interface thread %.2f/s) over %.1f s [%s]\n",
                        who, qPrintable(phase.section(QLatin1Char(' '), 0, 0)), double(between(before, now)) / seconds,
                        double(between(before, now, main_thread)) / seconds, seconds,
                        qPrintable(phase.section(QLatin1Char(' '), 1)));
        }
        phase = line.mid(13);
        if (phase.startsWith(QLatin1String("done")))
            break;
        // The change of phase itself (hiding, a last repaint) is not idling.
        QThread::msleep(SETTLE_MS);
        before = wakeups(pid);
        phase_clock.start();
    }
    stop_process(app);
}

void idle_run(const Setup& setup)
{
    auto run = launch(setup, {{QStringLiteral("TUNDREL_SMOKE_IDLE"), QString::number(IDLE_SECONDS)}});
    if (!run)
        return;
    measure_idle(*run->app, "app");

    QProcess anchor;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
    anchor.setProcessEnvironment(environment);
    anchor.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--anchor-window")});
    if (anchor.waitForStarted(5000))
        measure_idle(anchor, "anchor");
    std::printf("  idle goal: the interface thread as quiet as the anchor's bare window visible, none hidden or "
                "minimised (the probe's phase timer adds 0.1/s to both)\n");
}

// The anchor: a bare window that runs the same phases as the probe.
int anchor_window(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QLabel window(QStringLiteral("anchor"));
    window.resize(1280, 720);
    window.show();
    const auto say = [](const char* phase) {
        std::printf("TUNDREL_IDLE %s\n", phase);
        std::fflush(stdout);
    };
    say("visible");
    QTimer::singleShot(IDLE_SECONDS * 1000, &window, [&] {
        window.hide();
        say("hidden");
        QTimer::singleShot(IDLE_SECONDS * 1000, &window, [&] {
            window.showMinimized();
            say("minimised");
            QTimer::singleShot(IDLE_SECONDS * 1000, &window, [&] {
                say("done");
                application.quit();
            });
        });
    });
    return application.exec();
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc > 1 && QByteArray(argv[1]) == "--anchor-window")
        return anchor_window(argc, argv);
    QCoreApplication application(argc, argv);
    // Paths resolve as the application's own.
    QCoreApplication::setApplicationName(QStringLiteral("tundrel"));
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    QList<int> sides{512, 1024};
    if (argc > 2) {
        sides.clear();
        for (const QString& side : QString::fromLocal8Bit(argv[2]).split(QLatin1Char(',')))
            sides.append(side.toInt());
    }
    const QStringList parts = argc > 3 ? QString::fromLocal8Bit(argv[3]).split(QLatin1Char(','))
                                       : QStringList{QStringLiteral("startup"), QStringLiteral("paging"),
                                                     QStringLiteral("idle")};
    QString binary_dir = qEnvironmentVariable("TUNDREL_BINARY_DIR");
    if (binary_dir.isEmpty())
        binary_dir = QCoreApplication::applicationDirPath() + QStringLiteral("/..");
    Setup setup;
    setup.app_path = binary_dir + QStringLiteral("/src/tundrel");
    const QString fake_path = binary_dir + QStringLiteral("/tools/fake_beatsaver/fake_beatsaver");
    if (!QFileInfo(setup.app_path).isExecutable() || !QFileInfo(fake_path).isExecutable()) {
        std::fprintf(stderr, "bench_startup: build tundrel and fake_beatsaver first (%s)\n", qPrintable(binary_dir));
        return 1;
    }

    for (const int side : std::as_const(sides)) {
        QProcess fake;
        fake.start(fake_path, {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--maps"),
                               QString::number(CATALOGUE), QStringLiteral("--cover-side"), QString::number(side)});
        const QString fake_ready = wait_for_line(fake, QStringLiteral("FAKE_BEATSAVER_READY port="), LINE_TIMEOUT_MS);
        if (fake_ready.isEmpty()) {
            std::fprintf(stderr, "bench_startup: the fake service did not start\n");
            return 1;
        }
        const QString base = QStringLiteral("http://127.0.0.1:%1").arg(fake_ready.section(QLatin1Char('='), 1));
        setup.endpoint = QStringLiteral("beatsaver-api=") + base;
        setup.catalogue = fetch_catalogue(base);
        std::printf("covers %d×%d px, %d installed maps of a catalogue of %lld:\n", side, side, INSTALLED,
                    qint64(setup.catalogue.size()));
        std::fflush(stdout);
        if (parts.contains(QStringLiteral("startup")))
            startup_runs(setup, runs);
        if (parts.contains(QStringLiteral("paging")))
            paging_run(setup);
        if (parts.contains(QStringLiteral("idle")))
            idle_run(setup);
        std::fflush(stdout);
        stop_process(fake);
    }
    return 0;
}
