/*
 * Builds the whole content of the fake server in memory and answers lookups and searches over it.
 * The constructor makes the mappers first, then the generated maps, then the maps listed in Songs,
 * passing both kinds of map through one lambda that fills in the JSON document and the indexes.
 * _fill_user_stats() runs last, because it sums over finished maps and writes the results back
 * into their documents. After that the lists no longer change, so the lookups can hand out
 * pointers into them. All random values come from one seeded stream, which makes the order of
 * draws part of the result.
 */
#include "catalogue.h"

#include "support/map_archive.h"
#include "support/map_builder.h"
#include "songs.h"

#include <QJsonArray>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimeZone>

#include <algorithm>

namespace {

// pick() chooses by position, so adding, removing or moving a word here or in the lists below
// changes the names a given seed produces.
const QStringList LATIN_FIRST = {
    QStringLiteral("Neon"), QStringLiteral("Crystal"), QStringLiteral("Midnight"), QStringLiteral("Solar"),
    QStringLiteral("Velvet"), QStringLiteral("Echo"), QStringLiteral("Electric"), QStringLiteral("Silent"),
    QStringLiteral("Golden"), QStringLiteral("Frozen"), QStringLiteral("Wild"), QStringLiteral("Broken"),
    QStringLiteral("Lunar"), QStringLiteral("Paper"), QStringLiteral("Hyper"), QStringLiteral("Scarlet"),
};
const QStringList LATIN_SECOND = {
    QStringLiteral("Drift"), QStringLiteral("Garden"), QStringLiteral("Pulse"), QStringLiteral("Horizon"),
    QStringLiteral("Skyline"), QStringLiteral("Circuit"), QStringLiteral("Rain"), QStringLiteral("Heart"),
    QStringLiteral("Runner"), QStringLiteral("Machine"), QStringLiteral("Ocean"), QStringLiteral("Signal"),
    QStringLiteral("Dreams"), QStringLiteral("Fire"), QStringLiteral("Lights"), QStringLiteral("Storm"),
};
const QStringList CYRILLIC_FIRST = {
    QStringLiteral("Звёздный"), QStringLiteral("Северный"), QStringLiteral("Ночной"), QStringLiteral("Белый"),
    QStringLiteral("Тихий"), QStringLiteral("Последний"), QStringLiteral("Летний"), QStringLiteral("Стеклянный"),
    QStringLiteral("Далёкий"), QStringLiteral("Морской"), QStringLiteral("Новый"), QStringLiteral("Горячий"),
};
const QStringList CYRILLIC_SECOND = {
    QStringLiteral("ветер"), QStringLiteral("город"), QStringLiteral("путь"), QStringLiteral("свет"),
    QStringLiteral("берег"), QStringLiteral("танец"), QStringLiteral("поезд"), QStringLiteral("дождь"),
    QStringLiteral("сон"), QStringLiteral("огонь"), QStringLiteral("лёд"), QStringLiteral("рассвет"),
};
const QStringList LATIN_ARTISTS = {
    QStringLiteral("Camellia"), QStringLiteral("Nightcall Unit"), QStringLiteral("The Glass Owls"),
    QStringLiteral("Kasai Drive"), QStringLiteral("Lumen & Sons"), QStringLiteral("Aurora Vale"),
    QStringLiteral("Static Bloom"), QStringLiteral("DJ Ferro"),
};
const QStringList CYRILLIC_ARTISTS = {
    QStringLiteral("Кино"), QStringLiteral("Мумий Тролль"), QStringLiteral("Сплин"), QStringLiteral("Земфира"),
    QStringLiteral("Ночные Снайперы"), QStringLiteral("Би-2"),
};
// As many names as Catalogue::USERS, so each mapper has a name of his own. With more users the
// constructor would start again from the first name.
const QStringList MAPPER_NAMES = {
    QStringLiteral("kival"), QStringLiteral("Joetastic"), QStringLiteral("Nolan121405"), QStringLiteral("Timbo"),
    QStringLiteral("Skeelie"), QStringLiteral("miitchel"), QStringLiteral("Фёдор"), QStringLiteral("Аня_мапер"),
    QStringLiteral("Hexagonial"), QStringLiteral("Rustic"), QStringLiteral("Фишер"), QStringLiteral("ETAN"),
    QStringLiteral("Ryger"), QStringLiteral("Мурка"), QStringLiteral("Emilia"), QStringLiteral("Alice"),
    QStringLiteral("Cyclone"), QStringLiteral("Дмитрий"), QStringLiteral("Halcyon12"), QStringLiteral("Puds"),
    QStringLiteral("Светлана"), QStringLiteral("Nixie"), QStringLiteral("Greylost"), QStringLiteral("Волк"),
};
// In rising order: the position, 0 for Easy to 4 for ExpertPlus, serves as the difficulty's rank
// in the formulas for speed, density and stars.
const QStringList DIFFICULTIES = {
    QStringLiteral("Easy"), QStringLiteral("Normal"), QStringLiteral("Hard"),
    QStringLiteral("Expert"), QStringLiteral("ExpertPlus"),
};
const QStringList COVER_FORMATS = {QStringLiteral("jpg"), QStringLiteral("png"), QStringLiteral("webp")};

// Every map's start date: one map each 7 hours back from here.
const QDateTime NEWEST = QDateTime(QDate(2024, 9, 1), QTime(12, 0), Qt::UTC);

// Uses up one draw of the stream. The list must not be empty, since at() needs a valid position.
QString pick(const QStringList& list, QRandomGenerator& random)
{
    return list.at(int(random.bounded(quint32(list.size()))));
}

// The comparison is case-sensitive, so the caller lower-cases both sides. An empty word list
// matches everything.
bool matches_all(const QString& haystack, const QStringList& words)
{
    return std::all_of(words.begin(), words.end(),
                       [&haystack](const QString& word) { return haystack.contains(word); });
}

}  // namespace

