// Transfer figures of DownloadManager over loopback, against curl writing the
// same URL to /dev/null, in the same run. The server is a process of its own
// (this benchmark in its --serve mode), so neither the client under test nor
// curl shares a thread or a process with it. The archive is a real
// map ZIP (one large stored song.egg, Info.dat, one difficulty), so every run
// goes through the whole pipeline: enqueue, transfer, install, marker.
//
// - whole request: bytes per second of the transfer (enqueue until the job
//   turns to installing), goal at least 0.9 of curl's;
// - pieces: the whole request stalls at byte 0 (no-data wait shrunk to
//   0.2 s), so the archive comes over ranged requests (one for the rest
//   when the server serves it); share of curl's rate;
// - memory: a child process of this benchmark runs one job against the
//   server here and reports its idle resident size, its peak sampled every
//   20 ms and VmHWM during the transfer (goal: peak within 30 MB of idle), and
//   VmHWM during the install. The child has only the client in it, so the
//   server's copy of the archive is not counted; its transfer rate is given
//   as well (client and server in different processes, as with curl).
//
//   build/bench/bench_transfer [runs] [size_mb]
//
// With --link it measures over the simulated Wi-Fi link instead (link_cases.h).

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "catalogue/bs_models.h"
#include "net/http.h"
#include "settings/app_settings.h"
#include "bench_support.h"
#include "library/download_manager.h"
#include "link_cases.h"
#include "library/quest_paths.h"
#include "support/fake_http_server.h"
#include "support/map_archive.h"
#include "support/map_builder.h"

using Answer = FakeHttpServer::Answer;

