// The installed-map index with 5 000 and 20 000 installed map folders (4/5 in
// the Beat Saber folder, 1/5 in the inbox), each with an Info.dat and the
// marker the manager writes. Figures per library size:
// - cold start with the saved table: a fresh manager's first installed_path
//   answer (at once, from the folder of the map's name) and the time until
//   its index is ready (reads the table, lists the levels folder again, since
//   folder detection's write probe moved its time, and re-checks every
//   folder's time, on the worker); goals under 300 ms (5 000) and 600 ms
//   (20 000);
// - cold first start without a table (every marker read, on the worker);
// - for comparison, the whole index built on the interface thread the way
//   each start and each install did before (readdir and every marker), cold;
// - warm: the start-up pass, a whole rebuild, and installed_path for hits,
//   misses and name misses;
// - the real application against the fake BeatSaver service: time from the
//   process start to its first rows (the TUNDREL_FIRST_PAGE line), cold, with
//   the library and its saved table, with the library and no table (the
//   first start after an upgrade; goal 300 ms) and, as the same-run anchor,
//   with an empty data folder.
// "Cold" means the file system was unmounted and mounted again: the app data
// folder lives on an ext4 image attached through a loop device with direct
// I/O, so neither directory entries, inodes nor pages stay cached, not even in
// the backing file's page cache. This needs root (losetup, mount); without it
// the bench says so and drops only the pages of the files it wrote.
//
//   build/bench/bench_installed_index [runs] [sizes, e.g. 5000,20000]

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "catalogue/bs_models.h"
#include "settings/app_settings.h"
#include "bench_support.h"
#include "library/download_manager.h"
#include "library/installed_index.h"
#include "library/installer.h"
#include "library/quest_paths.h"
#include "support/child_process.h"
#include "support/map_archive.h"

using Bench::ms_since;

namespace {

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

bool run(const QString& program, const QStringList& arguments, QByteArray* out = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(120000))
        return false;
    if (out)
        *out = process.readAllStandardOutput().trimmed();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// An ext4 image on a loop device with direct I/O, mounted and unmounted at will.
class ColdVolume {
public:
    explicit ColdVolume(QString image, QString mount_point) : _image(std::move(image)), _mount(std::move(mount_point)) {}
    ~ColdVolume()
    {
        unmount();
        QFile::remove(_image);
    }

    bool create(int inodes)
    {
        QFile::remove(_image);
        QDir().mkpath(_mount);
        return run(QStringLiteral("truncate"), {QStringLiteral("-s"), QStringLiteral("4G"), _image})
               && run(QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-N"),
                                                   QString::number(inodes), _image})
               && mount();
    }

    bool mount()
    {
        if (!run(QStringLiteral("losetup"), {QStringLiteral("--direct-io=on"), QStringLiteral("-f"),
                                             QStringLiteral("--show"), _image},
                 &_device))
            return false;
        return run(QStringLiteral("mount"), {QString::fromLocal8Bit(_device), _mount});
    }

    void unmount()
    {
        if (_device.isEmpty())
            return;
        ::sync();
        run(QStringLiteral("umount"), {_mount});
        run(QStringLiteral("losetup"), {QStringLiteral("-d"), QString::fromLocal8Bit(_device)});
        _device.clear();
    }

    bool remount()
    {
        unmount();
        return mount();
    }

private:
    QString _image;
    QString _mount;
    QByteArray _device;
};

struct Library {
    QList<BSModels::MapPtr> installed;
    QStringList files;
};