Catalogue::Catalogue(const QString& base, int count, quint32 seed)
{
    // The only source of randomness. An extra draw anywhere shifts all the later ones and so
    // changes the maps that follow.
    QRandomGenerator random(seed);

    for (int i = 0; i < USERS; ++i) {
        User user;
        // Fixed ids, independent of the seed: 4000, 4037, 4074 and so on up to 4851 for the 24th
        // user.
        user.id = 4000 + i * 37;
        user.name = MAPPER_NAMES.at(i % MAPPER_NAMES.size());
        user.doc = MapBuilder::UserDoc(user.id, user.name)
                       .set(QStringLiteral("avatar"), QStringLiteral("%1/avatar/%2.png").arg(base).arg(user.id))
                       .set(QStringLiteral("playlistUrl"),
                            QStringLiteral("%1/users/id/%2/playlist").arg(base).arg(user.id))
                       .json();
        _users.append(user);
    }

    // Documents, covers and archives are made alike for generated and listed maps.
    const auto add = [this, &base, &random](Map map, const User& uploader, const QString& level_author,
                                             qint64 upvotes, qint64 downvotes, bool automapper) {
        // The caller must have set index, id, song, author, difficulties and plays; the rest of
        // the map is filled in from here on.
        const int i = map.index;
        // Read from the song name rather than passed in, so that listed maps get a description in
        // the right language too.
        const bool cyrillic = map.song.contains(QRegularExpression(QStringLiteral("[а-яА-ЯёЁ]")));
        map.name = map.author + QStringLiteral(" - ") + map.song;
        map.uploader_id = uploader.id;
        // Index 10 lies 70 hours back, at 14:00 on 29 August. The product is 64-bit because 100000
        // maps come to 2.52 billion seconds, more than an int holds.
        map.uploaded = NEWEST.addSecs(-qint64(i) * 7 * 3600);
        // A share between 0 and 1. The votes must not both be zero; generated maps have at least 5
        // upvotes.
        map.score = double(upvotes) / double(upvotes + downvotes);
        // The hue moves on by 47 degrees per map, so neighbours in a list look different: index 7
        // gives 329, index 8 wraps round to 16.
        map.color = QColor::fromHsv(int((i * 47) % 360), 150 + int(random.bounded(80u)), 170 + int(random.bounded(70u)));
        map.cover_format = COVER_FORMATS.at(i % COVER_FORMATS.size());
        // Depends on the song name and the Standard difficulties alone, so both must be final by
        // now. The URLs and the hash index below are built on it.
        map.hash = MapArchive::beatsaver_hash(MapArchive::synthetic_map(map.song, difficulty_files(map)));

        // The rest comes from the index alone, so that the generated names
        // (and the playlists made from them) stay what they were.
        const int bpm = 90 + int(random.bounded(110u));
        // Tempo (90 to 199) and length (90 to 269 seconds) are still drawn from the stream; the
        // flags, mods and difficulty figures after them follow from the index.
        map.duration = 90 + int(random.bounded(180u));
        // Different divisors let mods overlap on some maps: index 58 leaves 4 by 9 and 6 by 13, so
        // it has both chroma and noodle.
        const QList<std::pair<QString, bool>> mods{{QStringLiteral("chroma"), i % 9 == 4},
                                                   {QStringLiteral("noodle"), i % 13 == 6},
                                                   {QStringLiteral("me"), i % 29 == 11},
                                                   {QStringLiteral("cinema"), i % 17 == 8},
                                                   {QStringLiteral("vivify"), i % 19 == 5}};
        for (const auto& [mod, used] : mods) {
            if (used)
                map.mods.append(mod);
        }
        // The caller's flag or every 25th map, starting at index 12.
        map.automapper = automapper || i % 25 == 12;
        map.curated = i % 8 == 3;
        // The two rankings are independent, so maps with one, both or neither exist. Index 66 has
        // both: 66 % 11 is 0 and 66 % 7 is 3.
        map.ranked = i % 11 == 0;
        map.bl_ranked = i % 7 == 3;
        // Characteristics beside Standard, each on a few maps.
        QList<std::pair<QString, QString>> extra;  // difficulty, characteristic
        // These come on top of the Standard difficulties and may name one the map lacks in
        // Standard. Index 47 gets two of them, OneSaber and 360Degree. They are not in
        // map.difficulties, so difficulty_files() leaves them out.
        if (i % 10 == 7)
            extra.append({QStringLiteral("Expert"), QStringLiteral("OneSaber")});
        if (i % 14 == 5)
            extra.append({QStringLiteral("Hard"), QStringLiteral("360Degree")});
        if (i % 27 == 2)
            extra.append({QStringLiteral("Easy"), QStringLiteral("90Degree")});
        if (i % 21 == 9)
            extra.append({QStringLiteral("Expert"), QStringLiteral("NoArrows")});
        if (i % 33 == 16)
            extra.append({QStringLiteral("ExpertPlus"), QStringLiteral("Lawless")});
        if (i % 40 == 22)
            extra.append({QStringLiteral("Easy"), QStringLiteral("Lightshow")});

        QList<MapBuilder::DiffDoc> diffs;
        // Adds one difficulty to diffs and, on the way, widens the map's density range and its
        // list of characteristics.
        const auto make_diff = [&](const QString& difficulty, const QString& characteristic) {
            const int d = int(DIFFICULTIES.indexOf(difficulty));
            MapBuilder::DiffDoc diff(difficulty, characteristic);
            diff.njs(10 + 2 * d);
            // Rises with the rank and a little with the index: Hard (d = 2) on map 13 gives 1.2 +
            // 3.4 + 0.6 = 5.2 notes per second. A Lightshow has no notes.
            const double nps = characteristic == u"Lightshow" ? 0.0 : 1.2 + d * 1.7 + (i % 10) * 0.2;
            diff.nps(nps);
            // Spread by remainders so that values vary but repeat from run to run: Hard on map 13
            // has (91 + 26) % 60 = 57 bombs.
            diff.set(QStringLiteral("bombs"), (i * 7 + d * 13) % 60);
            diff.set(QStringLiteral("obstacles"), (i * 11 + d * 17) % 150);
            // Every fifth map has stars, from 1.5 for Easy to 8.3 for ExpertPlus.
            if (i % 5 == 0)
                diff.stars(1.5 + d * 1.7);
            if (map.bl_ranked)
                diff.set(QStringLiteral("blStars"), 2.0 + d * 1.9);
            for (const auto& [mod, used] : mods) {
                // The documents call Noodle Extensions "ne".
                if (used)
                    diff.set(mod == u"noodle" ? QStringLiteral("ne") : mod, true);
            }
            // A Lightshow's zero would drag the minimum down and would also look like "not set
            // yet", which is what 0.0 means in min_nps. The other densities are at least 1.2, so
            // they can't be mistaken for it.
            if (characteristic != u"Lightshow") {
                map.min_nps = map.min_nps > 0.0 ? std::min(map.min_nps, nps) : nps;
                map.max_nps = std::max(map.max_nps, nps);
            }
            if (!map.characteristics.contains(characteristic))
                map.characteristics.append(characteristic);
            diffs.append(diff);
        };
        // Standard goes first, so it heads both the characteristics and the document's
        // difficulties.
        for (const QString& difficulty : map.difficulties)
            make_diff(difficulty, QStringLiteral("Standard"));
        for (const auto& [difficulty, characteristic] : extra)
            make_diff(difficulty, characteristic);
        const QString files = base + QStringLiteral("/cdn/") + map.hash;
        // Built only now because it copies the hash, flags, length and difficulties; a later
        // change to those fields would not reach the document. The tempo is kept nowhere else,
        // which is why _fill_user_stats() reads it back from here.
        map.doc = MapBuilder::MapDoc(map.id)
                      .song(map.song, map.author)
                      .name(map.name)
                      .level_author(level_author)
                      .uploader(uploader.id, uploader.name)
                      .set_uploader(QStringLiteral("avatar"), QStringLiteral("%1/avatar/%2.png").arg(base).arg(uploader.id))
                      .set_uploader(QStringLiteral("playlistUrl"),
                                    QStringLiteral("%1/users/id/%2/playlist").arg(base).arg(uploader.id))
                      .description(cyrillic ? QStringLiteral("Карта для проверки. Удачной игры!")
                                            : QStringLiteral("A generated map for local runs. Have fun!"))
                      .bpm(bpm)
                      .duration(map.duration)
                      .stats(map.plays, map.plays / 3, upvotes, downvotes, map.score)
                      .uploaded(map.uploaded.toString(Qt::ISODateWithMs))
                      .ranked(map.ranked)
                      .qualified(i % 13 == 0)
                      .automapper(map.automapper)
                      .set(QStringLiteral("blRanked"), map.bl_ranked)
                      .diffs(diffs)
                      .hash(map.hash)
                      .set_version(QStringLiteral("downloadURL"), files + QStringLiteral(".zip"))
                      .set_version(QStringLiteral("coverURL"), files + QLatin1Char('.') + map.cover_format)
                      .set_version(QStringLiteral("previewURL"), files + QStringLiteral(".mp3"))
                      .json();
        if (map.curated) {
            // Curated a day after the upload, by the third mapper.
            map.doc.insert(QStringLiteral("curatedAt"), map.uploaded.addDays(1).toString(Qt::ISODateWithMs));
            // The remainder keeps the position valid should there be fewer than three users.
            const User& curator = _users.at(2 % _users.size());
            map.doc.insert(QStringLiteral("curator"), QJsonObject{{QStringLiteral("id"), curator.id},
                                                                  {QStringLiteral("name"), curator.name}});
        }
        // The size before the append is the position the map is about to take. Positions are
        // stored rather than pointers because the list may move its elements as it grows.
        _by_id.insert(map.id, int(_maps.size()));
        _by_hash.insert(map.hash, int(_maps.size()));
        _maps.append(map);
    };

    for (int i = 0; i < count; ++i) {
        Map map;
        map.index = i;
        map.id = MapBuilder::map_id(i);
        // Every third map, from index 1, has a Cyrillic song and artist.
        const bool cyrillic = i % 3 == 1;
        map.song = cyrillic ? pick(CYRILLIC_FIRST, random) + QLatin1Char(' ') + pick(CYRILLIC_SECOND, random)
                            : pick(LATIN_FIRST, random) + QLatin1Char(' ') + pick(LATIN_SECOND, random);
        map.author = pick(cyrillic ? CYRILLIC_ARTISTS : LATIN_ARTISTS, random);
        // Drawn for each map, even when one of the first two mappers takes it, so that the choice
        // of uploader doesn't shift the later draws.
        const int drawn = int(random.bounded(quint32(_users.size())));
        // Two prolific mappers, so that an author's maps run over several
        // pages (the first about 70 maps, the second about 45); the others
        // keep a page or less.
        const User& uploader = _users.at(i % PROLIFIC_EVERY == 0 ? 0 : i % PROLIFIC_EVERY == 1 ? 1 : drawn);
        // Every seventh map can reach almost a million plays, the others stay below 50000, which
        // gives the most played list a clear top.
        map.plays = qint64(random.bounded(50000u)) * (i % 7 == 0 ? 20 : 1);
        const qint64 upvotes = qint64(random.bounded(3000u)) + 5;
        // At most a quarter of the upvotes plus one: 5 upvotes allow 0 to 2 downvotes, so a
        // generated score never falls below 5/7.
        const qint64 downvotes = qint64(random.bounded(quint32(upvotes / 4 + 2)));
        // A contiguous run of difficulties, at least one.
        const int first = int(random.bounded(4u));
        // The bound shrinks as the start rises, so the run can't pass ExpertPlus: starting at
        // Expert (3) leaves two choices, 3 or 4.
        const int last = first + int(random.bounded(quint32(5 - first)));
        for (int d = first; d <= last; ++d)
            map.difficulties.append(DIFFICULTIES.at(d));
        add(map, uploader, uploader.name, upvotes, downvotes, false);
    }

    // The maps of the playlists' songs come after the generated ones (older).
    for (const Songs::MapEntry& entry : Songs::maps()) {
        Map map;
        // Carries on the numbering, which gives these maps fresh ids and older dates. After 300
        // generated maps the first one is dated 2100 hours before NEWEST.
        map.index = int(_maps.size());
        map.id = MapBuilder::map_id(map.index);
        map.song = entry.song;
        map.author = entry.author;
        map.difficulties = entry.difficulties;
        // The entries carry no play count, so twelve plays are assumed for each vote.
        map.plays = qint64(entry.upvotes + entry.downvotes) * 12;
        const User* named = user_by_name(entry.mapper);
        // A mapper who is not among the users keeps his name as level author, while one of the
        // users, picked by index, stands in as uploader. Index 300 goes to position 12.
        const User& uploader = named ? *named : _users.at(map.index % _users.size());
        add(map, uploader, entry.mapper, entry.upvotes, entry.downvotes, entry.automapper);
    }
    // Needs the complete map list, listed maps included; an earlier call would miss some in the
    // totals.
    _fill_user_stats();
}

