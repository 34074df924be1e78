// What a whole import writes to storage: a playlist of N tracks (default
// 1000) taken and searched to the end against a BeatSaver search on
// 127.0.0.1 that answers at once, every answer a page of ten full maps.
//
// Figures from /proc/self/io over the import (write_bytes: what went to the
// block layer; wchar: what was handed to write()), next to the size of the
// final import file. The anchor, in the same run: the way the store wrote
// before its journal, the whole file after every 10th track and at the end,
// replayed with the texts of the same import (the first k results filled in
// for k = 10, 20, …) through the same atomic writer into the same folder.
//
// The goal: the import writes at most 3 times its final file.
//
// Usage: bench_import_wear [tracks] [folder on the storage to measure]
#include "catalogue/beatsaver_api.h"
#include "import/playlist_data.h"
#include "import/yandex_store.h"
#include "net/json.h"

#include "support/fake_http_server.h"
#include "support/map_builder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace {

using Answer = FakeHttpServer::Answer;

struct Io {
    qint64 wchar = 0;
    qint64 write_bytes = 0;
    qint64 cancelled = 0;
};

Io io_now()
{
    Io io;
    QFile file(QStringLiteral("/proc/self/io"));
    if (!file.open(QIODevice::ReadOnly))
        return io;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> parts = line.split(':');
        if (parts.size() != 2)
            continue;
        const qint64 value = parts.at(1).trimmed().toLongLong();
        if (parts.at(0) == "wchar")
            io.wchar = value;
        else if (parts.at(0) == "write_bytes")
            io.write_bytes = value;
        else if (parts.at(0) == "cancelled_write_bytes")
            io.cancelled = value;
    }
    return io;
}

Io operator-(const Io& a, const Io& b)
{
    return {a.wchar - b.wchar, a.write_bytes - b.write_bytes, a.cancelled - b.cancelled};
}

QByteArray page_for(int n)
{
    QList<QJsonObject> docs;
    for (int k = 0; k < 10; ++k)
        docs << MapBuilder::MapDoc(MapBuilder::map_id(n * 10 + k))
                    .song(k == 0 ? QStringLiteral("Track %1").arg(n) : QStringLiteral("Track %1 %2").arg(n).arg(k),
                          k == 0 ? QStringLiteral("Artist %1").arg(n) : QStringLiteral("Band %1").arg(k))
                    .stats(1000, 500, 90 + k, 3, 0.9)
                    .json();
    return Json::compact(MapBuilder::search_page(docs));
}

double mb(qint64 bytes)
{
    return bytes / 1e6;
}

void print(const char* what, const Io& io, qint64 final_size)
{
    std::printf("%-34s write_bytes %8.1f MB (%5.2f x the file), wchar %8.1f MB (%5.2f x), cancelled %6.1f MB\n",
                what, mb(io.write_bytes), double(io.write_bytes) / final_size, mb(io.wchar),
                double(io.wchar) / final_size, mb(io.cancelled));
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? std::max(10, QString::fromLocal8Bit(argv[1]).toInt()) : 1000;
    // write_bytes stays 0 on a memory file system: measure on real storage.
    const QString base = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QDir::currentPath();
    QTemporaryDir dir(base + QStringLiteral("/bench_import_wear-XXXXXX"));
    if (!dir.isValid()) {
        std::fprintf(stderr, "no folder under %s\n", qPrintable(base));
        return 1;
    }

    FakeHttpServer server;
    // The answers go out through write() of this process too: counted, so
    // that wchar can be told apart from the files.
    qint64 answered = 0;
    server.on("GET", QStringLiteral("/search/text/0"), [&answered](const FakeHttpServer::Request& request) {
        const QString q = request.query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded);
        const QByteArray page = page_for(q.mid(6).toInt());
        answered += page.size();
        return Answer::json(page);
    });
    QObject host;
    auto api = std::make_shared<BeatSaverAPI>(&host, server.base_url());
    const QString path = dir.filePath(QStringLiteral("yandex_import.json"));
    YandexStore store(nullptr, path);
    store.timing().search_pause = 0.002;
    store.attach(api);
    PlaylistData data;
    data.ok = true;
    data.source = QStringLiteral("spotify");
    data.title = QStringLiteral("Bench");
    for (int i = 0; i < count; ++i)
        data.tracks << PlaylistData::make_track(QStringLiteral("Track %1").arg(i), QStringLiteral("Artist %1").arg(i), 180000);

    std::printf("import wear: %d tracks, files in %s\n", count, qPrintable(dir.path()));
    std::fflush(stdout);
    const Io before = io_now();
    QElapsedTimer clock;
    clock.start();
    // As the import tab does it: the playlist taken and saved, then searched.
    store.set_playlist(data);
    store.save_to_disk();
    QObject::connect(&store, &YandexStore::search_finished, &app, [&app] { app.quit(); });
    QTimer::singleShot(0, &app, [&store] { store.start_search(); });
    app.exec();
    store.flush();
    const Io import = io_now() - before;
    const qint64 final_size = QFileInfo(path).size();
    std::printf("searched in %.1f s: checked %d, found %d; final file %.1f MB, journal left %s\n",
                clock.elapsed() / 1000.0, store.checked_count(), store.found_count(), mb(final_size),
                QFileInfo::exists(YandexStore::journal_path(path)) ? "yes" : "no");

    // The anchor: the whole file after every 10th track, then at the end.
    const QJsonObject done = Json::parse_object(Json::read_file(path).value_or(QByteArray()));
    const QJsonArray tracks = done.value(QStringLiteral("tracks")).toArray();
    QJsonArray fresh;
    {
        YandexStore blank(nullptr, dir.filePath(QStringLiteral("blank.json")));
        blank.set_playlist(data);
        blank.save_to_disk();
        fresh = Json::parse_object(Json::read_file(blank.path()).value_or(QByteArray())).value(QStringLiteral("tracks")).toArray();
    }
    const QString anchor_path = dir.filePath(QStringLiteral("anchor.json"));
    const Io anchor_before = io_now();
    for (int k = 10; k <= count + 10; k += 10) {
        QJsonArray partial = fresh;
        for (int i = 0; i < std::min(k, int(tracks.size())); ++i)
            partial.replace(i, tracks.at(i));
        QJsonObject doc = done;
        doc.insert(QStringLiteral("tracks"), partial);
        Json::write_file_atomic(anchor_path, Json::pretty(doc));
    }
    const Io anchor = io_now() - anchor_before;

    print("import (journal, folded at the end)", import, final_size);
    std::printf("%-34s wchar less the fake server's answer bodies (%.1f MB): %.1f MB (%.2f x)\n", "", mb(answered),
                mb(import.wchar - answered), double(import.wchar - answered) / final_size);
    print("anchor (whole file every 10th)", anchor, final_size);
    std::printf("goal: the import writes at most 3.00 x its final file\n");
    return 0;
}
