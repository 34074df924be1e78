// Install figures: DownloadManager::_install_zip of a 40 MB map archive of
// 300 files (unpack, hash check, marker, index refresh) against
// `unzip -q -o ARCHIVE -d DIR` of the same archive in the same run.
// Goal: at most 1.3 times unzip's wall time. Every entry is deflated, as in
// BeatSaver's archives: ten difficulty files and half of the extras are note
// lists, song.egg, the cover and the other extras random bytes.
//
//   build/bench/bench_install [runs]

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "api/bs_models.h"
#include "app/app_settings.h"
#include "bench_support.h"
#include "storage/download_manager.h"
#include "storage/quest_paths.h"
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

    const auto map = BSModels::Map::from_dict(MapBuilder::MapDoc(QStringLiteral("b40")).name(MAP_NAME).hash(hash).json());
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
                DownloadManager manager(settings);
                auto job = std::make_shared<DownloadManager::Job>();
                job->map = map;
                job->target_id = QuestPaths::TARGET_BEAT_SABER;
                job->dest_dir = QuestPaths::BEAT_SABER_LEVELS;
                job->status = DownloadManager::STATUS_INSTALLING;
                job->zip_path = QDir(temp_dir).filePath(DownloadManager::_archive_name(map));
                QFile::remove(job->zip_path);
                if (!QFile::copy(archive, job->zip_path))
                    return 1;
                ::sync();
                QElapsedTimer clock;
                clock.start();
                const DownloadManager::InstallOutcome out = manager._install_zip(job);
                const double ms = double(clock.nsecsElapsed()) / 1e6;
                // The marker is one file more than the archive holds.
                const int files = count_files(installed);
                const bool listed = manager.installed_path(map) == installed;
                QDir(installed).removeRecursively();
                if (!out.ok || !out.warning.isEmpty() || files != entries.size() + 1 || !listed) {
                    std::fprintf(stderr, "bench_install: install failed (%s / %s, %d files, listed %d)\n",
                                 qPrintable(out.error), qPrintable(out.warning), files, int(listed));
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
    return 0;
}
