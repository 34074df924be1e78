// Install figures for a 40 MB map archive of 300 files (unpack, hash check,
// marker, index update):
// - Installer::install against `unzip -q -o ARCHIVE -d DIR` of the same
//   archive in the same run; goal at most 1.3 times unzip's wall time;
// - the longest gap between 16 ms frames of the interface thread while a
//   job of the real pipeline (its archive served on 127.0.0.1) is installing
//   on the worker; goal under 50 ms;
// - the memory the install adds at its peak (entries go to disk in blocks);
// - the same job with 5 000 installed maps in the destination, from
//   "installing" to done: the index is updated in place; a whole rebuild of
//   the index (refresh_installed, which every install ran before) is measured
//   in the same run.
// Every entry is deflated, as in BeatSaver's archives: ten difficulty files
// and half of the extras are note lists, song.egg, the cover and the other
// extras random bytes.
//
//   build/bench/bench_install [runs]

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "catalogue/bs_models.h"
#include "settings/app_settings.h"
#include "bench_support.h"
#include "library/download_manager.h"
#include "library/installer.h"
#include "library/quest_paths.h"
#include "support/fake_http_server.h"
#include "support/map_archive.h"
#include "support/map_builder.h"

namespace {

constexpr int FILES = 300;
constexpr int DIFFICULTIES = 10;
constexpr qint64 DIFFICULTY_BYTES = 600 * 1024;
constexpr qint64 SONG_BYTES = 6 * 1024 * 1024;
constexpr qint64 COVER_BYTES = 512 * 1024;
constexpr qint64 EXTRA_RANDOM_BYTES = 225 * 1024;
constexpr qint64 EXTRA_TEXT_BYTES = 100 * 1024;
const QString MAP_NAME = QStringLiteral("Bench install");

int count_files(const QString& folder)
{
    int n = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++n;
    }
    return n;
}

QList<Bench::ZipEntry> archive_entries(QString* hash)
{
    QStringList names;
    for (int i = 0; i < DIFFICULTIES; ++i)
        names.append(QStringLiteral("Standard%1.dat").arg(i));
    QList<MapArchive::Entry> map = MapArchive::synthetic_map(QStringLiteral("Bench install song"), names);
    QList<Bench::ZipEntry> entries;
    quint32 seed = 1;
    for (MapArchive::Entry& e : map) {
        if (e.name == u"song.egg")
            e.data = Bench::random_bytes(SONG_BYTES, seed++);
        else if (e.name != u"Info.dat")
            e.data = Bench::notes_text(DIFFICULTY_BYTES, seed++);
        entries.append({e.name, e.data, false});
    }
    *hash = MapArchive::beatsaver_hash(map);
    entries.append({QStringLiteral("cover.jpg"), Bench::random_bytes(COVER_BYTES, seed++), false});
    for (int i = 0; entries.size() < FILES; ++i) {
        const QString folder = QStringLiteral("Extras/%1/").arg(i % 12, 2, 10, QLatin1Char('0'));
        if (i % 2 == 0)
            entries.append({folder + QStringLiteral("sample%1.ogg").arg(i), Bench::random_bytes(EXTRA_RANDOM_BYTES, seed++),
                            false});
        else
            entries.append({folder + QStringLiteral("events%1.dat").arg(i), Bench::notes_text(EXTRA_TEXT_BYTES, seed++),
                            false});
    }
    return entries;
}

// The map's archive served on 127.0.0.1, as BeatSaver's CDN would.
BSModels::MapPtr served_map(FakeHttpServer& server, const QString& archive, const QString& hash)
{
    QFile file(archive);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    FakeHttpServer::Answer answer;
    answer.body = file.readAll();
    answer.honour_ranges();
    server.on("GET", QStringLiteral("/bench.zip"), answer);
    return BSModels::Map::from_dict(MapBuilder::MapDoc(QStringLiteral("b40"))
                                        .name(MAP_NAME)
                                        .hash(hash)
                                        .set_version(QStringLiteral("downloadURL"), server.url(QStringLiteral("/bench.zip")))
                                        .json());
}

struct FrameRun {
    double install_ms = 0;
    double longest_gap_ms = 0;
    int frames = 0;
    bool ok = false;
    bool listed = false;
};