namespace {

constexpr int JOB_TIMEOUT_MS = 120000;
constexpr int SAMPLE_MS = 20;
const QString MAP_ID = QStringLiteral("b64");
const QString MAP_NAME = QStringLiteral("Bench transfer");
constexpr qint64 BARE_READ_BUFFER = 1024 * 1024;

struct JobRun {
    bool ok = false;
    QString status;
    QString error;
    bool used_chunks = false;
    double transfer_ms = 0;  // enqueue until installing
    double total_ms = 0;     // enqueue until finished
    double pieces_from_ms = -1;  // the transfer turned to pieces (after the stall wait)
    int requests = 0;
};

BSModels::MapPtr bench_map(const QString& url, const QString& hash)
{
    return BSModels::Map::from_dict(
        MapBuilder::MapDoc(MAP_ID).name(MAP_NAME).hash(hash).set_version(QStringLiteral("downloadURL"), url).json());
}

// The headset storage of this run inside the temporary app data folder: a
// fresh one for every job, so the map is never found installed already.
void clear_storage()
{
    QDir(QuestPaths::resolve(QStringLiteral("/sdcard"))).removeRecursively();
}

AppSettingsPtr bench_settings()
{
    const QString path = QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
                             .filePath(QStringLiteral("settings.cfg"));
    return std::make_shared<AppSettings>(nullptr, path);
}

// One job through the real pipeline. on_installing runs when the transfer is
// over, before the install (which blocks the loop) starts.
JobRun run_job(const QString& url, const QString& hash, const DownloadManager::Timing& timing,
               const std::function<void()>& on_installing = {}, const std::function<void()>& on_finished = {})
{
    clear_storage();
    DownloadManager manager(bench_settings());
    manager.timing = timing;
    JobRun run;
    QEventLoop loop;
    QElapsedTimer clock;
    bool installing = false;
    QObject::connect(&manager, &DownloadManager::job_updated, &loop, [&](const DownloadManager::JobPtr& job) {
        if (run.pieces_from_ms < 0 && job && job->used_chunks)
            run.pieces_from_ms = double(clock.nsecsElapsed()) / 1e6;
        if (!installing && job && job->status == JobStatus::Installing) {
            installing = true;
            run.transfer_ms = double(clock.nsecsElapsed()) / 1e6;
            if (on_installing)
                on_installing();
        }
    });
    QObject::connect(&manager, &DownloadManager::job_finished, &loop, [&](const DownloadManager::JobPtr& job) {
        run.total_ms = double(clock.nsecsElapsed()) / 1e6;
        run.status = job_status_key(job->status);
        run.error = job->error;
        run.used_chunks = job->used_chunks;
        run.ok = job->status == JobStatus::Done;
        if (on_finished)
            on_finished();
        loop.quit();
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, [&] {
        run.error = QStringLiteral("timed out");
        loop.quit();
    });
    clock.start();
    manager.enqueue(bench_map(url, hash), DownloadManager::TARGET_INBOX);
    limit.start(JOB_TIMEOUT_MS);
    if (run.status.isEmpty())
        loop.exec();
    return run;
}

// The map archive: Info.dat and one difficulty (deflated), song.egg of random
// bytes (stored) filling the archive up to about the given size.
QByteArray build_archive(qint64 size, const QString& path, QString* hash)
{
    QList<MapArchive::Entry> files = MapArchive::synthetic_map(QStringLiteral("Bench song"));
    QList<Bench::ZipEntry> entries;
    qint64 small = 0;
    for (const MapArchive::Entry& e : files)
        if (e.name != u"song.egg")
            small += e.data.size();
    for (const MapArchive::Entry& e : files) {
        if (e.name == u"song.egg")
            entries.append({e.name, Bench::random_bytes(size - small - 1024, 64), true});
        else
            entries.append({e.name, e.data, false});
    }
    *hash = MapArchive::beatsaver_hash(files);
    if (!Bench::write_zip(path, entries))
        return {};
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Child mode: one job against the parent's server; prints one CLIENT line.
int client_main(const QString& url, const QString& hash, const QString& ping)
{
    DownloadManager::Timing timing;
    const qint64 idle_kb = Bench::rss_kb();
    // One small request first, so that the network manager's thread and
    // buffers exist before the idle figure is taken.
    {
        std::unique_ptr<QNetworkReply, Http::LaterDeleter> reply(Http::network()->get(QNetworkRequest(QUrl(ping))));
        QEventLoop loop;
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    QCoreApplication::processEvents();
    const qint64 warm_kb = Bench::rss_kb();

    qint64 sampled_peak = 0;
    int samples = 0;
    QTimer sampler;
    sampler.setTimerType(Qt::PreciseTimer);
    QObject::connect(&sampler, &QTimer::timeout, &sampler, [&] {
        sampled_peak = std::max(sampled_peak, Bench::rss_kb());
        ++samples;
    });
    qint64 hwm_transfer = -1;
    qint64 hwm_install = -1;
    const bool peak_reset = Bench::reset_peak();
    sampler.start(SAMPLE_MS);
    const JobRun run = run_job(
        url, hash, timing,
        [&] {
            sampler.stop();
            sampled_peak = std::max(sampled_peak, Bench::rss_kb());
            hwm_transfer = Bench::hwm_kb();
            Bench::reset_peak();
        },
        [&] { hwm_install = Bench::hwm_kb(); });
    std::printf("CLIENT ok=%d status=%s transfer_ms=%.1f total_ms=%.1f idle_kb=%lld warm_kb=%lld "
                "sampled_peak_kb=%lld samples=%d hwm_transfer_kb=%lld hwm_install_kb=%lld peak_reset=%d error=%s\n",
                int(run.ok), qPrintable(run.status), run.transfer_ms, run.total_ms, idle_kb, warm_kb, sampled_peak,
                samples, hwm_transfer, hwm_install, int(peak_reset), qPrintable(run.error));
    return run.ok ? 0 : 1;
}

// Child mode, for comparison: a bare reply streamed into a file the way the
// whole request does it, with an optional read buffer limit on the reply.
int bare_main(const QString& url, qint64 read_buffer, const QString& dest)
{
    const qint64 idle_kb = Bench::rss_kb();
    Bench::reset_peak();
    QFile file(dest);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return 1;
    QElapsedTimer clock;
    clock.start();
    std::unique_ptr<QNetworkReply, Http::LaterDeleter> reply(Http::network()->get(QNetworkRequest(QUrl(url))));
    if (read_buffer > 0)
        reply->setReadBufferSize(read_buffer);
    QNetworkReply* raw = reply.get();
    QObject::connect(raw, &QNetworkReply::readyRead, raw, [raw, &file] { file.write(raw->readAll()); });
    QEventLoop loop;
    QObject::connect(raw, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    file.write(raw->readAll());
    file.close();
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    std::printf("BARE ok=%d transfer_ms=%.1f idle_kb=%lld hwm_kb=%lld size=%lld\n",
                int(raw->error() == QNetworkReply::NoError), ms, idle_kb, Bench::hwm_kb(), QFileInfo(dest).size());
    QFile::remove(dest);
    return raw->error() == QNetworkReply::NoError ? 0 : 1;
}

// Server mode: the archive over HTTP from a process of its own, until stdin
// closes. Prints "PORT n" once listening. /hits tells how many requests the
// stalling address had since the last /clear; /clear also drops every open
// connection (the stalled whole request among them).
int serve_main(const QString& archive_path)
{
    QFile file(archive_path);
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray body = file.readAll();
    FakeHttpServer server;
    if (!server.listening())
        return 1;
    Answer whole;
    whole.body = body;
    whole.header("Content-Type", "application/zip");
    whole.honour_ranges();
    server.on("GET", QStringLiteral("/whole.zip"), whole);
    server.on("GET", QStringLiteral("/ping"), Answer::text(200, "ok"));
    // The whole request stalls before its first byte; ranges are answered.
    server.on("GET", QStringLiteral("/stall.zip"), [whole](const FakeHttpServer::Request& request) {
        Answer a = whole;
        if (!request.has_header("Range"))
            a.stall(0);
        return a;
    });
    server.on("GET", QStringLiteral("/hits"), [&server](const FakeHttpServer::Request&) {
        return Answer::text(200, QByteArray::number(server.hits(QStringLiteral("/stall.zip"))));
    });
    server.on("GET", QStringLiteral("/clear"), [&server](const FakeHttpServer::Request&) {
        QTimer::singleShot(0, &server, [&server] {
            server.clear_log();
            server.close_connections();
        });
        return Answer::text(200, "ok");
    });
    std::printf("PORT %d\n", int(server.port()));
    std::fflush(stdout);
    // Ends when the parent closes its end of stdin (or goes away).
    QFile input;
    input.open(stdin, QIODevice::ReadOnly);
    QThread* watcher = QThread::create([&input] {
        char c;
        while (input.read(&c, 1) == 1) {
        }
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
    });
    watcher->start();
    const int code = QCoreApplication::exec();
    watcher->wait();
    delete watcher;
    return code;
}

// A small GET from the benchmark's side, for the server's bookkeeping.
QByteArray fetch_text(const QString& url)
{
    std::unique_ptr<QNetworkReply, Http::LaterDeleter> reply(Http::network()->get(QNetworkRequest(QUrl(url))));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    return reply->readAll();
}

qint64 field(const QByteArray& line, const QByteArray& name)
{
    for (const QByteArray& part : line.split(' '))
        if (part.startsWith(name + '='))
            return part.mid(name.size() + 1).toLongLong();
    return -1;
}

double field_double(const QByteArray& line, const QByteArray& name)
{
    for (const QByteArray& part : line.split(' '))
        if (part.startsWith(name + '='))
            return part.mid(name.size() + 1).toDouble();
    return -1;
}

// Runs this benchmark as a child with the arguments; its line with the prefix.
QByteArray child_line(const QStringList& arguments, const QByteArray& prefix)
{
    const Bench::ProcessRun child =
        Bench::run_process(QCoreApplication::applicationFilePath(), arguments, JOB_TIMEOUT_MS);
    for (const QByteArray& l : child.out.split('\n'))
        if (child.ok && l.startsWith(prefix + ' '))
            return l;
    std::fprintf(stderr, "bench_transfer: child %s failed: %s %s\n", prefix.constData(), child.out.constData(),
                 child.err.constData());
    return {};
}

double rate(qint64 bytes, double ms)
{
    return ms > 0 ? Bench::mb(double(bytes)) / (ms / 1000.0) : 0;
}

}  // namespace

int main(int argc, char* argv[])
{
    // Nothing of the real app data is touched: the data folder is temporary.
    QTemporaryDir home;
    if (!Bench::use_temporary_app_data(home))
        return 1;
    QCoreApplication application(argc, argv);
    Bench::name_application();

    const QStringList args = QCoreApplication::arguments();
    if (args.value(1) == u"--client")
        return client_main(args.value(2), args.value(3), args.value(4));
    if (args.value(1) == u"--serve")
        return serve_main(args.value(2));
    if (args.value(1) == u"--link")
        return LinkBench::link_main(args);
    if (args.value(1) == u"--bare")
        return bare_main(args.value(2), args.value(3).toLongLong(), home.filePath(QStringLiteral("bare.zip")));

    const int runs = args.size() > 1 ? std::max(1, args.value(1).toInt()) : 3;
    const qint64 size = (args.size() > 2 ? std::max(1, args.value(2).toInt()) : 64) * qint64(1024 * 1024);

    QString hash;
    const QString archive_path = home.filePath(QStringLiteral("source.zip"));
    const QByteArray body = build_archive(size, archive_path, &hash);
    if (body.isEmpty()) {
        std::fprintf(stderr, "bench_transfer: could not build the archive\n");
        return 1;
    }
    // The server process: started once, ended by closing its stdin.
    QProcess server_process;
    server_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server_process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--serve"), archive_path});
    int port = 0;
    QElapsedTimer started;
    started.start();
    while (port == 0 && started.elapsed() < 20000 && server_process.state() != QProcess::NotRunning) {
        if (!server_process.canReadLine() && !server_process.waitForReadyRead(200))
            continue;
        const QByteArray line = server_process.readLine().trimmed();
        if (line.startsWith("PORT "))
            port = line.mid(5).toInt();
    }
    if (port == 0) {
        std::fprintf(stderr, "bench_transfer: the server process did not start\n");
        return 1;
    }
    const auto url = [port](const QString& path) { return QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path); };
    const auto stop_server = [&server_process] {
        server_process.closeWriteChannel();
        if (!server_process.waitForFinished(5000))
            server_process.kill();
        server_process.waitForFinished(1000);
    };
    const QString whole_url = url(QStringLiteral("/whole.zip"));
    const QString stall_url = url(QStringLiteral("/stall.zip"));

    std::printf("archive: a real map ZIP of %.1f MiB (song.egg stored, Info.dat and Expert.dat deflated); "
                "the whole pipeline runs (transfer, install, marker); the rates are of the transfer part\n",
                Bench::mb(double(body.size())));
    std::printf("cores: %d, runs: %d; the server is a process of its own; curl writes to /dev/null\n",
                QThread::idealThreadCount(), runs);
    std::fflush(stdout);

    DownloadManager::Timing pieces_timing;
    pieces_timing.no_data_seconds = std::chrono::milliseconds(200);

    std::vector<double> curl_own, curl_wall, whole_rate, pieces_rate, pieces_all_rate, child_rate;
    std::vector<double> bare_rate[2], bare_growth[2];
    std::vector<double> idle_mb, warm_mb, peak_mb, hwm_t_mb, hwm_i_mb;
    for (int r = 0; r < runs; ++r) {
        // curl: its own total time and the wall time of the process.
        const Bench::ProcessRun curl = Bench::run_process(
            QStringLiteral("/usr/bin/curl"),
            {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"),
             QStringLiteral("%{time_total} %{size_download}"), whole_url});
        const QList<QByteArray> curl_fields = curl.out.trimmed().split(' ');
        const qint64 got = curl_fields.value(1).toLongLong();
        if (!curl.ok || got != body.size()) {
            stop_server();
            std::fprintf(stderr, "bench_transfer: curl failed (%d, %lld bytes): %s\n", curl.exit_code, got,
                         curl.err.constData());
            return 1;
        }
        const double curl_ms = curl_fields.value(0).toDouble() * 1000.0;
        curl_own.push_back(rate(body.size(), curl_ms));
        curl_wall.push_back(rate(body.size(), curl.wall_ms));

        const JobRun w = run_job(whole_url, hash, DownloadManager::Timing{});
        if (!w.ok || w.used_chunks) {
            std::fprintf(stderr, "bench_transfer: whole run failed (%s, chunks %d): %s\n", qPrintable(w.status),
                         int(w.used_chunks), qPrintable(w.error));
            stop_server();
            return 1;
        }
        whole_rate.push_back(rate(body.size(), w.transfer_ms));

        fetch_text(url(QStringLiteral("/clear")));
        const JobRun p = run_job(stall_url, hash, pieces_timing);
        // Less the whole request and the probe.
        const int piece_requests = fetch_text(url(QStringLiteral("/hits"))).toInt() - 2;
        fetch_text(url(QStringLiteral("/clear")));
        if (!p.ok || !p.used_chunks) {
            std::fprintf(stderr, "bench_transfer: pieces run failed (%s, chunks %d): %s\n", qPrintable(p.status),
                         int(p.used_chunks), qPrintable(p.error));
            stop_server();
            return 1;
        }
        // From the turn to pieces (the stall wait over) to the end of the transfer.
        pieces_rate.push_back(rate(body.size(), p.transfer_ms - p.pieces_from_ms));
        pieces_all_rate.push_back(rate(body.size(), p.transfer_ms));

        // The client alone in a child process, for its memory.
        const QByteArray line =
            child_line({QStringLiteral("--client"), whole_url, hash, url(QStringLiteral("/ping"))}, "CLIENT");
        if (line.isEmpty()) {
            stop_server();
            return 1;
        }
        // A bare reply into a file, without and with a read buffer limit.
        for (int limited = 0; limited < 2; ++limited) {
            const QByteArray bare = child_line(
                {QStringLiteral("--bare"), whole_url, QString::number(limited ? BARE_READ_BUFFER : 0)}, "BARE");
            if (bare.isEmpty() || field(bare, "size") != body.size()) {
                stop_server();
                return 1;
            }
            bare_rate[limited].push_back(rate(body.size(), field_double(bare, "transfer_ms")));
            bare_growth[limited].push_back((field(bare, "hwm_kb") - field(bare, "idle_kb")) / 1024.0);
        }
        child_rate.push_back(rate(body.size(), field_double(line, "transfer_ms")));
        idle_mb.push_back(field(line, "idle_kb") / 1024.0);
        warm_mb.push_back(field(line, "warm_kb") / 1024.0);
        peak_mb.push_back(field(line, "sampled_peak_kb") / 1024.0);
        hwm_t_mb.push_back(field(line, "hwm_transfer_kb") / 1024.0);
        hwm_i_mb.push_back(field(line, "hwm_install_kb") / 1024.0);

        std::printf("run %d: curl %.0f MiB/s (process wall %.0f); manager whole %.0f MiB/s (%.0f ms, job %.0f ms "
                    "with install); pieces %.0f MiB/s over %d pieces (%.0f with the stall wait); client child %.0f "
                    "MiB/s\n",
                    r + 1, curl_own.back(), curl_wall.back(), whole_rate.back(), w.transfer_ms, w.total_ms,
                    pieces_rate.back(), piece_requests, pieces_all_rate.back(), child_rate.back());
        std::printf("       child memory: idle %.1f MB, after a warm-up request %.1f MB, sampled peak %.1f MB "
                    "(%lld samples), VmHWM transfer %.1f MB, VmHWM install %.1f MB\n",
                    idle_mb.back(), warm_mb.back(), peak_mb.back(), field(line, "samples"), hwm_t_mb.back(),
                    hwm_i_mb.back());
        std::fflush(stdout);
    }

    stop_server();
    QFile::remove(archive_path);
    const double curl_rate = Bench::median(curl_own);
    std::printf("\nmedian of %d runs (MiB/s; 1 MiB = 1048576 bytes)\n", runs);
    std::printf("curl -o /dev/null (its own time_total) %8.0f   (process wall time: %.0f)\n", curl_rate,
                Bench::median(curl_wall));
    std::printf("manager, whole request, same thread    %8.0f   %.2f of curl (goal >= 0.90)\n",
                Bench::median(whole_rate), Bench::median(whole_rate) / curl_rate);
    std::printf("manager, whole request, child process  %8.0f   %.2f of curl\n", Bench::median(child_rate),
                Bench::median(child_rate) / curl_rate);
    std::printf("manager, pieces (after the stall wait) %8.0f   %.2f of curl (with the 0.2 s stall wait: %.0f, "
                "%.2f)\n",
                Bench::median(pieces_rate), Bench::median(pieces_rate) / curl_rate, Bench::median(pieces_all_rate),
                Bench::median(pieces_all_rate) / curl_rate);
    for (int limited = 0; limited < 2; ++limited)
        std::printf("reference: bare reply into a file, child, %-22s %8.0f   %.2f of curl, VmHWM growth %.1f MB\n",
                    limited ? "read buffer 1 MiB" : "read buffer unlimited", Bench::median(bare_rate[limited]),
                    Bench::median(bare_rate[limited]) / curl_rate, Bench::median(bare_growth[limited]));
    const double idle = Bench::median(idle_mb);
    const double warm = Bench::median(warm_mb);
    const double peak = std::max(Bench::median(peak_mb), Bench::median(hwm_t_mb));
    std::printf("memory of the client process (MB = MiB): idle %.1f, idle after a warm-up request %.1f, "
                "sampled peak %.1f, VmHWM during the transfer %.1f\n",
                idle, warm, Bench::median(peak_mb), Bench::median(hwm_t_mb));
    std::printf("  transfer peak - idle %.1f MB (goal <= 30), peak - warm idle %.1f MB; "
                "VmHWM during the install %.1f MB (%.1f over idle)\n",
                peak - idle, peak - warm, Bench::median(hwm_i_mb), Bench::median(hwm_i_mb) - idle);
    return 0;
}
