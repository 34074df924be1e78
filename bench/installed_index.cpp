// Installed-map index over 5 000 installed map folders (4 000 in the Beat
// Saber folder, 1 000 in the inbox), each with an Info.dat and the marker the
// manager writes. Figures: the first build on a fresh manager (cold: marker
// and Info.dat pages dropped from the page cache first; the folder entries
// stay cached) and rebuilds (warm); goal under 150 ms. Then the mean time of
// installed_path for hits (id in the index), misses (no such folder in any
// root) and name misses (a folder of the map's name that holds another map).
//
//   build/bench/bench_installed_index [folders]

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>
#include <sys/resource.h>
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

namespace {

constexpr int REBUILDS = 10;
constexpr int HIT_LOOKUPS = 200000;
constexpr int MISS_LOOKUPS = 20000;
constexpr int NAME_MISS_LOOKUPS = 5000;

BSModels::MapPtr make_map(const QString& id, const QString& name)
{
    auto map = std::make_shared<BSModels::Map>();
    map->id = id;
    map->name = name;
    auto version = std::make_shared<BSModels::Version>();
    version->hash = QStringLiteral("%1").arg(qHash(id), 40, 16, QLatin1Char('0'));
    map->versions.append(version);
    return map;
}

// Drops the cached pages of a file (it must be written back already).
void evict(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd < 0)
        return;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// Asks the kernel to start reading a file in the background.
void prefetch(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd < 0)
        return;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_WILLNEED);
    ::close(fd);
}

// User or system time of this process so far, in milliseconds.
double cpu_ms(bool system = false)
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const timeval& t = system ? usage.ru_stime : usage.ru_utime;
    return t.tv_sec * 1000.0 + t.tv_usec / 1000.0;
}