// Runs one job of the pipeline while a 16 ms timer stands for the frames;
// the figures cover the time the job spends installing.
FrameRun install_under_frames(DownloadManager& manager, const BSModels::MapPtr& map, const QString& installed)
{
    FrameRun run;
    QEventLoop loop;
    QElapsedTimer clock;
    QElapsedTimer since_frame;
    bool installing = false;
    QTimer frame;
    frame.setTimerType(Qt::PreciseTimer);
    frame.setInterval(16);
    QObject::connect(&frame, &QTimer::timeout, &loop, [&] {
        if (installing) {
            run.longest_gap_ms = std::max(run.longest_gap_ms, double(since_frame.nsecsElapsed()) / 1e6);
            ++run.frames;
        }
        since_frame.restart();
    });
    QObject::connect(&manager, &DownloadManager::job_updated, &loop, [&](const DownloadManager::JobPtr& job) {
        if (!job)
            return;
        if (job->status == JobStatus::Installing && !installing) {
            installing = true;
            clock.start();
            since_frame.restart();
        } else if (!job->is_active()) {
            if (installing) {
                // The gap up to the end counts too.
                run.longest_gap_ms = std::max(run.longest_gap_ms, double(since_frame.nsecsElapsed()) / 1e6);
                run.install_ms = double(clock.nsecsElapsed()) / 1e6;
            }
            run.ok = job->status == JobStatus::Done && job->warning.isEmpty();
            run.listed = manager.installed_path(map) == installed;
            loop.quit();
        }
    });
    since_frame.start();
    frame.start();
    manager.enqueue(map, QuestPaths::TARGET_BEAT_SABER);
    loop.exec();
    return run;
}

void wait_ready(DownloadManager& manager)
{
    for (int i = 0; i < 20000 && !manager.index_ready(); ++i) {
        QThread::msleep(1);
        QCoreApplication::processEvents();
    }
}

