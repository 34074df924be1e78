#include "storage.h"

#include "media.h"
#include "net/json.h"
#include "support/map_archive.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <fcntl.h>
#include <sys/stat.h>

namespace Storage {

namespace {

const QString LEVELS = QStringLiteral("/ModData/com.beatgames.beatsaber/Mods/SongCore/CustomLevels");
const QString PLAYLISTS = QStringLiteral("/ModData/com.beatgames.beatsaber/Mods/PlaylistManager/Playlists");
const QString INBOX = QStringLiteral("/Android/data/com.morvane.tundrel/files/Tundrel/inbox");
// Every map's install date: one each day and a half back from here.
const QDateTime NEWEST = QDateTime(QDate(2025, 3, 1), QTime(18, 30), QTimeZone::utc());
// A hash no map of the catalogue has: a map BeatSaver took down.
const QString GONE_HASH = QStringLiteral("0badc0de0badc0de0badc0de0badc0de0badc0de");

bool write(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size() && file.flush();
}

QString folder_name(const Catalogue::Map& map)
{
    QString name = map.name;
    for (const QChar c : QStringLiteral("/\\:*?\"<>|"))
        name.replace(c, QLatin1Char(' '));
    return name.simplified();
}

struct Folder {
    QList<MapArchive::Entry> files;
};

// The map's files as its archive holds them, with an Info.dat that names
// its artist, mapper and cover as a real one does (the marker's hash is
// the one BeatSaver gives; a map without a marker keeps the archive's files
// as they are, so its hash can be computed from them).
QList<MapArchive::Entry> map_files(const Catalogue::Map& map, const QString& song, const QStringList& difficulties,
                                   bool rich, int cover_side)
{
    QList<MapArchive::Entry> files = MapArchive::synthetic_map(song, difficulties);
    if (!rich)
        return files;
    QJsonObject info = Json::parse_object(files.first().data);
    const QJsonObject metadata = map.doc.value(QStringLiteral("metadata")).toObject();
    info.insert(QStringLiteral("_songAuthorName"), map.author);
    info.insert(QStringLiteral("_levelAuthorName"), metadata.value(QStringLiteral("levelAuthorName")));
    info.insert(QStringLiteral("_beatsPerMinute"), metadata.value(QStringLiteral("bpm")));
    info.insert(QStringLiteral("_coverImageFilename"), QStringLiteral("cover.jpg"));
    // Difficulty names as the game writes them ("Expert", not the file's stem).
    QJsonArray sets = info.value(QStringLiteral("_difficultyBeatmapSets")).toArray();
    QJsonObject set = sets.first().toObject();
    QJsonArray beatmaps = set.value(QStringLiteral("_difficultyBeatmaps")).toArray();
    for (qsizetype i = 0; i < beatmaps.size(); ++i) {
        QJsonObject beatmap = beatmaps.at(i).toObject();
        QString name = beatmap.value(QStringLiteral("_difficulty")).toString();
        name.remove(QStringLiteral("Standard"));
        beatmap.insert(QStringLiteral("_difficulty"), name);
        beatmaps[i] = beatmap;
    }
    set.insert(QStringLiteral("_difficultyBeatmaps"), beatmaps);
    sets[0] = set;
    info.insert(QStringLiteral("_difficultyBeatmapSets"), sets);
    files.first().data = Json::pretty(info);
    files.append({QStringLiteral("cover.jpg"), Media::cover(map.color, map.index, QStringLiteral("jpg"), cover_side)});
    return files;
}

bool install(const QString& folder, const QList<MapArchive::Entry>& files, const QString& id, const QString& name,
             const QString& hash, const QDateTime& when)
{
    for (const MapArchive::Entry& entry : files)
        if (!write(folder + QLatin1Char('/') + entry.name, entry.data))
            return false;
    if (id.isEmpty())
        return true;
    const QJsonObject marker{{QStringLiteral("hash"), hash},
                             {QStringLiteral("id"), id},
                             {QStringLiteral("name"), name},
                             {QStringLiteral("version"), when.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))}};
    return write(folder + QStringLiteral("/.tundrel-map.json"), Json::pretty(marker));
}