bool write_library(int folders, Library* library)
{
    const QString levels = QuestPaths::resolve(QuestPaths::BEAT_SABER_LEVELS);
    const QString inbox = QuestPaths::resolve(QuestPaths::inbox_dir());
    const QByteArray info = MapArchive::synthetic_map(QStringLiteral("Index song")).first().data;
    for (int i = 0; i < folders; ++i) {
        const auto map = make_map(QStringLiteral("%1").arg(0x10000 + i, 0, 16),
                                  QStringLiteral("Index song %1").arg(i, 5, 10, QLatin1Char('0')));
        const QString folder = QDir(i % 5 == 4 ? inbox : levels).filePath(Installer::folder_name(map));
        QDir().mkpath(folder);
        QFile file(QDir(folder).filePath(QStringLiteral("Info.dat")));
        if (!file.open(QIODevice::WriteOnly) || file.write(info) != info.size()
            || !Installer::write_marker(folder, map)) {
            std::fprintf(stderr, "bench_installed_index: could not write %s\n", qPrintable(folder));
            return false;
        }
        library->files << file.fileName() << QDir(folder).filePath(DownloadManager::MARKER_FILE);
        library->installed.append(map);
    }
    return true;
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

// The roots the manager indexes, as real paths (no folder is configured).
QStringList real_roots()
{
    QStringList real;
    for (const QString& root : {QuestPaths::BEAT_SABER_LEVELS, QuestPaths::BEAT_SABER_ALT_LEVELS,
                                QuestPaths::SONG_BEATER_DIR, QuestPaths::SONG_BEATER_DIR_ALT,
                                QuestPaths::SONG_BEATER_SHARED, QuestPaths::inbox_dir()})
        if (!real.contains(QuestPaths::resolve(root)))
            real.append(QuestPaths::resolve(root));
    return real;
}

// Runs the event loop until the manager's index has landed; false after 60 s.
bool wait_ready(DownloadManager& manager)
{
    QElapsedTimer clock;
    clock.start();
    while (!manager.index_ready() && clock.elapsed() < 60000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        if (!manager.index_ready())
            QThread::usleep(200);
    }
    return manager.index_ready();
}

// The index as every start and every install built it before, on the
// interface thread: each root listed, each subfolder's marker read, in turn.
qsizetype build_as_before(const QStringList& roots)
{
    QHash<QString, QString> index;
    qsizetype folders = 0;
    for (const QString& root : roots) {
        if (!QFileInfo(root).isDir())
            continue;
        QDirIterator it(root, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
        while (it.hasNext()) {
            it.next();
            ++folders;
            const QString id = Installer::read_marker_id(it.filePath());
            if (!id.isEmpty())
                index.insert(id, it.filePath());
        }
    }
    return index.size() == folders ? folders : -1;
}

// Start of the real application until its first rows, or -1.
double first_rows_ms(const QString& app_path, const QString& endpoint, const QString& data)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), data);
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
    environment.insert(QStringLiteral("TUNDREL_SMOKE"), QStringLiteral("1"));
    QProcess app;
    app.setProcessEnvironment(environment);
    QElapsedTimer clock;
    clock.start();
    app.start(app_path, {QStringLiteral("--endpoint"), endpoint});
    if (!app.waitForStarted(5000))
        return -1;
    const bool shown = !wait_for_line(app, QStringLiteral("TUNDREL_FIRST_PAGE "), 30000).isEmpty();
    const double ms = ms_since(clock);
    stop_process(app);
    return shown ? ms : -1;
}

}  // namespace