// Folders of other installed maps in the destination, each with Info.dat and
// a marker, as the index sees them.
bool plant_library(const QString& root, int count)
{
    const QByteArray info = MapArchive::synthetic_map(QStringLiteral("Library song")).first().data;
    for (int i = 0; i < count; ++i) {
        const QString folder = QDir(root).filePath(QStringLiteral("Library %1").arg(i, 5, 10, QLatin1Char('0')));
        QDir().mkpath(folder);
        QFile file(QDir(folder).filePath(QStringLiteral("Info.dat")));
        if (!file.open(QIODevice::WriteOnly) || file.write(info) != info.size())
            return false;
        file.close();
        if (!Installer::write_marker(folder, QStringLiteral("lib%1").arg(i), QStringLiteral("Library %1").arg(i),
                                     QString()))
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char* argv[])
{
    QTemporaryDir home;
    if (!Bench::use_temporary_app_data(home))
        return 1;
    QCoreApplication application(argc, argv);
    Bench::name_application();
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;

    QString hash;
    const QList<Bench::ZipEntry> entries = archive_entries(&hash);
    qint64 unpacked = 0;
    for (const Bench::ZipEntry& e : entries)
        unpacked += e.data.size();
    const QString archive = home.filePath(QStringLiteral("source.zip"));
    if (!Bench::write_zip(archive, entries)) {
        std::fprintf(stderr, "bench_install: could not write the archive\n");
        return 1;
    }
    std::printf("archive: %lld files, %.1f MiB (%.1f MiB unpacked), all deflated; cores: %d, runs: %d\n",
                qint64(entries.size()), Bench::mb(double(QFileInfo(archive).size())), Bench::mb(double(unpacked)),
                QThread::idealThreadCount(), runs);
    std::fflush(stdout);

    FakeHttpServer server;
    const auto map = served_map(server, archive, hash);
    if (!server.listening() || !map) {
        std::fprintf(stderr, "bench_install: could not serve the archive\n");
        return 1;
    }
    const auto settings = std::make_shared<AppSettings>(nullptr, home.filePath(QStringLiteral("settings.cfg")));
    const QString temp_dir = QuestPaths::resolve(QuestPaths::beatsaver_temp_dir());
    QDir().mkpath(temp_dir);
    const QString installed = QDir(QuestPaths::resolve(QuestPaths::BEAT_SABER_LEVELS)).filePath(MAP_NAME);

    std::vector<double> unzip_ms, install_ms;
    for (int r = 0; r < runs; ++r) {
        for (int step = 0; step < 2; ++step) {
            // Alternate which goes first; start each with the page cache written back.
            const bool do_unzip = (step == 0) == (r % 2 == 0);
            ::sync();
            if (do_unzip) {
                const QString dir = home.filePath(QStringLiteral("unzip"));
                const Bench::ProcessRun run = Bench::run_process(
                    QStringLiteral("/usr/bin/unzip"), {QStringLiteral("-q"), QStringLiteral("-o"), archive,
                                                       QStringLiteral("-d"), dir});
                const int files = count_files(dir);
                QDir(dir).removeRecursively();
                if (!run.ok || files != entries.size()) {
                    std::fprintf(stderr, "bench_install: unzip failed (%d, %d files): %s\n", run.exit_code, files,
                                 run.err.constData());
                    return 1;
                }
                unzip_ms.push_back(run.wall_ms);
            } else {
                const QString zip = QDir(temp_dir).filePath(QStringLiteral("bench.zip"));
                QFile::remove(zip);
                if (!QFile::copy(archive, zip))
                    return 1;
                ::sync();
                QElapsedTimer clock;
                clock.start();
                const Installer::Outcome out = Installer::install(Installer::request_for(
                    map, zip, QuestPaths::BEAT_SABER_LEVELS, QuestPaths::resolve(QuestPaths::BEAT_SABER_LEVELS)));
                const double ms = double(clock.nsecsElapsed()) / 1e6;
                // The marker is one file more than the archive holds.
                const int files = count_files(installed);
                QDir(installed).removeRecursively();
                if (!out.ok || !out.warning.isEmpty() || files != entries.size() + 1) {
                    std::fprintf(stderr, "bench_install: install failed (%s / %s, %d files)\n",
                                 qPrintable(out.error), qPrintable(out.warning), files);
                    return 1;
                }
                install_ms.push_back(ms);
            }
        }
        std::printf("run %d: unzip %.1f ms, install %.1f ms (%.2f of unzip)\n", r + 1, unzip_ms.back(),
                    install_ms.back(), install_ms.back() / unzip_ms.back());
        std::fflush(stdout);
    }
    const double u = Bench::median(unzip_ms);
    const double i = Bench::median(install_ms);
    std::printf("median of %d runs: unzip %.1f ms, install %.1f ms: %.2f of unzip (goal <= 1.30)\n", runs, u, i, i / u);

    // Frames while the pipeline installs on the worker, and the peak memory.
    std::vector<double> gaps, async_ms, peak_mb;
    for (int r = 0; r < runs; ++r) {
        DownloadManager manager(settings);
        wait_ready(manager);
        ::sync();
        const qint64 before_kb = Bench::rss_kb();
        Bench::reset_peak();
        const FrameRun run = install_under_frames(manager, map, installed);
        const qint64 peak_kb = Bench::hwm_kb();
        QDir(installed).removeRecursively();
        if (!run.ok || !run.listed) {
            std::fprintf(stderr, "bench_install: the pipeline's install failed\n");
            return 1;
        }
        gaps.push_back(run.longest_gap_ms);
        async_ms.push_back(run.install_ms);
        peak_mb.push_back(double(peak_kb - before_kb) / 1024.0);
        std::printf("run %d: install on the worker %.1f ms, %d frames, longest frame gap %.1f ms, peak +%.1f MB\n",
                    r + 1, run.install_ms, run.frames, run.longest_gap_ms, peak_mb.back());
        std::fflush(stdout);
    }
    std::printf("median of %d runs: longest frame gap while installing %.1f ms (goal < 50), install %.1f ms, "
                "peak memory +%.1f MB for a %.1f MiB unpacked map\n",
                runs, Bench::median(gaps), Bench::median(async_ms), Bench::median(peak_mb),
                Bench::mb(double(unpacked)));

    // With 5 000 maps installed beside it.
    const QString levels = QuestPaths::resolve(QuestPaths::BEAT_SABER_LEVELS);
    if (!plant_library(levels, 5000)) {
        std::fprintf(stderr, "bench_install: could not write the library\n");
        return 1;
    }
    std::vector<double> crowded_ms, rebuild_ms;
    for (int r = 0; r < runs; ++r) {
        DownloadManager manager(settings);
        wait_ready(manager);
        ::sync();
        const FrameRun job = install_under_frames(manager, map, installed);
        crowded_ms.push_back(job.install_ms);
        QElapsedTimer clock;
        // What every install ran before: the whole index read again.
        clock.start();
        manager.refresh_installed();
        rebuild_ms.push_back(double(clock.nsecsElapsed()) / 1e6);
        QDir(installed).removeRecursively();
        if (!job.ok || !job.listed) {
            std::fprintf(stderr, "bench_install: install beside the library failed\n");
            return 1;
        }
        std::printf("run %d: install with 5000 maps present %.1f ms; a whole rebuild %.1f ms\n", r + 1,
                    crowded_ms.back(), rebuild_ms.back());
        std::fflush(stdout);
    }
    std::printf("median of %d runs: a job installing with 5000 maps present %.1f ms (with none: %.1f ms); the "
                "index is updated in place, a whole rebuild would add %.1f ms\n",
                runs, Bench::median(crowded_ms), Bench::median(async_ms), Bench::median(rebuild_ms));
    return 0;
}
