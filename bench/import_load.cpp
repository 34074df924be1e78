// Loading a large import file at start-up: N tracks (default 5000), each
// found with its whole BeatSaver map in the card and twelve compact
// candidates, as a long search leaves the file.
//
// Figures: the time of load_from_disk, and the memory it takes (resident
// size after the load over the one before, and the peak during it, from
// /proc/self/status with the peak reset first). Anchors in the same run:
// reading the file and parsing it with QJsonDocument alone, the least any
// loader of this format pays.
//
// Then what the import tab adds when it counts and filters: every track's
// compact map decoded (YandexStore::light_map_for).
//
// The goal: within 1 s and 150 MB for 5 000 tracks.
//
// The maps are copies of the real map document of the fixtures folder
// (TUNDREL_FIXTURES, default ../shared/fixtures) when it is there.
//
// Usage: bench_import_load [tracks]
#include "import/yandex_store.h"
#include "net/json.h"

#include "support/map_builder.h"

#include "bench_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <cstdio>


namespace {

struct Taken {
    double ms = 0;
    double after_mb = 0;  // resident after, over before
    double peak_mb = 0;   // peak during, over before
};

template <typename Work>
Taken measure(Work work)
{
    const qint64 before = Bench::rss_kb();
    Bench::reset_peak();
    QElapsedTimer clock;
    clock.start();
    work();
    Taken taken;
    taken.ms = clock.nsecsElapsed() / 1e6;
    taken.after_mb = (Bench::rss_kb() - before) / 1024.0;
    taken.peak_mb = (Bench::hwm_kb() - before) / 1024.0;
    return taken;
}

// Each track has the whole map in its card and one to five compact
// candidates, about the 12 kB a track of a real import file.
//
// A real BeatSaver map document when the fixtures are there (maps of the
// catalogue are like it), else one of the test builder.
QJsonObject real_map()
{
    const QString fixtures = qEnvironmentVariable("TUNDREL_FIXTURES", QStringLiteral("../shared/fixtures"));
    return Json::parse_object(Json::read_file(fixtures + QStringLiteral("/beatsaver/map_1694f.json")).value_or(QByteArray()));
}

QJsonObject map_for(int n, const QJsonObject& real)
{
    if (real.isEmpty())
        return MapBuilder::MapDoc(MapBuilder::map_id(n))
            .song(QStringLiteral("Трек номер %1").arg(n), QStringLiteral("Исполнитель %1").arg(n))
            .description(QStringLiteral("Карта к песне %1, все сложности, без модов.").arg(n))
            .stats(10000 + n, 5000, 900 + n % 100, 30, 0.91)
            .json();
    QJsonObject map = real;
    map.insert(QStringLiteral("id"), MapBuilder::map_id(n));
    map.insert(QStringLiteral("name"), QStringLiteral("Трек номер %1").arg(n));
    return map;
}

QJsonObject record_for(int n, const QJsonObject& real)
{
    const QJsonObject map = map_for(n, real);
    QJsonArray candidates;
    // As searches leave them: from one candidate to five.
    for (int k = 0; k < 1 + n % 5; ++k) {
        const QJsonObject other = k == 0 ? map : map_for(100000 + n * 12 + k, real);
        candidates.append(QJsonObject{{"map", BSModels::Map::slim(other)}, {"score", 0.9 - k * 0.01},
                                      {"title_score", 0.95}, {"artist_score", 0.7}, {"automapper", false},
                                      {"analog", k > 8}, {"previous", false}});
    }
    return QJsonObject{{"title", QStringLiteral("Трек номер %1").arg(n)}, {"artists", QStringLiteral("Исполнитель %1").arg(n)},
                       {"duration", 180000 + n}, {"status", "exact"}, {"score", 0.96}, {"title_score", 1.0},
                       {"artist_score", 0.85}, {"automapper", false}, {"map", map}, {"checked", true},
                       {"candidates", candidates}, {"candidate_index", 0}, {"found_candidates", QJsonArray()},
                       {"query_title", QString()}, {"query_artists", QString()}, {"query_difficulties", QJsonArray()}};
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 5000;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("yandex_import.json"));
    // Each in a process of its own, so that memory the first gave back to the
    // allocator does not hide what the second takes.
    // Made in a process of its own too: the parent stays small, and what a
    // child inherits from it is next to nothing.
    Bench::in_child([&path, count] {
    {
        const QJsonObject real = real_map();
        QJsonArray tracks;
        for (int i = 0; i < count; ++i)
            tracks.append(record_for(i, real));
        const QJsonObject doc{{"version", 1}, {"link", "https://open.spotify.com/playlist/x"}, {"title", "Bench"},
                              {"owner_name", ""}, {"source", "spotify"}, {"warning", ""}, {"uid", 0}, {"kind", 0},
                              {"match_percent", 85}, {"tracks", tracks}};
        Json::write_file_atomic(path, Json::pretty(doc));
    }
    });
    std::printf("import load: %d tracks, file %.1f MB (%.1f kB a track)\n", count, QFileInfo(path).size() / 1e6,
                QFileInfo(path).size() / 1e3 / count);

    Bench::in_child([&path] {
    const Taken parse = measure([&path] {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
        if (doc.object().value(QStringLiteral("tracks")).toArray().isEmpty())
            std::printf("unexpected: no tracks\n");
    });
    std::printf("%-40s %8.0f ms, resident after +%6.1f MB, peak +%6.1f MB\n", "anchor: read + QJsonDocument::fromJson",
                parse.ms, parse.after_mb, parse.peak_mb);
    });
    Bench::in_child([&path] {
    int loaded = 0;
    std::unique_ptr<YandexStore> store;
    const Taken load = measure([&] {
        store = std::make_unique<YandexStore>(nullptr, path);
        store->load_from_disk();
        loaded = store->found_count();
    });
    std::printf("%-40s %8.0f ms, resident after +%6.1f MB, peak +%6.1f MB (%d found)\n", "YandexStore::load_from_disk",
                load.ms, load.after_mb, load.peak_mb, loaded);
    // What the import tab's counts and filters then decode: every track's compact map.
    const qint64 before = Bench::rss_kb();
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < store->track_count(); ++i)
        store->light_map_for(i);
    std::printf("%-40s %8.0f ms, resident +%6.1f MB more\n", "then every track's compact map decoded",
                clock.nsecsElapsed() / 1e6, (Bench::rss_kb() - before) / 1024.0);
    });
    std::printf("goal: within 1000 ms and 150 MB\n");
    return 0;
}