double ms_since(const QElapsedTimer& clock)
{
    return double(clock.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char* argv[])
{
    QTemporaryDir home;
    if (!Bench::use_temporary_app_data(home))
        return 1;
    QCoreApplication application(argc, argv);
    Bench::name_application();
    const int folders = argc > 1 ? std::max(1, atoi(argv[1])) : 5000;

    const auto settings = std::make_shared<AppSettings>(nullptr, home.filePath(QStringLiteral("settings.cfg")));
    const QString levels = QuestPaths::resolve(QuestPaths::BEAT_SABER_LEVELS);
    const QString inbox = QuestPaths::resolve(QuestPaths::inbox_dir());
    const QByteArray info = MapArchive::synthetic_map(QStringLiteral("Index song")).first().data;

    QElapsedTimer clock;
    clock.start();
    QList<BSModels::MapPtr> installed;
    QStringList files;
    for (int i = 0; i < folders; ++i) {
        const auto map = make_map(QStringLiteral("%1").arg(0x10000 + i, 0, 16),
                                  QStringLiteral("Index song %1").arg(i, 4, 10, QLatin1Char('0')));
        const QString folder = QDir(i % 5 == 4 ? inbox : levels).filePath(DownloadManager::_folder_name(map));
        QDir().mkpath(folder);
        QFile file(QDir(folder).filePath(QStringLiteral("Info.dat")));
        if (!file.open(QIODevice::WriteOnly) || file.write(info) != info.size()
            || !DownloadManager::_write_marker(folder, map)) {
            std::fprintf(stderr, "bench_installed_index: could not write %s\n", qPrintable(folder));
            return 1;
        }
        files << file.fileName() << QDir(folder).filePath(DownloadManager::MARKER_FILE);
        installed.append(map);
    }
    std::printf("%d map folders written in %.0f ms; cores: %d\n", folders, ms_since(clock), QThread::idealThreadCount());

    // Maps no folder holds, and maps named like an installed folder whose
    // marker names another id.
    QList<BSModels::MapPtr> missing, named;
    for (int i = 0; i < 1000; ++i) {
        missing.append(make_map(QStringLiteral("f%1").arg(i, 5, 16, QLatin1Char('0')),
                                QStringLiteral("Not installed %1").arg(i)));
        named.append(make_map(QStringLiteral("e%1").arg(i, 5, 16, QLatin1Char('0')), installed.at(i % folders)->name));
    }

    ::sync();
    for (const QString& path : std::as_const(files))
        evict(path);
    double cold = 0;
    double cold_cpu = 0;
    double cold_sys = 0;
    qsizetype indexed = 0;
    {
        DownloadManager manager(settings);
        const double cpu = cpu_ms();
        const double sys = cpu_ms(true);
        clock.start();
        // The first question builds the index.
        const QString first = manager.installed_path(installed.first());
        cold = ms_since(clock);
        cold_cpu = cpu_ms() - cpu;
        cold_sys = cpu_ms(true) - sys;
        if (first.isEmpty())
            return 1;
    }
    // For comparison: the same cold build after one pass that only asks the
    // kernel to read every marker ahead, so the reads overlap.
    double prefetched = 0;
    {
        for (const QString& path : std::as_const(files))
            evict(path);
        DownloadManager manager(settings);
        clock.start();
        for (const QString& root : {levels, inbox}) {
            for (const QString& name : QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden))
                prefetch(QDir(root).filePath(name) + QLatin1Char('/') + DownloadManager::MARKER_FILE);
        }
        manager.refresh_installed();
        prefetched = ms_since(clock);
    }

    DownloadManager manager(settings);
    std::vector<double> warm;
    const double warm_cpu_start = cpu_ms();
    const double warm_sys_start = cpu_ms(true);
    for (int i = 0; i < REBUILDS; ++i) {
        clock.start();
        manager.refresh_installed();
        warm.push_back(ms_since(clock));
    }
    const double warm_cpu = (cpu_ms() - warm_cpu_start) / REBUILDS;
    const double warm_sys = (cpu_ms(true) - warm_sys_start) / REBUILDS;
    for (const auto& map : std::as_const(installed))
        indexed += manager.installed_path(map).isEmpty() ? 0 : 1;
    if (indexed != folders) {
        std::fprintf(stderr, "bench_installed_index: only %lld of %d maps found\n", qint64(indexed), folders);
        return 1;
    }

    QRandomGenerator pick(7);
    qsizetype found = 0;
    clock.start();
    for (int i = 0; i < HIT_LOOKUPS; ++i)
        found += manager.installed_path(installed.at(pick.bounded(int(installed.size())))).size();
    const double hit_us = ms_since(clock) * 1000.0 / HIT_LOOKUPS;
    clock.start();
    for (int i = 0; i < MISS_LOOKUPS; ++i)
        found += manager.installed_path(missing.at(i % missing.size())).size();
    const double miss_us = ms_since(clock) * 1000.0 / MISS_LOOKUPS;
    clock.start();
    for (int i = 0; i < NAME_MISS_LOOKUPS; ++i)
        found += manager.installed_path(named.at(i % named.size())).size();
    const double name_us = ms_since(clock) * 1000.0 / NAME_MISS_LOOKUPS;
    if (found <= 0)
        return 1;

    std::printf("index build, first question on a fresh manager (cold pages): %.1f ms; CPU %.1f ms user, %.1f ms "
                "system (goal < 150)\n",
                cold, cold_cpu, cold_sys);
    std::printf("  reference: cold, after a read-ahead pass over the markers (pass included): %.1f ms\n", prefetched);
    std::printf("index rebuild (warm), median of %d: %.1f ms, best %.1f ms; CPU %.1f ms user, %.1f ms system each "
                "(goal < 150)\n",
                REBUILDS, Bench::median(warm), *std::min_element(warm.begin(), warm.end()), warm_cpu, warm_sys);
    std::printf("installed_path: hit %.3f us (%d lookups), miss %.2f us (%d), name miss %.2f us (%d)\n", hit_us,
                HIT_LOOKUPS, miss_us, MISS_LOOKUPS, name_us, NAME_MISS_LOOKUPS);
    const double all = (hit_us * HIT_LOOKUPS + miss_us * MISS_LOOKUPS + name_us * NAME_MISS_LOOKUPS)
                       / double(HIT_LOOKUPS + MISS_LOOKUPS + NAME_MISS_LOOKUPS);
    std::printf("installed_path mean over all %d lookups: %.3f us\n", HIT_LOOKUPS + MISS_LOOKUPS + NAME_MISS_LOOKUPS,
                all);
    return 0;
}