// Makes a pass over all maps for each user, then copies the verified and curator flags into that
// user's maps, so the two kinds of document agree.
void Catalogue::_fill_user_stats()
{
    for (User& user : _users) {
        qint64 count = 0, upvotes = 0, downvotes = 0, ranked = 0;
        double bpm = 0.0, score = 0.0, duration = 0.0;
        // Stays invalid for a user without maps, whose document then has no firstUpload at all.
        QDateTime first;
        for (const Map& map : std::as_const(_maps)) {
            if (map.uploader_id != user.id)
                continue;
            // Votes, tempo and ranking are taken from the document, so the totals match what the
            // documents report.
            const QJsonObject stats = map.doc.value(QStringLiteral("stats")).toObject();
            const QJsonObject metadata = map.doc.value(QStringLiteral("metadata")).toObject();
            ++count;
            upvotes += stats.value(QStringLiteral("upvotes")).toInteger();
            downvotes += stats.value(QStringLiteral("downvotes")).toInteger();
            ranked += map.doc.value(QStringLiteral("ranked")).toBool() ? 1 : 0;
            bpm += metadata.value(QStringLiteral("bpm")).toDouble();
            duration += metadata.value(QStringLiteral("duration")).toDouble();
            score += map.score;
            if (!first.isValid() || map.uploaded < first)
                first = map.uploaded;
        }
        // The averages fall back to 0 without maps instead of dividing by zero. Scores are shares,
        // so they are scaled to percent: 0.8 and 0.9 average 85.
        QJsonObject stats{
            {QStringLiteral("totalMaps"), count},
            {QStringLiteral("totalUpvotes"), upvotes},
            {QStringLiteral("totalDownvotes"), downvotes},
            {QStringLiteral("rankedMaps"), ranked},
            {QStringLiteral("avgBpm"), count ? bpm / double(count) : 0.0},
            {QStringLiteral("avgScore"), count ? 100.0 * score / double(count) : 0.0},
            {QStringLiteral("avgDuration"), count ? duration / double(count) : 0.0},
        };
        // BeatSaver sends the date as ISO-8601 text.
        if (first.isValid())
            stats.insert(QStringLiteral("firstUpload"), first.toString(Qt::ISODateWithMs));
        user.doc.insert(QStringLiteral("stats"), stats);
        // Made from the id, so they are stable: user 4000 has 4000 % 997 = 12, times 3, that is 36
        // followers, and follows 4000 % 41 = 23.
        user.doc.insert(QStringLiteral("followData"),
                        QJsonObject{{QStringLiteral("followers"), qint64(user.id % 997) * 3},
                                    {QStringLiteral("follows"), qint64(user.id % 41)}});
        // The same limit of 20 maps is repeated for the uploader objects below; change both
        // together.
        user.doc.insert(QStringLiteral("verifiedMapper"), count >= 20);
        user.doc.insert(QStringLiteral("curator"), user.id == _users.first().id);
        // A map's uploader says what the user's own document says, as on the real server.
        for (Map& map : _maps) {
            if (map.uploader_id != user.id)
                continue;
            // toObject() returns a copy, so the changed object has to be inserted into the
            // document again.
            QJsonObject uploader = map.doc.value(QStringLiteral("uploader")).toObject();
            uploader.insert(QStringLiteral("verifiedMapper"), count >= 20);
            uploader.insert(QStringLiteral("curator"), user.id == _users.first().id);
            map.doc.insert(QStringLiteral("uploader"), uploader);
        }
    }
}