QJsonObject song_of(const Catalogue::Map& map, const QString& hash)
{
    return QJsonObject{{QStringLiteral("hash"), hash},
                       {QStringLiteral("key"), map.id},
                       {QStringLiteral("levelAuthorName"),
                        map.doc.value(QStringLiteral("metadata")).toObject().value(QStringLiteral("levelAuthorName"))},
                       {QStringLiteral("songName"), map.song}};
}

}  // namespace

Seeded seed(const QString& root, const Catalogue& catalogue, const Versions& versions, int maps, int cover_side)
{
    Seeded out;
    out.levels = root + LEVELS;
    out.inbox = root + INBOX;
    out.playlists = root + PLAYLISTS;
    const QList<Catalogue::Map>& all = catalogue.maps();
    maps = std::min<int>(maps, int(all.size()) - 20);
    QList<int> installed;
    QList<int> installed_old;
    for (int i = 0; i < maps; ++i) {
        // Every seventh map is not installed, so playlists have some to fetch.
        if (i % 7 == 6)
            continue;
        const Catalogue::Map& map = all.at(i);
        const Versions::Old* old = nullptr;
        for (const Versions::Old& candidate : versions.all())
            if (candidate.map == i)
                old = &candidate;
        const QString song = old ? old->song : map.song;
        const QStringList files = old ? old->files : catalogue.difficulty_files(map);
        const QString hash = old ? old->hash : map.hash;
        const QDateTime when = NEWEST.addSecs(-qint64(i) * 36 * 3600);
        const bool inbox = i % 13 == 12;
        const QString folder = (inbox ? out.inbox : out.levels) + QLatin1Char('/') + folder_name(map);
        if (!install(folder, map_files(map, song, files, true, cover_side), map.id, map.name, hash, when)) {
            out.error = QStringLiteral("cannot write %1").arg(folder);
            return out;
        }
        (old ? installed_old : installed).append(i);
        ++out.maps;
    }
    // A second copy of the first map, older; an incomplete copy of the second,
    // newer (the complete one is kept).
    if (installed.size() > 2) {
        const Catalogue::Map& first = all.at(installed.at(0));
        const QDateTime earlier = NEWEST.addDays(-400);
        install(out.levels + QLatin1Char('/') + folder_name(first) + QStringLiteral(" (2)"),
                map_files(first, first.song, catalogue.difficulty_files(first), true, cover_side), first.id,
                first.name, first.hash, earlier);
        const Catalogue::Map& second = all.at(installed.at(1));
        QList<MapArchive::Entry> part =
            map_files(second, second.song, catalogue.difficulty_files(second), true, cover_side);
        part.removeAt(1);  // a difficulty file lost
        install(out.levels + QLatin1Char('/') + folder_name(second) + QStringLiteral(" (2)"), part, second.id,
                second.name, second.hash, NEWEST.addDays(1));
        out.maps += 2;
    }
    // A map another tool put there: no marker, the archive's files as they are.
    const Catalogue::Map& other = all.at(maps);
    const QString other_folder = out.levels + QLatin1Char('/') + other.song + QStringLiteral(" - ") + other.author;
    install(other_folder, map_files(other, other.song, catalogue.difficulty_files(other), false, cover_side), {}, {},
            {}, {});
    // Put there long ago: its folder's time is its date.
    const qint64 seconds = NEWEST.addDays(-200).toSecsSinceEpoch();
    const struct timespec times[2] = {{time_t(seconds), 0}, {time_t(seconds), 0}};
    ::utimensat(AT_FDCWD, QFile::encodeName(other_folder).constData(), times, 0);
    ++out.maps;

    // Our playlist: installed maps, an installed map's older version, maps to
    // fetch (one by an earlier version's hash, one by its key alone) and one
    // BeatSaver no longer has.
    QJsonArray songs;
    for (int k = 0; k < 4 && k < installed.size(); ++k)
        songs.append(song_of(all.at(installed.at(k)), all.at(installed.at(k)).hash));
    if (!installed_old.isEmpty()) {
        const Catalogue::Map& map = all.at(installed_old.first());
        for (const Versions::Old& old : versions.all())
            if (old.map == installed_old.first())
                songs.append(song_of(map, old.hash));
    }
    QList<int> missing;
    for (int i = 0; i < maps && missing.size() < 6; ++i)
        if (i % 7 == 6)
            missing.append(i);
    for (int i = maps + 1; i < maps + 6; ++i)
        missing.append(i);
    bool named_old = false;
    for (int n = 0; n < missing.size(); ++n) {
        const Catalogue::Map& map = all.at(missing.at(n));
        QString hash = map.hash;
        for (const Versions::Old& old : versions.all()) {
            if (old.map == missing.at(n) && !named_old) {
                hash = old.hash;  // the playlist was made while this version was the published one
                named_old = true;
            }
        }
        QJsonObject song = song_of(map, hash);
        if (n == 1 && hash == map.hash)
            song.remove(QStringLiteral("hash"));  // a playlist that names the map by its key alone
        songs.append(song);
    }
    songs.append(QJsonObject{{QStringLiteral("hash"), GONE_HASH},
                             {QStringLiteral("key"), QStringLiteral("dead1")},
                             {QStringLiteral("levelAuthorName"), QStringLiteral("Ушедший маппер")},
                             {QStringLiteral("songName"), QStringLiteral("Удалённая с BeatSaver карта")}});
    const QJsonObject ours{
        {QStringLiteral("image"), QStringLiteral("data:image/png;base64,")
                                      + QString::fromLatin1(Media::cover(QColor(70, 160, 230), 7, QStringLiteral("png"), 128).toBase64())},
        {QStringLiteral("playlistAuthor"), QStringLiteral("fake_beatsaver")},
        {QStringLiteral("playlistDescription"), QStringLiteral("Карты фальшивого BeatSaver")},
        {QStringLiteral("playlistTitle"), QStringLiteral("Избранное с BeatSaver")},
        {QStringLiteral("songs"), songs}};
    const QString ours_path = out.playlists + QStringLiteral("/Избранное с BeatSaver.bplist");
    if (!write(ours_path, Json::pretty(ours))) {
        out.error = QStringLiteral("cannot write %1").arg(ours_path);
        return out;
    }
    out.files.append(ours_path);

    // Another tool's playlist: its own member order and indentation, members
    // we do not know, upper-case hashes, an installed map's earlier version.
    QStringList entries;
    QList<QPair<int, QString>> picked;
    for (int k = 2; k < 6 && k < installed.size(); ++k)
        picked.append({installed.at(k), all.at(installed.at(k)).hash});
    for (const int index : installed_old.mid(0, 2))
        for (const Versions::Old& old : versions.all())
            if (old.map == index)
                picked.append({index, old.hash});
    for (const auto& [index, hash] : std::as_const(picked)) {
        const Catalogue::Map& map = all.at(index);
        entries.append(QStringLiteral("        {\n            \"songName\": %1,\n            \"hash\": \"%2\",\n"
                                      "            \"key\": \"%3\",\n            \"dateAdded\": \"2024-11-02T10:00:00Z\"\n        }")
                           .arg(QString::fromUtf8(QJsonDocument(QJsonArray{map.song}).toJson(QJsonDocument::Compact)).mid(1).chopped(1),
                                hash.toUpper(), map.id));
    }
    const QString text = QStringLiteral("{\n    \"playlistTitle\": \"Other tool: weekly mix\",\n"
                                        "    \"playlistAuthor\": \"OtherTool\",\n"
                                        "    \"customData\": {\n        \"syncURL\": \"https://example.invalid/weekly.bplist\",\n"
                                        "        \"owner\": \"other\"\n    },\n"
                                        "    \"songs\": [\n%1\n    ],\n    \"image\": \"\"\n}\n")
                             .arg(entries.join(QStringLiteral(",\n")));
    const QString other_path = out.playlists + QStringLiteral("/other-tool-weekly.bplist");
    if (!write(other_path, text.toUtf8())) {
        out.error = QStringLiteral("cannot write %1").arg(other_path);
        return out;
    }
    out.files.append(other_path);
    return out;
}

}  // namespace Storage