int main(int argc, char* argv[])
{
    QTemporaryDir home(QStringLiteral("/tmp/tundrel-bench-index-XXXXXX"));
    if (!home.isValid())
        return 1;
    QCoreApplication application(argc, argv);
    // The application's own name, so that it finds the library this writes.
    QCoreApplication::setApplicationName(QStringLiteral("tundrel"));
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    QList<int> sizes{5000, 20000};
    if (argc > 2) {
        sizes.clear();
        for (const QString& size : QString::fromLocal8Bit(argv[2]).split(QLatin1Char(',')))
            sizes.append(std::max(1, size.toInt()));
    }
    std::printf("cores: %d, runs: %d\n", QThread::idealThreadCount(), runs);

    QString binary_dir = qEnvironmentVariable("TUNDREL_BINARY_DIR");
    if (binary_dir.isEmpty())
        binary_dir = QCoreApplication::applicationDirPath() + QStringLiteral("/..");
    const QString app_path = binary_dir + QStringLiteral("/src/tundrel");
    const QString fake_path = binary_dir + QStringLiteral("/tools/fake_beatsaver/fake_beatsaver");
    QProcess fake;
    QString endpoint;
    if (QFileInfo(app_path).isExecutable() && QFileInfo(fake_path).isExecutable()) {
        fake.start(fake_path, {QStringLiteral("--port"), QStringLiteral("0")});
        const QString ready = wait_for_line(fake, QStringLiteral("FAKE_BEATSAVER_READY port="), 30000);
        if (!ready.isEmpty())
            endpoint = QStringLiteral("beatsaver-api=http://127.0.0.1:%1").arg(ready.section(QLatin1Char('='), 1));
    }
    if (endpoint.isEmpty())
        std::printf("(tundrel or fake_beatsaver not built: no first-rows figures)\n");

    for (const int folders : std::as_const(sizes)) {
        const QString mount = home.filePath(QStringLiteral("volume"));
        ColdVolume volume(home.filePath(QStringLiteral("volume.img")), mount);
        const bool cold_volume = ::geteuid() == 0 && volume.create(folders * 3 + 10000);
        const QString data = cold_volume ? mount + QStringLiteral("/data") : home.filePath(QStringLiteral("data"));
        qputenv("XDG_DATA_HOME", QFile::encodeName(data));
        const QString table = data + QLatin1Char('/') + QCoreApplication::applicationName() + QLatin1Char('/')
                              + InstalledIndex::FILE_NAME;
        const auto settings = std::make_shared<AppSettings>(nullptr, home.filePath(QStringLiteral("settings.cfg")));

        QElapsedTimer clock;
        clock.start();
        Library library;
        if (!write_library(folders, &library))
            return 1;
        std::printf("\n%d map folders written in %.0f ms; cold caches by %s\n", folders, ms_since(clock),
                    cold_volume ? "remounting a loop-mounted ext4 image (direct I/O)"
                                : "dropping the files' pages only (no root: directory and inode caches stay)");
        // Times this close to a save are not trusted, so the saving pass waits.
        QThread::msleep(2100);
        {
            DownloadManager manager(settings);
            if (!wait_ready(manager))
                return 1;
        }
        const QStringList roots = real_roots();
        const auto make_cold = [&] {
            if (cold_volume)
                return volume.remount();
            ::sync();
            for (const QString& path : std::as_const(library.files))
                evict(path);
            evict(table);
            return true;
        };

        std::vector<double> with_table, without_table, old_way, first_answer;
        for (int r = 0; r < runs; ++r) {
            // Folder detection writes and deletes a probe file in the levels
            // folder at every start, so the root is listed again each time.
            QuestPaths::is_writable(QuestPaths::BEAT_SABER_LEVELS);
            if (!make_cold())
                return 1;
            clock.start();
            {
                DownloadManager manager(settings);
                // Answered at once, from the folder of the map's name.
                const bool at_once = !manager.installed_path(library.installed.last()).isEmpty();
                first_answer.push_back(ms_since(clock));
                if (!wait_ready(manager) || !at_once || manager.installed_path(library.installed.last()).isEmpty())
                    return 1;
                with_table.push_back(ms_since(clock));
            }
            // The first start after an upgrade: no table yet.
            QFile::rename(table, table + QStringLiteral(".aside"));
            if (!make_cold())
                return 1;
            clock.start();
            {
                DownloadManager manager(settings, nullptr, table + QStringLiteral(".none"));
                if (!wait_ready(manager) || manager.installed_path(library.installed.last()).isEmpty())
                    return 1;
                without_table.push_back(ms_since(clock));
            }
            QFile::remove(table + QStringLiteral(".none"));
            QFile::rename(table + QStringLiteral(".aside"), table);
            if (!make_cold())
                return 1;
            clock.start();
            const qsizetype listed = build_as_before(roots);
            old_way.push_back(ms_since(clock));
            if (listed != folders)
                return 1;
            std::printf("run %d cold: first answer %.1f ms; index ready with the saved table %.1f ms, with no table "
                        "%.1f ms; whole index on the interface thread (as before) %.1f ms\n",
                        r + 1, first_answer.back(), with_table.back(), without_table.back(), old_way.back());
            std::fflush(stdout);
        }

        // The real application's first rows, cold, with the library and without.
        // The first start after an upgrade has the library but no saved table.
        std::vector<double> app_rows, app_rows_no_table, app_rows_empty;
        const QString empty_data = (cold_volume ? mount : home.path()) + QStringLiteral("/empty-data");
        for (int r = 0; r < runs && !endpoint.isEmpty(); ++r) {
            if (!make_cold())
                return 1;
            app_rows.push_back(first_rows_ms(app_path, endpoint, data));
            QFile::rename(table, table + QStringLiteral(".aside"));
            if (!make_cold())
                return 1;
            app_rows_no_table.push_back(first_rows_ms(app_path, endpoint, data));
            QFile::remove(table);
            QFile::rename(table + QStringLiteral(".aside"), table);
            if (!make_cold())
                return 1;
            QDir(empty_data).removeRecursively();
            app_rows_empty.push_back(first_rows_ms(app_path, endpoint, empty_data));
            std::printf("run %d cold: tundrel first rows %.0f ms with %d maps and the saved table, %.0f ms with no "
                        "table, %.0f ms with no maps\n",
                        r + 1, app_rows.back(), folders, app_rows_no_table.back(), app_rows_empty.back());
            std::fflush(stdout);
        }

        // Warm figures.
        std::vector<double> warm_start, warm_rebuild;
        for (int r = 0; r < 5; ++r) {
            clock.start();
            DownloadManager manager(settings);
            if (!wait_ready(manager))
                return 1;
            warm_start.push_back(ms_since(clock));
            clock.start();
            manager.refresh_installed();
            warm_rebuild.push_back(ms_since(clock));
        }
        DownloadManager manager(settings);
        if (!wait_ready(manager))
            return 1;
        qsizetype indexed = 0;
        for (const auto& map : std::as_const(library.installed))
            indexed += manager.installed_path(map).isEmpty() ? 0 : 1;
        if (indexed != folders) {
            std::fprintf(stderr, "bench_installed_index: only %lld of %d maps found\n", qint64(indexed), folders);
            return 1;
        }
        QList<BSModels::MapPtr> missing, named;
        for (int i = 0; i < 1000; ++i) {
            missing.append(make_map(QStringLiteral("f%1").arg(i, 5, 16, QLatin1Char('0')),
                                    QStringLiteral("Not installed %1").arg(i)));
            named.append(make_map(QStringLiteral("e%1").arg(i, 5, 16, QLatin1Char('0')),
                                  library.installed.at(i % folders)->name));
        }
        QRandomGenerator pick(7);
        qsizetype found = 0;
        clock.start();
        for (int i = 0; i < HIT_LOOKUPS; ++i)
            found += manager.installed_path(library.installed.at(pick.bounded(int(library.installed.size())))).size();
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

        const double goal = folders <= 5000 ? 300 : 600;
        std::printf("%d maps, median of %d cold runs: first installed_path answer %.2f ms; index ready with the saved "
                    "table %.1f ms (goal < %.0f), first start without a table %.1f ms; whole index on the interface "
                    "thread as before %.1f ms\n",
                    folders, runs, Bench::median(first_answer), Bench::median(with_table), goal,
                    Bench::median(without_table), Bench::median(old_way));
        if (!app_rows.empty())
            std::printf("%d maps, median of %d cold runs: tundrel's first rows %.0f ms with the saved table, %.0f ms "
                        "with no table (goal <= 300); with no maps: %.0f ms\n",
                        folders, runs, Bench::median(app_rows), Bench::median(app_rows_no_table),
                        Bench::median(app_rows_empty));
        std::printf("%d maps, warm, median of 5: start-up pass %.1f ms, whole rebuild %.1f ms; saved table %.0f KB\n",
                    folders, Bench::median(warm_start), Bench::median(warm_rebuild),
                    double(QFileInfo(table).size()) / 1024.0);
        std::printf("%d maps: installed_path hit %.3f us (%d lookups), miss %.2f us (%d), name miss %.2f us (%d)\n",
                    folders, hit_us, HIT_LOOKUPS, miss_us, MISS_LOOKUPS, name_us, NAME_MISS_LOOKUPS);
        std::fflush(stdout);
    }
    stop_process(fake);
    return 0;
}