// Names such as "ExpertStandard.dat", in the order of map.difficulties. The hash is computed from
// this list, so a change here changes the hashes and the URLs made from them.
QStringList Catalogue::difficulty_files(const Map& map) const
{
    QStringList files;
    for (const QString& difficulty : map.difficulties)
        files.append(difficulty + QStringLiteral("Standard.dat"));
    return files;
}

const Catalogue::Map* Catalogue::by_id(const QString& id) const
{
    // Only the argument is lower-cased, so the ids stored as keys must be lower-case already. An
    // unknown id gives null, and by_hash() works the same way.
    const auto it = _by_id.constFind(id.toLower());
    return it == _by_id.constEnd() ? nullptr : &_maps.at(*it);
}

const Catalogue::Map* Catalogue::by_hash(const QString& hash) const
{
    const auto it = _by_hash.constFind(hash.toLower());
    return it == _by_hash.constEnd() ? nullptr : &_maps.at(*it);
}

const Catalogue::User* Catalogue::user_by_id(qint64 id) const
{
    for (const User& user : _users) {
        if (user.id == id)
            return &user;
    }
    return nullptr;
}

const Catalogue::User* Catalogue::user_by_name(const QString& name) const
{
    for (const User& user : _users) {
        // Ignores case, in Cyrillic names as well, and returns the first match or null.
        if (user.name.compare(name, Qt::CaseInsensitive) == 0)
            return &user;
    }
    return nullptr;
}

