// Times a whole search run of the import store: a playlist of N tracks
// (default 1000) searched against a BeatSaver search on 127.0.0.1 that
// answers at once, with the real pacing between launches.
//
// A run launches one track, then waits SEARCH_PAUSE before the next, and
// waits once more after the last launch before it sees that nothing is left;
// so no run of N tracks can take less than N x SEARCH_PAUSE. The figure is the
// time above that bound: the store's own work (matching, packing, the import
// file written after every 10th launch) and the timers' lateness.
//
// Four of every five tracks find their map with the first query (a page of
// 10 maps); the fifth finds nothing and sends all four of its queries.
//
// Meanwhile a 5 ms watchdog timer on the interface thread notes every save
// (the import file is replaced: a new inode) with the file's size, and the
// longest gap between its ticks: overall, and in a tick that saw a save (how
// long a save holds the interface).
//
// Usage: bench_import_search [tracks]

#include "catalogue/beatsaver_api.h"
#include "net/json.h"
#include "import/playlist_data.h"
#include "import/yandex_store.h"

#include "support/fake_http_server.h"
#include "support/map_builder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

namespace {

using Answer = FakeHttpServer::Answer;

QString vm_hwm()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return QString::fromLatin1(line.mid(6).trimmed());
    return QStringLiteral("unknown");
}

// Titles of the unmatched tracks have five words, so they make four or more queries.
QString title_of(int n)
{
    return n % 5 == 4 ? QStringLiteral("Lost Song Number %1 Extended").arg(n) : QStringLiteral("Track %1").arg(n);
}

// A page of 10 maps for "track <n>": the track's own map and nine others
// with similar titles.
QByteArray page_for(int n)
{
    QList<QJsonObject> docs;
    docs << MapBuilder::MapDoc(MapBuilder::map_id(n * 10)).song(QStringLiteral("Track %1").arg(n),
                                                                 QStringLiteral("Artist %1").arg(n))
                .stats(1000, 500, 90 + n % 7, 3, 0.9);
    for (int k = 1; k < 10; ++k)
        docs << MapBuilder::MapDoc(MapBuilder::map_id(n * 10 + k))
                    .song(QStringLiteral("Track %1 %2").arg(n).arg(k), QStringLiteral("Mapper Band %1").arg(k))
                    .stats(100 * k, 50, 10 * k, 1, 0.7);
    return Json::compact(MapBuilder::search_page(docs));
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 1000;

    QTemporaryDir dir;
    FakeHttpServer server;
    const QByteArray empty = Json::compact(MapBuilder::search_page({}));
    server.on("GET", QStringLiteral("/search/text/0"), [&empty](const FakeHttpServer::Request& request) {
        const QString q = request.query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded);
        bool ok = false;
        const int n = q.startsWith(QLatin1String("track ")) ? q.mid(6).toInt(&ok) : -1;
        return Answer::json(ok ? page_for(n) : empty);
    });

    QObject host;
    auto api = std::make_shared<BeatSaverAPI>(&host, server.base_url());
    YandexStore store(nullptr, dir.filePath(QStringLiteral("yandex_import.json")));
    store.attach(api);

    PlaylistData data;
    data.ok = true;
    data.source = QStringLiteral("spotify");
    for (int i = 0; i < count; ++i)
        data.tracks << PlaylistData::make_track(title_of(i), QStringLiteral("Artist %1").arg(i), 180000);
    store.set_playlist(data);

    const double pause = store.timing().search_pause;
    const double bound = count * pause;
    std::printf("import search: %d tracks, pause %.3f s, lower bound %.2f s\n", count, pause, bound);
    std::fflush(stdout);

    // Saves and stalls, seen from the interface thread.
    struct Watch {
        QElapsedTimer clock;
        qint64 last_ns = 0;
        ino_t inode = 0;
        int saves = 0;
        qint64 bytes = 0;
        double longest_ms = 0;
        double longest_save_ms = 0;
    } watch;
    QTimer watchdog;
    watchdog.setTimerType(Qt::PreciseTimer);
    watchdog.setInterval(5);
    const QByteArray import_path = QFile::encodeName(store.path());
    QObject::connect(&watchdog, &QTimer::timeout, &app, [&watch, &import_path] {
        const qint64 now = watch.clock.nsecsElapsed();
        const double gap = double(now - watch.last_ns) / 1e6 - 5.0;
        watch.last_ns = now;
        struct stat info {};
        bool saved = false;
        if (::stat(import_path.constData(), &info) == 0 && info.st_ino != watch.inode) {
            watch.inode = info.st_ino;
            ++watch.saves;
            watch.bytes += info.st_size;
            saved = true;
        }
        watch.longest_ms = std::max(watch.longest_ms, gap);
        if (saved)
            watch.longest_save_ms = std::max(watch.longest_save_ms, gap);
    });

    QElapsedTimer clock;
    QObject::connect(&store, &YandexStore::search_progress, &app, [&](int done, int total) {
        if (done % 100 == 0)
            std::printf("  %d/%d checked at %.1f s\n", done, total, clock.elapsed() / 1000.0);
        std::fflush(stdout);
    });
    QObject::connect(&store, &YandexStore::search_finished, &app, [&](bool stopped) {
        const double wall = clock.nsecsElapsed() / 1e9;
        const double overhead = wall - bound;
        std::printf("wall %.3f s, bound %.3f s, overhead %.3f s (%.2f %%, goal < 5 %%)%s\n", wall, bound, overhead,
                    100.0 * overhead / bound, stopped ? ", STOPPED" : "");
        std::printf("requests %d, checked %d, found %d, import file %.1f MB\n", server.hits(), store.checked_count(),
                    store.found_count(), QFileInfo(store.path()).size() / 1e6);
        std::printf("peak memory (VmHWM): %s\n", qPrintable(vm_hwm()));
        std::printf("import file: %d saves seen, %.1f MB written in all (%.1f kB a save on average)\n",
                    watch.saves, watch.bytes / 1e6, watch.saves ? watch.bytes / 1e3 / watch.saves : 0.0);
        std::printf("longest interface-thread stall: %.1f ms in a save, %.1f ms overall (5 ms watchdog)\n",
                    watch.longest_save_ms, watch.longest_ms);
        QElapsedTimer save;
        save.start();
        store.save_to_disk();
        std::printf("one save of the final import: %.1f ms\n", save.nsecsElapsed() / 1e6);
        app.quit();
    });
    QTimer::singleShot(0, &app, [&] {
        clock.start();
        watch.clock.start();
        watchdog.start();
        store.start_search();
    });
    return app.exec();
}