QList<const Catalogue::Map*> Catalogue::latest() const
{
    // Built newest first.
    QList<const Map*> out;
    // Index order is date order, since each map is dated 7 hours before the one ahead of it. The
    // pointers lead into _maps and last as long as the catalogue.
    for (const Map& map : _maps)
        out.append(&map);
    return out;
}

QList<const Catalogue::Map*> Catalogue::most_played() const
{
    QList<const Map*> out = latest();
    // The stable sort keeps the newest first among maps with equal plays.
    std::stable_sort(out.begin(), out.end(), [](const Map* a, const Map* b) { return a->plays > b->plays; });
    return out;
}

QList<const Catalogue::Map*> Catalogue::by_uploader(qint64 id) const
{
    QList<const Map*> out;
    for (const Map& map : _maps) {
        if (map.uploader_id == id)
            out.append(&map);
    }
    return out;
}

// Filters first, in date order, then sorts the hits. Ties therefore stay newest first in each
// order.
QList<const Catalogue::Map*> Catalogue::search(const QString& query, const QString& order) const
{
    // Extra spaces yield no empty words, so a query of blanks alone counts as empty and matches
    // every map.
    const QStringList words = query.toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    struct Hit {
        const Map* map;
        int rank;
    };
    QList<Hit> hits;
    for (const Map& map : _maps) {
        const User* uploader = user_by_id(map.uploader_id);
        const QString song = map.song.toLower();
        // Lower-cased as a whole, like the query. Words match as parts of words too, so "eon"
        // finds "Neon".
        const QString all = (map.name + QLatin1Char(' ') + map.author + QLatin1Char(' ')
                             + (uploader ? uploader->name : QString()))
                                .toLower();
        if (!words.isEmpty() && !matches_all(all, words))
            continue;
        int rank = 0;
        // Two points for a word in the song name, one for a word found only in artist or uploader:
        // "neon drift" scores 4 on the song "Neon Drift", while "neon" plus the artist's name
        // scores 3.
        for (const QString& word : words)
            rank += song.contains(word) ? 2 : 1;
        hits.append({&map, rank});
    }
    if (order.compare(QStringLiteral("Latest"), Qt::CaseInsensitive) == 0) {
        // Already newest first.
    } else if (order.compare(QStringLiteral("Rating"), Qt::CaseInsensitive) == 0) {
        std::stable_sort(hits.begin(), hits.end(),
                         [](const Hit& a, const Hit& b) { return a.map->score > b.map->score; });
    } else if (order.compare(QStringLiteral("Curated"), Qt::CaseInsensitive) == 0) {
        // Curated maps only, the latest curation first (curated a day after the upload).
        hits.erase(std::remove_if(hits.begin(), hits.end(), [](const Hit& hit) { return !hit.map->curated; }),
                   hits.end());
    } else if (order.compare(QStringLiteral("Duration"), Qt::CaseInsensitive) == 0) {
        std::stable_sort(hits.begin(), hits.end(),
                         [](const Hit& a, const Hit& b) { return a.map->duration > b.map->duration; });
    } else {
        // Relevance, and any order name not known above. With an empty query all ranks are 0, so
        // the plays decide.
        std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
            return a.rank != b.rank ? a.rank > b.rank : a.map->plays > b.map->plays;
        });
    }
    QList<const Map*> out;
    out.reserve(hits.size());
    for (const Hit& hit : hits)
        out.append(hit.map);
    return out;
}
