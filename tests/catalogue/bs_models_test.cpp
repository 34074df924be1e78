/*
 * Checks how the BSModels records are read from JSON, written back out and turned into the values
 * shown to a user. Documents come from MapBuilder, from literal JSON text or from a saved fixture,
 * go through from_dict(), and the resulting members and getters are compared with values worked
 * out by hand. Two ways back to JSON are tested apart: to_dict() has to give an equal map, while
 * slim() gives a shorter document whose derived values still have to match. exercise() gathers the
 * rules that hold whatever the input, and the tests with odd shapes, extreme counters and random
 * mutations all feed it. The tests share no mutable state, so each can be run alone.
 */
#include "catalogue/bs_models.h"
#include "catalogue/bs_util.h"
#include "net/json.h"
#include "support/map_builder.h"
#include "support/test_main.h"

#include <QJsonArray>
#include <QtTest>

#include <cmath>
#include <limits>
#include <random>

using namespace BSModels;
using MapBuilder::DiffDoc;
using MapBuilder::MapDoc;

namespace {

// The two ends of the counter range. The tests expect numbers beyond them to stop at the nearer
// end rather than wrap round to the other sign.
constexpr qint64 MAX64 = std::numeric_limits<qint64>::max();
constexpr qint64 MIN64 = std::numeric_limits<qint64>::min();

QJsonObject parse(const char* text)
{
    return Json::parse_object(QByteArray(text));
}

// Keeps the order of the builders. That order matters to the tests, because the getters list
// difficulties in document order and ranked_stars() takes the first match.
QJsonArray diff_list(const QList<DiffDoc>& diffs)
{
    QJsonArray out;
    for (const DiffDoc& diff : diffs)
        out.append(diff.json());
    return out;
}

// Replaces only the diffs of the builder's version, so the rest of the map keeps the builder's
// defaults. A test of duration has to build its own document, since the default metadata carries a
// duration.
MapPtr map_with_diffs(const QJsonArray& diffs)
{
    return Map::from_dict(MapDoc().set_version(QStringLiteral("diffs"), diffs).json());
}

// slim() looks only at the first element of "versions", from_dict() at the
// first object element; the two agree unless garbage comes before it.
bool slim_sees_first_version(const QJsonObject& raw)
{
    const QJsonValue versions = raw.value(QStringLiteral("versions"));
    // Without a list neither reader has a version to take, so they cannot disagree.
    if (!versions.isArray())
        return true;
    // The loop stops at the first object it meets. With [{...}, 5] that object is also the first
    // element and the answer is true; with [5, {...}] the object is compared with 5 and the answer
    // is false.
    for (const QJsonValue& v : versions.toArray()) {
        if (v.isObject())
            return v == versions.toArray().first();
    }
    // A list that is empty or holds no objects gives no usable version to either reader, so the
    // derived values are empty on both sides.
    return true;
}

// Calls every derived value of a map read from raw and checks what must hold
// for any input at all.
void exercise(const QJsonObject& raw)
{
    // A failed QVERIFY or QCOMPARE returns from this function only, not from the test that called
    // it. A caller that loops has to ask QTest::currentTestFailed() after the call, as the
    // mutation test does.
    const MapPtr map = Map::from_dict(raw);
    QVERIFY(map);
    // Written out and read again (a bookmark, an import), it is the same map.
    QVERIFY(*Map::from_dict(map->to_dict()) == *map);
    // The three sub-records exist even when the document has none or holds something else in their
    // place, which is why the rest of this function uses them without a null check.
    QVERIFY(map->uploader && map->metadata && map->stats);
    for (const VersionPtr& version : map->versions) {
        QVERIFY(version);
        for (const DiffPtr& diff : version->diffs)
            QVERIFY(diff);
    }

    // The set drops duplicates, so equal sizes mean that no name is repeated.
    const QStringList names = map->difficulty_names();
    QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), names.size());
    // An empty difficulty name is not listed, yet asking for the empty label succeeds: it stands
    // for no restriction and matches even a map without difficulties.
    QVERIFY(!names.contains(QString()));
    QVERIFY(map->has_difficulty(QString()));
    for (const QString& name : names)
        QVERIFY(map->has_difficulty(name));

    const QList<DiffPtr> note_diffs = map->note_diffs();
    for (const DiffPtr& diff : note_diffs)
        QVERIFY(diff->characteristic != u"LightShow" && diff->characteristic != u"Lawless");
    // The text depends on whether there are diffs to show, not on their counts: a single diff with
    // zero notes still gives a text.
    QCOMPARE(map->notes_text().isEmpty(), note_diffs.isEmpty());
    // The limit is in code points. A character outside the basic plane, such as an emoji, takes
    // two QString units, so QString::size() could report up to 120 for a text that keeps to the
    // limit of 60.
    QVERIFY(BSUtil::shorten(map->notes_text(), 60).toUcs4().size() <= 60);

    const double npm = map->npm();
    QVERIFY(std::isfinite(npm) && npm >= 0.0);
    // The text is missing exactly when the rate is zero. A tiny positive rate still has to give a
    // text, even if it rounds to nothing.
    QCOMPARE(map->npm_text().isEmpty(), npm <= 0.0);
    QVERIFY(map->duration_seconds() >= 0);
    QVERIFY(std::isfinite(map->ranked_stars()) && map->ranked_stars() >= 0.0);
    QVERIFY(std::isfinite(map->rating_score()));
    QVERIFY(std::isfinite(map->stats->rating_percent()));
    // The date is a cut from the front of the stored text and not a parsed date, so it has to be a
    // prefix of it for garbage too.
    QVERIFY(map->uploaded.startsWith(map->uploaded_date()));

    // The texts the screens build from these values.
    BSUtil::compact_number(map->note_count());
    // The results are dropped on purpose: these calls only have to return for extreme counters,
    // odd names and missing versions.
    BSUtil::compact_number(map->votes());
    BSUtil::compact_number(map->stats->downloads);
    BSUtil::plural(map->votes(), "голос", "голоса", "голосов");
    BSUtil::format_duration(map->duration_seconds());
    BSUtil::difficulty_summary(names);
    map->metadata->duration_text();
    map->preview_url();
    map->cover_url();
    map->download_url();
    map->latest_version();

    // slim() works on the raw document and not on the parsed map, so its result is parsed again
    // and compared with the map read directly.
    const QJsonObject slim = Map::slim(raw);
    // One version is written even when the document had none, so this size is 1 for an empty
    // document as well.
    QCOMPARE(slim.value("versions").toArray().size(), 1);
    const MapPtr back = Map::from_dict(slim);
    // The values down to rating_score() come from the map itself, its metadata or its stats, so
    // they have to match whichever version was picked.
    QCOMPARE(back->id, map->id);
    QCOMPARE(back->name, map->name);
    QCOMPARE(back->uploaded_date(), map->uploaded_date());
    QCOMPARE(back->ranked, map->ranked);
    QCOMPARE(back->qualified, map->qualified);
    QCOMPARE(back->automapper, map->automapper);
    QCOMPARE(back->metadata->song_name, map->metadata->song_name);
    QCOMPARE(back->metadata->level_author_name, map->metadata->level_author_name);
    QCOMPARE(back->votes(), map->votes());
    QCOMPARE(back->stats->downloads, map->stats->downloads);
    QCOMPARE(back->rating_score(), map->rating_score());
    // The remaining values come from the first version, and they can be compared only when both
    // readers chose the same one. For [5, {...}] slim() writes an empty version while the map has
    // a real one.
    if (slim_sees_first_version(raw)) {
        QCOMPARE(back->hash(), map->hash());
        QCOMPARE(back->download_url(), map->download_url());
        QCOMPARE(back->difficulty_names(), names);
        QCOMPARE(back->note_count(), map->note_count());
        QCOMPARE(back->notes_text(), map->notes_text());
        QCOMPARE(back->npm(), npm);
        QCOMPARE(back->duration_seconds(), map->duration_seconds());
        QCOMPARE(back->ranked_stars(), map->ranked_stars());
    }
}

// Values a server, a broken file or an attacker might put anywhere.
QJsonValue hostile_value(std::mt19937& rng)
{
    // Built once and then reused. The size of this list is part of the random sequence, so adding
    // or removing an entry changes what the fixed seed of the mutation test produces. The number
    // 9223372036854775807.0 is stored as 2^63, one above the largest qint64, and QChar(0xDC00) is
    // half of a surrogate pair without its partner.
    static const QList<QJsonValue> fixed{
        QJsonValue(QJsonValue::Null), true, false, 0, -1, 1e308, -1e308, 4.9e-324,
        9223372036854775807.0, qint64(MIN64), "", "abc", "16.5", "-0", "1e999",
        "99999999999999999999", "ExpertPlus", "Lawless", "LightShow", "Standard",
        "🎵🎵🎵🎵🎵🎵🎵🎵🎵🎵🎵🎵", QString(QChar(0xDC00)), QJsonArray{}, QJsonObject{},
        QJsonArray{QJsonObject{}, 1, "x", QJsonValue(QJsonValue::Null)},
        QJsonObject{{"a", QJsonObject{{"b", QJsonArray{QJsonValue(QJsonValue::Null), QJsonObject{{"c", "d"}}}}}}},
        QJsonObject{{"difficulty", "Expert"}, {"notes", 1e308}, {"length", -1e308}},
        QJsonValue(std::numeric_limits<double>::infinity()),
        QJsonValue(std::numeric_limits<double>::quiet_NaN()),
    };
    // Cases 0 and 1 compute a number; 2 and 3 both fall to the default, so about half of the draws
    // come from the fixed list.
    switch (rng() % 4) {
    // Gives fractions of ordinary size: a value from -2^31 to 2^31 - 1 divided by 1 to 1000.
    case 0: return double(qint64(rng()) - 0x80000000LL) / double(1 + rng() % 1000);
    // Spreads numbers over nearly the whole range of a double. The exponent runs from -1000 to
    // 999, so -2^31 scaled by 2^999 would be -2^1030, past the limit near 2^1024, and becomes
    // minus infinity. Infinite values can therefore come from here as well as from the list.
    case 1: return std::ldexp(double(rng()) - 2147483648.0, int(rng() % 2000) - 1000);
    default: return fixed.at(rng() % fixed.size());
    }
}

// Member names worth planting where they do not belong.
const QStringList KNOWN_KEYS{"id", "name", "versions", "diffs", "metadata", "stats", "uploader",
                             "characteristic", "difficulty", "notes", "nps", "seconds", "length",
                             "stars", "duration", "hash", "upvotes", "downvotes", "uploaded"};

// Returns a changed copy and leaves the argument alone. It walks down one random path through
// objects and arrays, and at the end of the path removes, plants or replaces one value. The depth
// counts the levels walked so far.
QJsonValue mutate(const QJsonValue& value, std::mt19937& rng, int depth)
{
    // The top level is always entered, so the document as a whole is not swapped for a plain
    // value. Below it, one call in four stops and replaces the whole subtree, and at depth 6 the
    // walk ends for certain.
    const bool descend = depth == 0 || (depth < 6 && rng() % 4 != 0);
    if (descend && value.isObject()) {
        QJsonObject obj = value.toObject();
        const QStringList keys = obj.keys();
        // An empty object has no key to choose, and rng() % 0 below would be undefined, so it gets
        // a planted member instead. If the planted name already exists, insert() overwrites its
        // value.
        if (keys.isEmpty() || rng() % 8 == 0) {
            obj.insert(KNOWN_KEYS.at(rng() % KNOWN_KEYS.size()), hostile_value(rng));
            return obj;
        }
        const QString key = keys.at(rng() % keys.size());
        // One time in six the member disappears; otherwise the walk goes on into its value.
        if (rng() % 6 == 0)
            obj.remove(key);
        else
            obj.insert(key, mutate(obj.value(key), rng, depth + 1));
        return obj;
    }
    // An empty array is not entered, because there is no index to draw. It is replaced as a whole
    // at the end of the function, like a plain value.
    if (descend && value.isArray() && !value.toArray().isEmpty()) {
        QJsonArray array = value.toArray();
        const qsizetype i = rng() % array.size();
        // One time in five the element is removed, one time in five a value is put in front of it,
        // and three times in five the walk goes on into it. Putting garbage at index 0 of
        // "versions" is what makes slim() and from_dict() differ.
        switch (rng() % 5) {
        case 0: array.removeAt(i); break;
        case 1: array.insert(i, hostile_value(rng)); break;
        default: array.replace(i, mutate(array.at(i), rng, depth + 1)); break;
        }
        return array;
    }
    // Reached for plain values, for empty arrays and for containers the walk chose not to enter,
    // which lose their whole content here.
    return hostile_value(rng);
}

}  // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data is not a test: it fills
// a table for the slot with the same name without the ending, which then runs once for each row.
// The two names have to change together, and the column names and types in addColumn() have to
// match those in QFETCH.
class BSModelsTest : public QObject {
    Q_OBJECT

private slots:
    void real_map_document();
    void real_map_slim_round_trip();
    void every_member_survives_writing_out();

    void empty_object_gives_defaults();
    void map_made_without_from_dict_copes();
    void hostile_member_shapes_data();
    void hostile_member_shapes();
    void counters_at_the_ends_of_the_range();
    void random_mutations_never_break_a_map();

    void version_difficulty_names();
    void notes_text_data();
    void notes_text();
    void duration_seconds_data();
    void duration_seconds();
    void diff_npm_data();
    void diff_npm();
    void npm_text_takes_the_fastest_playable_diff();
    void ranked_stars_data();
    void ranked_stars();
    void uploaded_date_data();
    void uploaded_date();
    void has_difficulty_data();
    void has_difficulty();
    void rating_percent_data();
    void rating_percent();
    void duration_text_data();
    void duration_text();

    void slim_writes_only_list_row_facts();
    void slim_without_versions();
    void user_values();
    void user_is_verified_data();
    void user_is_verified();
    void search_page();
};

void BSModelsTest::every_member_survives_writing_out()
{
    // Each member away from its default, so that one left out of to_dict() shows.
    const QJsonObject doc = parse(R"({
        "id": "3f2a", "name": "Song - Mapper", "description": "two\nlines", "tags": ["dance", "tech"],
        "uploaded": "2024-01-02T03:04:05Z", "createdAt": "2024-01-01T00:00:00Z", "updatedAt": "2024-02-02T00:00:00Z",
        "lastPublishedAt": "2024-03-03T00:00:00Z", "automapper": true, "ranked": true, "qualified": true,
        "bookmarked": true, "blRanked": true, "blQualified": true, "declaredAi": "Admin",
        "curatedAt": "2024-04-04T00:00:00Z", "curator": {"name": "Curator", "id": 9},
        "uploader": {"id": 7, "name": "Mapper", "hash": "ab12", "avatar": "http://a/7.png", "type": "DISCORD",
                     "admin": true, "curator": true, "seniorCurator": true, "verifiedMapper": true,
                     "playlistUrl": "http://a/7/playlist"},
        "metadata": {"bpm": 174.5, "duration": 201, "songName": "Song", "songSubName": "Remix",
                     "songAuthorName": "Artist", "levelAuthorName": "Mapper"},
        "stats": {"plays": 11, "downloads": 12, "upvotes": 13, "downvotes": 14, "score": 0.75, "reviews": 15,
                  "sentiment": "VERY_POSITIVE"},
        "versions": [{"hash": "c0ffee", "key": "3f2a", "state": "Published", "createdAt": "2024-01-01T00:00:00Z",
                      "sageScore": 3, "downloadURL": "http://a/c0ffee.zip", "coverURL": "http://a/c0ffee.jpg",
                      "previewURL": "http://a/c0ffee.mp3",
                      "diffs": [{"characteristic": "OneSaber", "difficulty": "ExpertPlus", "njs": 18.5, "offset": -0.25,
                                 "notes": 900, "bombs": 20, "obstacles": 30, "nps": 6.5, "length": 400.5,
                                 "events": 1200, "chroma": true, "me": true, "ne": true, "cinema": true,
                                 "vivify": true, "seconds": 199.5, "stars": 7.25, "blStars": 8.5,
                                 "maxScore": 800000, "environment": "WeaveEnvironment"}]}]
    })");
    const MapPtr map = Map::from_dict(doc);
    // The spot checks prove that members were read at all. Comparing two round trips would also
    // pass if from_dict() ignored a member, since both maps would then hold its default.
    QCOMPARE(map->curator_name, "Curator");
    QCOMPARE(map->versions.first()->diffs.first()->bl_stars, 8.5);
    QCOMPARE(map->versions.first()->sage_score, qint64(3));
    // As a store keeps it: compact text, read back.
    const MapPtr back = Map::from_dict(Json::parse_object(Json::compact(map->to_dict())));
    QVERIFY(*back == *map);
    // And what the two maps are told apart by is really compared.
    back->versions.first()->diffs.first()->vivify = false;
    // The flag sits at the deepest level, map to version to diff, so a difference here shows that
    // equality compares the records behind the pointers all the way down.
    QVERIFY(!(*back == *map));
}

void BSModelsTest::real_map_document()
{
    // The macro declares dir, the fixture folder that the next line reads from.
    REQUIRE_FIXTURES(dir);
    const auto bytes = Json::read_file(dir + "/beatsaver/map_1694f.json");
    // The result may be empty when the file cannot be read, so it is checked before it is
    // dereferenced.
    QVERIFY(bytes);
    const QJsonObject raw = Json::parse_object(*bytes);
    const MapPtr map = Map::from_dict(raw);

    QVERIFY(*Map::from_dict(map->to_dict()) == *map);
    QCOMPARE(map->id, "1694f");
    QCOMPARE(map->name, "Ringed Genesis [90°/360°][R]");
    QVERIFY(map->description.startsWith("[Ranked]\nFinally its done."));
    QCOMPARE(map->uploader->id, qint64(72110));
    QCOMPARE(map->uploader->name, "that_narwhal");
    QCOMPARE(map->uploader->hash, "5d52cb573828d50006e3a2b5");
    QCOMPARE(map->uploader->type, "DISCORD");
    QCOMPARE(map->metadata->bpm, 160.0);
    QCOMPARE(map->metadata->duration, qint64(136));
    QCOMPARE(map->metadata->song_name, "Ringed Genesis");
    QCOMPARE(map->metadata->song_sub_name, "");
    QCOMPARE(map->metadata->song_author_name, "Edelritter");
    QCOMPARE(map->metadata->level_author_name, "That_Narwhal");
    QCOMPARE(map->metadata->duration_text(), "2:16");
    QCOMPARE(map->stats->upvotes, qint64(923));
    QCOMPARE(map->stats->downvotes, qint64(61));
    QCOMPARE(map->stats->score, 0.883);
    QVERIFY(map->ranked);
    QVERIFY(!map->qualified && !map->automapper && !map->bookmarked);
    QVERIFY(map->tags.isEmpty());
    QCOMPARE(map->created_at, "2021-04-12T01:36:21.489Z");
    QCOMPARE(map->last_published_at, "2021-04-12T01:36:21.489Z");

    QCOMPARE(map->versions.size(), 1);
    const VersionPtr version = map->latest_version();
    QCOMPARE(version->key, "1694f");
    QCOMPARE(version->state, "Published");
    QCOMPARE(version->sage_score, qint64(6));
    QCOMPARE(version->diffs.size(), 7);
    const DiffPtr easy = version->diffs.first();
    QCOMPARE(easy->difficulty, "Easy");
    QCOMPARE(easy->characteristic, "Standard");
    QCOMPARE(easy->njs, 12.0);
    QCOMPARE(easy->offset, -1.1);
    QCOMPARE(easy->notes, qint64(206));
    QCOMPARE(easy->bombs, qint64(65));
    QCOMPARE(easy->obstacles, qint64(192));
    QCOMPARE(easy->events, qint64(3294));
    QCOMPARE(easy->seconds, 118.312);
    QCOMPARE(easy->length, 315.5);
    QCOMPARE(easy->stars, 1.14);
    // The sixth diff is the first one outside Standard. Its stars read as 0.0, which counts as
    // unranked.
    QCOMPARE(version->diffs.at(5)->characteristic, "90Degree");
    QCOMPARE(version->diffs.at(5)->stars, 0.0);

    // Derived values, worked out by hand from the document.
    QCOMPARE(map->hash(), "39ea1c7f8ecf7f927e2acd072378bc08c94f230a");
    QCOMPARE(map->download_url(), "https://as.cdn.beatsaver.com/39ea1c7f8ecf7f927e2acd072378bc08c94f230a.zip");
    QCOMPARE(map->cover_url(), "https://as.cdn.beatsaver.com/39ea1c7f8ecf7f927e2acd072378bc08c94f230a.jpg");
    QCOMPARE(map->preview_url(), "https://as.cdn.beatsaver.com/39ea1c7f8ecf7f927e2acd072378bc08c94f230a.mp3");
    QCOMPARE(map->difficulty_names(),
             (QStringList{"Easy", "Normal", "Hard", "Expert", "ExpertPlus", "ExpertPlus (90Degree)",
                          "ExpertPlus (360Degree)"}));
    QCOMPARE(BSUtil::difficulty_summary(map->difficulty_names()),
             "🔍 сложности: Easy, Normal, Hard, Expert, Expert+, ExpertPlus (90Degree), ExpertPlus (360Degree)");
    QCOMPARE(map->note_diffs().size(), 7);
    // The sum is 4570 and covers the 90Degree and 360Degree diffs too, since only Lawless and
    // light show diffs are left out of the note diffs.
    QCOMPARE(map->note_count(), qint64(206 + 380 + 569 + 747 + 870 + 884 + 914));
    // Two diffs are not Standard, so counts alone would be ambiguous and each gets its label. The
    // short form Expert+ is used for the Standard diff only; with a characteristic the full name
    // stays.
    QCOMPARE(map->notes_text(),
             "Easy — 206, Normal — 380, Hard — 569, Expert — 747, Expert+ — 870, "
             "ExpertPlus (90Degree) — 884, ExpertPlus (360Degree) — 914");
    QCOMPARE(map->duration_seconds(), qint64(136));
    // The document gives nps for this diff, so the rate is simply 1.741 * 60 = 104.46, without
    // using notes or time.
    QCOMPARE(Map::diff_npm(easy.get()), 1.741 * 60);
    QCOMPARE(map->npm(), 7.254 * 60);  // the 360Degree diff is the fastest
    // 7.254 * 60 is 435.24, shown as a whole number.
    QCOMPARE(map->npm_text(), "NPM 435");
    QCOMPARE(map->ranked_stars(), 1.14);  // first Standard diff with stars
    // 923 upvotes and 61 downvotes.
    QCOMPARE(map->votes(), qint64(984));
    QCOMPARE(map->rating_score(), 0.883);
    // The share of upvotes, about 93.8, is computed from the counters. It is not the stored score
    // of 0.883, which rating_score() returns just above.
    QCOMPARE(map->stats->rating_percent(), 100.0 * 923 / 984);
    QCOMPARE(map->uploaded_date(), "2021-04-12");
    QVERIFY(map->has_difficulty("ExpertPlus (360Degree)"));
    // Expert+ is only a form for display. The lookup takes the names that difficulty_names()
    // returns.
    QVERIFY(!map->has_difficulty("Expert+"));
}

void BSModelsTest::real_map_slim_round_trip()
{
    REQUIRE_FIXTURES(dir);
    const auto bytes = Json::read_file(dir + "/beatsaver/map_1694f.json");
    QVERIFY(bytes);
    const QJsonObject raw = Json::parse_object(*bytes);
    const QJsonObject slim = Map::slim(raw);

    // QJsonObject keeps its keys sorted, so the expected list has to be in alphabetical order
    // whatever order slim() inserts them in. Description, uploader and tags are absent.
    QCOMPARE(slim.keys(), (QStringList{"automapper", "id", "metadata", "name", "qualified", "ranked",
                                       "stats", "uploaded", "versions"}));
    QCOMPARE(slim.value("metadata").toObject(),
             parse(R"({"bpm":160,"duration":136,"levelAuthorName":"That_Narwhal",
                       "songAuthorName":"Edelritter","songName":"Ringed Genesis"})"));
    QCOMPARE(slim.value("stats").toObject(),
             parse(R"({"downloads":0,"downvotes":61,"plays":0,"score":0.883,"upvotes":923})"));
    const QJsonObject version = slim.value("versions").toArray().first().toObject();
    QCOMPARE(version.keys(), (QStringList{"coverURL", "diffs", "downloadURL", "hash", "previewURL"}));
    // The same 90Degree diff as in the test above. The zero for stars is written out, while
    // members such as bombs and njs are dropped.
    QCOMPARE(version.value("diffs").toArray().at(5).toObject(),
             parse(R"({"characteristic":"90Degree","difficulty":"ExpertPlus","length":346.25,
                       "notes":884,"nps":6.808,"seconds":129.844,"stars":0})"));

    const MapPtr map = Map::from_dict(raw);
    const MapPtr back = Map::from_dict(slim);
    QCOMPARE(back->hash(), map->hash());
    QCOMPARE(back->preview_url(), map->preview_url());
    QCOMPARE(back->cover_url(), map->cover_url());
    QCOMPARE(back->notes_text(), map->notes_text());
    QCOMPARE(back->npm_text(), map->npm_text());
    QCOMPARE(back->ranked_stars(), map->ranked_stars());
    // slim() writes no uploader, but the map read back still has an uploader record with empty
    // members, so screens can go on reading through the pointer.
    QCOMPARE(back->uploader->name, QString());
    QVERIFY(back->description.isEmpty());
    exercise(raw);
}

void BSModelsTest::empty_object_gives_defaults()
{
    // The smallest document there is: each getter has to fall back to an empty text, zero or a
    // null version instead of reaching for something that is not there.
    const MapPtr map = Map::from_dict({});
    QVERIFY(map->id.isEmpty() && map->name.isEmpty());
    QVERIFY(map->uploader && map->metadata && map->stats);
    QCOMPARE(map->uploader->id, qint64(0));
    QCOMPARE(map->metadata->duration, qint64(0));
    QCOMPARE(map->stats->upvotes, qint64(0));
    QVERIFY(map->versions.isEmpty());
    QVERIFY(!map->latest_version());
    QVERIFY(map->hash().isEmpty() && map->cover_url().isEmpty());
    QVERIFY(map->preview_url().isEmpty() && map->download_url().isEmpty());
    QVERIFY(map->difficulty_names().isEmpty());
    QVERIFY(map->notes_text().isEmpty());
    QVERIFY(map->npm_text().isEmpty());
    QCOMPARE(map->duration_seconds(), qint64(0));
    QVERIFY(*Map::from_dict(map->to_dict()) == *map);

    // Most defaults are empty or zero, but a diff without a characteristic counts as Standard.
    QCOMPARE(Diff::from_dict({})->characteristic, "Standard");
    const SearchPagePtr page = SearchPage::from_dict({});
    QVERIFY(page->docs.isEmpty());
    QCOMPARE(page->total, qint64(0));
    QCOMPARE(page->pages, qint64(0));
}

void BSModelsTest::map_made_without_from_dict_copes()
{
    // A Map built directly has null sub-records, which from_dict() does not leave behind. The
    // getters have to check for them, as well as for a null entry in versions.
    Map map;
    map.versions.append(nullptr);  // not even a version
    QVERIFY(!map.uploader && !map.metadata && !map.stats);
    QCOMPARE(map.votes(), qint64(0));
    QCOMPARE(map.rating_score(), 0.0);
    QCOMPARE(map.duration_seconds(), qint64(0));
    QVERIFY(map.hash().isEmpty());
    QVERIFY(map.notes_text().isEmpty());
    QCOMPARE(map.npm(), 0.0);
    QCOMPARE(map.ranked_stars(), 0.0);
    QVERIFY(map.has_difficulty({}));
    QVERIFY(!map.has_difficulty("Expert"));

    // Here the versions list is empty, a different case from the null entry above, and the getters
    // still have to give zero or empty results.
    Map empty;
    QCOMPARE(empty.note_count(), qint64(0));
    QVERIFY(empty.uploaded_date().isEmpty());
    QCOMPARE(Map::diff_npm(nullptr), 0.0);
}

void BSModelsTest::hostile_member_shapes_data()
{
    // Each row gives one JSON value and what it has to become when it is read as a real number, an
    // integer, a flag or a text. The expectations are the same for each member of that kind in all
    // the records.
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<double>("real");
    QTest::addColumn<qint64>("integer");
    QTest::addColumn<bool>("boolean");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("objects");  // object elements when the value is a list

    const QJsonValue null(QJsonValue::Null);
    QTest::newRow("null") << null << 0.0 << qint64(0) << false << "" << 0;
    // Only a JSON boolean sets a flag. It does not count as the number 1, and the row "boolean
    // text" below shows that the text "true" leaves a flag off.
    QTest::newRow("true") << QJsonValue(true) << 0.0 << qint64(0) << true << "true" << 0;
    QTest::newRow("false") << QJsonValue(false) << 0.0 << qint64(0) << false << "false" << 0;
    QTest::newRow("zero") << QJsonValue(0) << 0.0 << qint64(0) << false << "0" << 0;
    // Reading as an integer drops the fraction toward zero, so -1.5 gives -1 and not -2.
    QTest::newRow("negative real") << QJsonValue(-1.5) << -1.5 << qint64(-1) << false << "-1.5" << 0;
    QTest::newRow("1e308") << QJsonValue(1e308) << 1e308 << MAX64 << false << "1e+308" << 0;
    QTest::newRow("-1e308") << QJsonValue(-1e308) << -1e308 << MIN64 << false << "-1e+308" << 0;
    // The readers treat infinity differently: a real falls back to 0.0, which keeps later
    // arithmetic finite, while an integer stops at the end of the range. JSON has no notation for
    // infinity, so its text is "null".
    QTest::newRow("infinity") << QJsonValue(std::numeric_limits<double>::infinity()) << 0.0 << MAX64
                              << false << "null" << 0;
    // Unlike infinity, NaN has no side of the range to stop at, so the integer is 0.
    QTest::newRow("NaN") << QJsonValue(std::numeric_limits<double>::quiet_NaN()) << 0.0 << qint64(0)
                         << false << "null" << 0;
    QTest::newRow("empty text") << QJsonValue("") << 0.0 << qint64(0) << false << "" << 0;
    QTest::newRow("words") << QJsonValue("abc") << 0.0 << qint64(0) << false << "abc" << 0;
    QTest::newRow("numeric text") << QJsonValue("16.5") << 16.5 << qint64(16) << false << "16.5" << 0;
    // 1e999 is too large for a double, so the text behaves like infinity: 0.0 as a real and the
    // largest value as an integer.
    QTest::newRow("overflowing text") << QJsonValue("1e999") << 0.0 << MAX64 << false << "1e999" << 0;
    // One below the smallest qint64. The integer stops at that smallest value, while the text
    // keeps its digits unchanged.
    QTest::newRow("text below the range") << QJsonValue("-9223372036854775809") << -9223372036854775809.0
                                          << MIN64 << false << "-9223372036854775809" << 0;
    QTest::newRow("boolean text") << QJsonValue("true") << 0.0 << qint64(0) << false << "true" << 0;
    QTest::newRow("empty list") << QJsonValue(QJsonArray{}) << 0.0 << qint64(0) << false << "[]" << 0;
    // A container read as a text gives its compact JSON. Of the five elements, two are objects,
    // and these are the ones that become records in a list of diffs, versions or docs.
    QTest::newRow("mixed list")
        << QJsonValue(QJsonArray{1, "x", null, QJsonObject{}, QJsonObject{{"a", 1}}}) << 0.0 << qint64(0)
        << false << R"([1,"x",null,{},{"a":1}])" << 2;
    QTest::newRow("empty object") << QJsonValue(QJsonObject{}) << 0.0 << qint64(0) << false << "{}" << 0;
    QTest::newRow("nested garbage")
        << QJsonValue(QJsonObject{{"a", QJsonObject{{"b", QJsonArray{null, QJsonObject{{"c", "d"}}}}}}})
        << 0.0 << qint64(0) << false << R"({"a":{"b":[null,{"c":"d"}]}})" << 0;
}

// Every member of every record at once takes the same shape.
void BSModelsTest::hostile_member_shapes()
{
    QFETCH(QJsonValue, value);
    QFETCH(double, real);
    QFETCH(qint64, integer);
    QFETCH(bool, boolean);
    QFETCH(QString, text);
    QFETCH(int, objects);

    // Builds a record document in which each given key holds the value of the current row.
    auto all = [&](const QStringList& keys) {
        QJsonObject obj;
        for (const QString& key : keys)
            obj.insert(key, value);
        return obj;
    };
    // Used for tags, which keep one entry for each element whatever its type. Lists of records
    // keep only objects, so the mixed list gives 5 tags but 2 versions.
    const qsizetype list_size = value.isArray() ? value.toArray().size() : 0;

    const DiffPtr diff = Diff::from_dict(all({"characteristic", "difficulty", "njs", "offset", "notes", "bombs",
                                              "obstacles", "nps", "length", "events", "chroma", "me", "ne",
                                              "cinema", "seconds", "stars", "maxScore", "environment"}));
    // Null counts as missing and gives the default, but an empty text is kept as it is. The
    // getters then treat the empty characteristic as Standard, as the rows for notes_text() show.
    QCOMPARE(diff->characteristic, value.isNull() ? QStringLiteral("Standard") : text);
    QCOMPARE(diff->difficulty, text);
    QCOMPARE(diff->environment, text);
    for (double got : {diff->njs, diff->offset, diff->nps, diff->length, diff->seconds, diff->stars})
        QCOMPARE(got, real);
    for (qint64 got : {diff->notes, diff->bombs, diff->obstacles, diff->events, diff->max_score})
        QCOMPARE(got, integer);
    for (bool got : {diff->chroma, diff->me, diff->ne, diff->cinema})
        QCOMPARE(got, boolean);
    QVERIFY(std::isfinite(Map::diff_npm(diff.get())));

    const VersionPtr version = Version::from_dict(all({"hash", "key", "state", "createdAt", "sageScore",
                                                       "downloadURL", "coverURL", "previewURL", "diffs"}));
    for (const QString& got : {version->hash, version->key, version->state, version->created_at,
                               version->download_url, version->cover_url, version->preview_url})
        QCOMPARE(got, text);
    QCOMPARE(version->sage_score, integer);
    QCOMPARE(version->diffs.size(), objects);
    // The objects in the mixed list hold no known member, so the diffs made from them have nothing
    // but defaults.
    for (const DiffPtr& d : version->diffs) {
        QCOMPARE(d->characteristic, "Standard");
        QCOMPARE(d->notes, qint64(0));
    }

    const StatsPtr stats =
        Stats::from_dict(all({"plays", "downloads", "upvotes", "downvotes", "score", "reviews", "sentiment"}));
    for (qint64 got : {stats->plays, stats->downloads, stats->upvotes, stats->downvotes, stats->reviews})
        QCOMPARE(got, integer);
    QCOMPARE(stats->score, real);
    QCOMPARE(stats->sentiment, text);
    QVERIFY(std::isfinite(stats->rating_percent()));

    const MetadataPtr metadata = Metadata::from_dict(
        all({"bpm", "duration", "songName", "songSubName", "songAuthorName", "levelAuthorName"}));
    QCOMPARE(metadata->bpm, real);
    QCOMPARE(metadata->duration, integer);
    for (const QString& got : {metadata->song_name, metadata->song_sub_name, metadata->song_author_name,
                               metadata->level_author_name})
        QCOMPARE(got, text);
    // Zero and negative durations give a dash, so the text is not empty for any of these values.
    QVERIFY(!metadata->duration_text().isEmpty());

    // Shared by the uploader of a map and by a user, whose documents carry the same account
    // members.
    const QStringList account_keys{"id", "name", "hash", "avatar", "type", "admin", "curator",
                                   "seniorCurator", "verifiedMapper", "playlistUrl"};
    const UploaderPtr uploader = Uploader::from_dict(all(account_keys));
    QCOMPARE(uploader->id, integer);
    for (const QString& got : {uploader->name, uploader->hash, uploader->avatar, uploader->type,
                               uploader->playlist_url})
        QCOMPARE(got, text);
    for (bool got : {uploader->admin, uploader->curator, uploader->senior_curator, uploader->verified_mapper})
        QCOMPARE(got, boolean);

    const UserPtr user = User::from_dict(all(account_keys + QStringList{"description", "stats", "followData"}));
    QCOMPARE(user->id, integer);
    QCOMPARE(user->description, text);
    QCOMPARE(user->stats, value.toObject());  // an object is kept, anything else is empty
    QCOMPARE(user->follow_data, value.toObject());
    // The totals are looked up inside stats and followData. None of the objects in the table has
    // those members, so the result is zero whether the object was kept or replaced by an empty
    // one.
    QCOMPARE(user->total_maps(), qint64(0));
    QCOMPARE(user->followers(), qint64(0));
    QCOMPARE(user->avg_score(), 0.0);
    // The four flags that can make a user verified all hold the same value here, so the result
    // follows it directly.
    QCOMPARE(user->is_verified(), boolean);

    const QJsonObject raw = all({"id", "name", "description", "uploader", "metadata", "stats", "versions",
                                 "tags", "uploaded", "createdAt", "updatedAt", "lastPublishedAt",
                                 "automapper", "ranked", "qualified", "bookmarked", "blRanked",
                                 "blQualified", "declaredAi"});
    const MapPtr map = Map::from_dict(raw);
    for (const QString& got : {map->id, map->name, map->description, map->uploaded, map->created_at,
                               map->updated_at, map->last_published_at, map->declared_ai})
        QCOMPARE(got, text);
    for (bool got : {map->automapper, map->ranked, map->qualified, map->bookmarked, map->bl_ranked,
                     map->bl_qualified})
        QCOMPARE(got, boolean);
    // The sub-records are made from whatever stands in their place. The objects in the table carry
    // no name, duration or upvotes, so these stay at their defaults in each row.
    QVERIFY(map->uploader->name.isEmpty());
    QCOMPARE(map->metadata->duration, qint64(0));
    QCOMPARE(map->stats->upvotes, qint64(0));
    QCOMPARE(map->versions.size(), objects);
    QCOMPARE(map->tags.size(), list_size);
    exercise(raw);

    const SearchPagePtr page = SearchPage::from_dict(all({"docs", "info"}));
    QCOMPARE(page->docs.size(), objects);
    QCOMPARE(page->total, qint64(0));
    // The page above got the bare value as its "info". Here the value sits inside a proper "info"
    // object, so the two counters are really reached by the conversion.
    const SearchPagePtr counted =
        SearchPage::from_dict({{"info", QJsonObject{{"total", value}, {"pages", value}}}});
    QCOMPARE(counted->total, integer);
    QCOMPARE(counted->pages, integer);
}

void BSModelsTest::counters_at_the_ends_of_the_range()
{
    // Puts numbers outside the range, a text outside the range and the limits themselves into one
    // document. The duration is zero so that the huge length of a diff decides the playing time.
    const QJsonObject raw = MapDoc()
                                .set_stats("plays", 1e308)
                                .set_stats("downloads", -1e308)
                                .set_stats("upvotes", MAX64)
                                .set_stats("downvotes", "99999999999999999999")
                                .duration(0)
                                .diffs({DiffDoc("Hard").notes(MAX64).length(1e308),
                                        DiffDoc("Expert").notes(MAX64),
                                        DiffDoc("ExpertPlus").notes(MIN64)})
                                .json();
    const MapPtr map = Map::from_dict(raw);
    QCOMPARE(map->stats->plays, MAX64);
    QCOMPARE(map->stats->downloads, MIN64);
    QCOMPARE(map->votes(), MAX64);  // saturates instead of wrapping to a negative sum
    // The sum is held within the range after each addition, so the order counts: with MIN64 first
    // it would be -1, and then MAX64 - 1.
    QCOMPARE(map->note_count(), qint64(-1));  // MAX64 + MAX64 held at MAX64, then MIN64 added
    QCOMPARE(map->duration_seconds(), MAX64);
    // Half of the votes are upvotes. A total held at MAX64, as votes() returns it, would give 100
    // instead, so the percentage needs its own sum in floating point.
    QCOMPARE(map->stats->rating_percent(), 50.0);
    // The largest qint64 is 2562047788015215 hours and 1807 seconds, and 1807 seconds are 30
    // minutes and 7 seconds.
    QCOMPARE(BSUtil::format_duration(map->duration_seconds()), "2562047788015215:30:07");
    QCOMPARE(BSUtil::compact_number(map->stats->downloads), "-9223372036854.78 млн");
    exercise(raw);

    // The arguments of stats() are plays, downloads, upvotes, downvotes and score, so both vote
    // counters start at the bottom of the range and their sum has to stay there.
    const MapPtr down = Map::from_dict(
        MapDoc().stats(0, 0, MIN64, MIN64, 0).diffs({DiffDoc().notes(MIN64), DiffDoc().notes(MIN64)}).json());
    QCOMPARE(down->votes(), MIN64);
    QCOMPARE(down->note_count(), MIN64);
    QCOMPARE(down->stats->rating_percent(), 0.0);
}

void BSModelsTest::random_mutations_never_break_a_map()
{
    // Starts from a document that touches the different paths: diffs with and without stars,
    // another characteristic, the two kinds that are left out of note counts, and a second version
    // that the getters ignore.
    const QJsonObject base = MapDoc("1b2c3")
                                 .song("Кольцо генезиса", "Edelritter")
                                 .tags({"tech", "challenge"})
                                 .diffs({DiffDoc("Easy").stars(1.2), DiffDoc("Expert").stars(5.3),
                                         DiffDoc("ExpertPlus"), DiffDoc("ExpertPlus", "90Degree"),
                                         DiffDoc("Expert", "Lawless"), DiffDoc("Easy", "LightShow")})
                                 .extra_version(MapDoc("old").json().value("versions").toArray().first().toObject())
                                 .json();
    // The seed is fixed and the numbers are cut with % instead of a library distribution, so the
    // same rounds come up in each run.
    std::mt19937 rng(20240517);
    for (int round = 0; round < 3000; ++round) {
        QJsonObject doc = base;
        // Between one and three mutations are stacked, so a later one can work on what an earlier
        // one planted.
        const int mutations = 1 + int(rng() % 3);
        for (int i = 0; i < mutations; ++i)
            doc = mutate(doc, rng, 0).toObject();
        exercise(doc);
        // A failure inside exercise() only ends that call. Without this check the loop would run
        // on and bury the first report under later ones.
        if (QTest::currentTestFailed()) {
            // The round number matters besides the text: infinity and NaN have no form in JSON, so
            // the printed document cannot carry them.
            qWarning("round %d: %s", round, Json::compact(doc).constData());
            return;
        }
    }
}

void BSModelsTest::version_difficulty_names()
{
    // Six diffs give four names: the second Standard Expert is a repeat, the diff with an empty
    // difficulty is skipped even though it has a characteristic, and Hard without a characteristic
    // counts as Standard and gets no brackets.
    const VersionPtr version = Version::from_dict(
        {{"diffs", diff_list({DiffDoc("Expert"), DiffDoc("ExpertPlus"), DiffDoc("Expert", "X"),
                              DiffDoc("Expert"), DiffDoc("").set("characteristic", "X"),
                              DiffDoc("Hard").remove("characteristic")})}});
    QCOMPARE(version->difficulty_names(), (QStringList{"Expert", "ExpertPlus", "Expert (X)", "Hard"}));
}

void BSModelsTest::notes_text_data()
{
    // When the shown diffs are all Standard and their labels differ, the text is just the counts
    // with slashes. Otherwise each count gets its label and the separator is a comma.
    QTest::addColumn<QJsonArray>("diffs");
    QTest::addColumn<QString>("expected");

    QTest::newRow("standard only")
        << diff_list({DiffDoc("Hard").notes(412), DiffDoc("Expert").notes(688), DiffDoc("ExpertPlus").notes(1024)})
        << "412/688/1024";
    QTest::newRow("another characteristic")
        << diff_list({DiffDoc("ExpertPlus").notes(1024), DiffDoc("ExpertPlus", "X").notes(900)})
        << "Expert+ — 1024, ExpertPlus (X) — 900";
    QTest::newRow("single other characteristic")
        << diff_list({DiffDoc("ExpertPlus", "90Degree").notes(884)}) << "ExpertPlus (90Degree) — 884";
    // Two diffs with the same label cannot be told apart by position, so labels are written even
    // though both are Standard.
    QTest::newRow("repeated label")
        << diff_list({DiffDoc("Expert").notes(500), DiffDoc("Expert").notes(600)}) << "Expert — 500, Expert — 600";
    // The diffs left out do not influence the form either: the Lawless one does not force labels
    // onto the remaining Standard diff.
    QTest::newRow("lawless and light show left out")
        << diff_list({DiffDoc("Hard").notes(500), DiffDoc("Expert", "Lawless").notes(700),
                      DiffDoc("Easy", "LightShow").notes(0)})
        << "500";
    QTest::newRow("the server's own spelling of light show")
        << diff_list({DiffDoc("Hard").notes(500), DiffDoc("Easy", "Lightshow").notes(0)}) << "500";
    QTest::newRow("only lawless and light show")
        << diff_list({DiffDoc("Expert", "Lawless"), DiffDoc("Easy", "LightShow")}) << "";
    QTest::newRow("no diffs") << QJsonArray{} << "";
    // Each count is shortened separately: 500 stays as it is and 12345 becomes 12.3 thousand.
    QTest::newRow("compact counts")
        << diff_list({DiffDoc("Hard").notes(500), DiffDoc("ExpertPlus").notes(12345)}) << "500/12.3 тыс.";
    QTest::newRow("empty characteristic is standard")
        << diff_list({DiffDoc("Hard").notes(500), DiffDoc("ExpertPlus", "").notes(900)}) << "500/900";
    QTest::newRow("missing characteristic is standard")
        << diff_list({DiffDoc("Hard").notes(500), DiffDoc("Expert").remove("characteristic").notes(700)})
        << "500/700";
    // The filtered list behaves as if the number and the text were not there, so the two remaining
    // diffs give the plain form.
    QTest::newRow("non-object diffs skipped")
        << QJsonArray{5, DiffDoc("Hard").notes(500).json(), "x", DiffDoc("Expert").notes(700).json()} << "500/700";
}

void BSModelsTest::notes_text()
{
    QFETCH(QJsonArray, diffs);
    QFETCH(QString, expected);
    QCOMPARE(map_with_diffs(diffs)->notes_text(), expected);
}

void BSModelsTest::duration_seconds_data()
{
    // A positive duration in the metadata decides. Failing that, the longest length in the first
    // version is used, rounded to whole seconds, and zero when there is none.
    QTest::addColumn<QJsonObject>("raw");
    QTest::addColumn<qint64>("expected");

    QTest::newRow("metadata wins") << MapDoc().duration(136).diffs({DiffDoc().length(300)}).json() << qint64(136);
    // The longest is 339.5, and the half goes up to 340.
    QTest::newRow("longest length, half away from zero")
        << MapDoc().duration(0).diffs({DiffDoc().length(120.4), DiffDoc().length(339.5)}).json() << qint64(340);
    QTest::newRow("negative duration") << MapDoc().duration(-5).diffs({DiffDoc().length(59.4)}).json()
                                       << qint64(59);
    // Lawless and light show diffs are left out of notes and NPM but not here, as they play
    // against the same song. The longest is 200.5, which gives 201.
    QTest::newRow("light show counts")
        << MapDoc().set_metadata("duration", QJsonValue(QJsonValue::Null))
               .diffs({DiffDoc("Hard").length(100), DiffDoc("Easy", "LightShow").length(200.5)})
               .json()
        << qint64(201);
    QTest::newRow("only lawless and light show")
        << MapDoc().duration(0).diffs({DiffDoc("Expert", "Lawless").length(90), DiffDoc("Easy", "LightShow").length(95)}).json()
        << qint64(95);
    QTest::newRow("no metadata") << MapDoc().remove("metadata").diffs({DiffDoc().length(61.5)}).json() << qint64(62);
    QTest::newRow("no version") << MapDoc().duration(0).no_versions().json() << qint64(0);
    QTest::newRow("text length") << MapDoc().duration(0).diffs({DiffDoc().set("length", "77.7")}).json()
                                 << qint64(78);
    QTest::newRow("garbage length") << MapDoc().duration(0).diffs({DiffDoc().set("length", "abc")}).json()
                                    << qint64(0);
    // Rounding half away from zero would turn -10.5 into -11, but a length below zero is not
    // taken, so the result stays at 0.
    QTest::newRow("negative lengths") << MapDoc().duration(0).diffs({DiffDoc().length(-10.5)}).json() << qint64(0);
    QTest::newRow("text duration") << MapDoc().set_metadata("duration", "150").json() << qint64(150);
    QTest::newRow("later versions ignored")
        << MapDoc().duration(0).diffs({DiffDoc().length(30)})
               .extra_version(QJsonObject{{"diffs", diff_list({DiffDoc().length(999)})}})
               .json()
        << qint64(30);
}

void BSModelsTest::duration_seconds()
{
    QFETCH(QJsonObject, raw);
    QFETCH(qint64, expected);
    QCOMPARE(Map::from_dict(raw)->duration_seconds(), expected);
}

void BSModelsTest::diff_npm_data()
{
    // The sources are tried in order: nps if it is positive, then notes over seconds, then notes
    // over length. A result that is not finite or not positive becomes 0.
    QTest::addColumn<double>("nps");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<double>("length");
    QTest::addColumn<qint64>("notes");
    QTest::addColumn<double>("expected");

    // 600 notes in 120 seconds are 5 per second, or 300 per minute.
    QTest::newRow("from length") << 0.0 << 0.0 << 120.0 << qint64(600) << 300.0;
    QTest::newRow("nps wins") << 4.5 << 100.0 << 0.0 << qint64(999) << 270.0;
    // 600 notes over 60 seconds give 600. Using the length of 120 would give 300, so the row tells
    // the two apart.
    QTest::newRow("seconds before length") << 0.0 << 60.0 << 120.0 << qint64(600) << 600.0;
    QTest::newRow("negative seconds use length") << 0.0 << -5.0 << 30.0 << qint64(60) << 120.0;
    QTest::newRow("negative nps ignored") << -2.0 << 60.0 << 0.0 << qint64(120) << 120.0;
    QTest::newRow("no time") << 0.0 << 0.0 << 0.0 << qint64(600) << 0.0;
    QTest::newRow("no notes") << 0.0 << 60.0 << 0.0 << qint64(0) << 0.0;
    QTest::newRow("negative notes") << 0.0 << 60.0 << 0.0 << qint64(-60) << 0.0;
    // 1e308 fits a double but sixty times that does not, so the infinite product is turned into 0.
    QTest::newRow("overflowing nps") << 1e308 << 0.0 << 0.0 << qint64(0) << 0.0;
    // About 9.2e18 notes divided by 1e-308 seconds is beyond the largest double, near 1.8e308.
    QTest::newRow("overflowing ratio") << 0.0 << 1e-308 << 0.0 << MAX64 << 0.0;
}

void BSModelsTest::diff_npm()
{
    QFETCH(double, nps);
    QFETCH(double, seconds);
    QFETCH(double, length);
    QFETCH(qint64, notes);
    QFETCH(double, expected);
    // The members are set directly, so the numbers reach diff_npm() without the conversions that
    // from_dict() applies.
    Diff diff;
    diff.nps = nps;
    diff.seconds = seconds;
    diff.length = length;
    diff.notes = notes;
    QCOMPARE(Map::diff_npm(&diff), expected);
}

void BSModelsTest::npm_text_takes_the_fastest_playable_diff()
{
    const MapPtr map = map_with_diffs(diff_list({DiffDoc("Hard").nps(2.0), DiffDoc("Expert").nps(4.0833),
                                                 DiffDoc("Expert", "Lawless").nps(20)}));
    QCOMPARE(map->npm(), 4.0833 * 60);
    // 4.0833 * 60 is 244.998, which is rounded to 245 and not cut to 244. The Lawless diff would
    // give 1200 if it took part.
    QCOMPARE(map->npm_text(), "NPM 245");
    // All three have to be cleared. With only nps at zero, the builder's 400 notes over 120
    // seconds would still give 200 per minute.
    QVERIFY(map_with_diffs(diff_list({DiffDoc().nps(0).seconds(0).length(0)}))->npm_text().isEmpty());
    QVERIFY(map_with_diffs(diff_list({DiffDoc("Expert", "LightShow").nps(5)}))->npm_text().isEmpty());
}

void BSModelsTest::ranked_stars_data()
{
    QTest::addColumn<QJsonArray>("diffs");
    QTest::addColumn<double>("expected");

    // The first match in document order wins, not the highest: 5.29 is returned although a later
    // Standard diff has 8. The Lawless diff comes first but has the wrong characteristic, and Hard
    // has no stars.
    QTest::newRow("first standard with stars")
        << diff_list({DiffDoc("Expert", "Lawless").stars(9), DiffDoc("Hard"), DiffDoc("Expert").stars(5.29),
                      DiffDoc("ExpertPlus").stars(8)})
        << 5.29;
    QTest::newRow("other characteristics ignored")
        << diff_list({DiffDoc("ExpertPlus", "90Degree").stars(7), DiffDoc("Expert", "OneSaber").stars(4)}) << 0.0;
    QTest::newRow("missing characteristic is standard") << diff_list({DiffDoc().remove("characteristic").stars(3.3)})
                                                        << 3.3;
    // Zero and negative stars mean unranked, so the search goes on to the third diff.
    QTest::newRow("non-positive skipped")
        << diff_list({DiffDoc().set("stars", -1), DiffDoc().set("stars", 0), DiffDoc().stars(3)}) << 3.0;
    QTest::newRow("text stars") << diff_list({DiffDoc().set("stars", "6.5")}) << 6.5;
    QTest::newRow("no diffs") << QJsonArray{} << 0.0;
}

void BSModelsTest::ranked_stars()
{
    QFETCH(QJsonArray, diffs);
    QFETCH(double, expected);
    QCOMPARE(map_with_diffs(diffs)->ranked_stars(), expected);
}

void BSModelsTest::uploaded_date_data()
{
    QTest::addColumn<QJsonValue>("uploaded");
    QTest::addColumn<QString>("expected");

    QTest::newRow("date and time") << QJsonValue("2024-05-17T10:11:12Z") << "2024-05-17";
    QTest::newRow("exactly a date") << QJsonValue("2024-05-17") << "2024-05-17";
    QTest::newRow("short") << QJsonValue("2024-05") << "2024-05";
    QTest::newRow("empty") << QJsonValue("") << "";
    QTest::newRow("missing") << QJsonValue() << "";
    // Eleven emoji are cut to ten. Counting UTF-16 units instead would keep only five of them.
    QTest::newRow("characters, not units") << QJsonValue("🎵🎵🎵🎵🎵🎵🎵🎵🎵🎵🎵") << "🎵🎵🎵🎵🎵🎵🎵🎵🎵🎵";
    // A number is read as its decimal text, 20240517123, and the first ten digits of that are
    // kept.
    QTest::newRow("number") << QJsonValue(20240517123.0) << "2024051712";
}

void BSModelsTest::uploaded_date()
{
    QFETCH(QJsonValue, uploaded);
    QFETCH(QString, expected);
    QJsonObject raw;
    if (!uploaded.isUndefined())
        raw.insert("uploaded", uploaded);
    QCOMPARE(Map::from_dict(raw)->uploaded_date(), expected);
}

void BSModelsTest::has_difficulty_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("expected");

    QTest::newRow("empty label") << "" << true;
    QTest::newRow("standard") << "Expert" << true;
    QTest::newRow("with characteristic") << "ExpertPlus (90Degree)" << true;
    // The map below has Hard only for OneSaber, so its name is "Hard (OneSaber)" and the bare name
    // does not match.
    QTest::newRow("bare name of another characteristic") << "Hard" << false;
    QTest::newRow("short form") << "Expert+" << false;
    QTest::newRow("case") << "expert" << false;
}

void BSModelsTest::has_difficulty()
{
    QFETCH(QString, label);
    QFETCH(bool, expected);
    const MapPtr map = map_with_diffs(diff_list(
        {DiffDoc("Expert"), DiffDoc("ExpertPlus", "90Degree"), DiffDoc("Hard", "OneSaber")}));
    QCOMPARE(map->has_difficulty(label), expected);
}

void BSModelsTest::rating_percent_data()
{
    QTest::addColumn<qint64>("upvotes");
    QTest::addColumn<qint64>("downvotes");
    QTest::addColumn<double>("expected");

    QTest::newRow("no votes") << qint64(0) << qint64(0) << 0.0;
    QTest::newRow("three of four") << qint64(3) << qint64(1) << 75.0;
    QTest::newRow("only down") << qint64(0) << qint64(7) << 0.0;
    // The sum is -3. Anything but a positive total gives 0, which also rules out the division by
    // zero in the first row.
    QTest::newRow("negative total") << qint64(-5) << qint64(2) << 0.0;
    // Adding the two counters as integers would overflow, so the row holds only when the sum is
    // made in floating point.
    QTest::newRow("largest counters") << MAX64 << MAX64 << 50.0;
}

void BSModelsTest::rating_percent()
{
    QFETCH(qint64, upvotes);
    QFETCH(qint64, downvotes);
    QFETCH(double, expected);
    Stats stats;
    stats.upvotes = upvotes;
    stats.downvotes = downvotes;
    QCOMPARE(stats.rating_percent(), expected);
}

void BSModelsTest::duration_text_data()
{
    QTest::addColumn<qint64>("duration");
    QTest::addColumn<QString>("expected");

    QTest::newRow("zero") << qint64(0) << "—";
    QTest::newRow("negative") << qint64(-3) << "—";
    QTest::newRow("seconds") << qint64(59) << "0:59";
    QTest::newRow("minutes") << qint64(185) << "3:05";
    // 3725 seconds are 62 minutes and 5 seconds. Minutes run past 59 here, unlike in
    // BSUtil::format_duration(), which has an hour part.
    QTest::newRow("no hour part") << qint64(3725) << "62:05";
}

void BSModelsTest::duration_text()
{
    QFETCH(qint64, duration);
    QFETCH(QString, expected);
    Metadata metadata;
    metadata.duration = duration;
    QCOMPARE(metadata.duration_text(), expected);
}

void BSModelsTest::slim_writes_only_list_row_facts()
{
    // Three things in this document must not reach the result: the text among the diffs, the
    // second version and the members of a diff that the list does not need. The last diff lacks
    // both names, so their defaults have to be written.
    const QJsonObject raw =
        MapDoc("2f1c")
            .song("Song", "Artist")
            .stats(10, 20, 30, 4, 0.85)
            .ranked()
            .hash("0123456789abcdef0123456789abcdef01234567")
            .set_version("diffs", QJsonArray{DiffDoc("Hard").notes(412).nps(3.5).seconds(117.7).length(235.4)
                                                 .stars(4.2).json(),
                                             "garbage",
                                             DiffDoc("").remove("characteristic").remove("difficulty").json()})
            .extra_version(QJsonObject{{"hash", "older"}})
            .json();
    // The second diff shows the builder's defaults: 400 notes in 120 seconds are
    // 3.3333333333333335 per second.
    const QJsonObject expected = parse(R"({
        "automapper": false, "id": "2f1c", "name": "Song - Artist", "qualified": false, "ranked": true,
        "uploaded": "2024-05-17T10:11:12.345Z",
        "metadata": {"bpm": 120, "duration": 120, "levelAuthorName": "kival_mapper",
                     "songAuthorName": "Artist", "songName": "Song"},
        "stats": {"downloads": 20, "downvotes": 4, "plays": 10, "score": 0.85, "upvotes": 30},
        "versions": [{
            "coverURL": "https://r2cdn.beatsaver.com/0123456789abcdef0123456789abcdef01234567.jpg",
            "downloadURL": "https://r2cdn.beatsaver.com/0123456789abcdef0123456789abcdef01234567.zip",
            "hash": "0123456789abcdef0123456789abcdef01234567",
            "previewURL": "https://r2cdn.beatsaver.com/0123456789abcdef0123456789abcdef01234567.mp3",
            "diffs": [
                {"characteristic": "Standard", "difficulty": "Hard", "length": 235.4, "notes": 412,
                 "nps": 3.5, "seconds": 117.7, "stars": 4.2},
                {"characteristic": "Standard", "difficulty": "", "length": 240, "notes": 400,
                 "nps": 3.3333333333333335, "seconds": 120, "stars": 0}
            ]
        }]
    })");
    // Makes sure the literal was read, so that a slip in it shows up here and not as a puzzling
    // difference from slim().
    QVERIFY(!expected.isEmpty());
    // The objects are compared whole, so an extra member fails the test just as a missing one
    // does.
    QCOMPARE(Map::slim(raw), expected);

    const MapPtr back = Map::from_dict(Map::slim(raw));
    QCOMPARE(back->versions.size(), 1);
    QVERIFY(back->tags.isEmpty());
    QVERIFY(back->uploader->name.isEmpty());
    QCOMPARE(back->latest_version()->diffs.at(0)->stars, 4.2);
    QCOMPARE(back->ranked_stars(), 4.2);
    // The diff without a difficulty still counts its notes, though difficulty_names() would leave
    // it out.
    QCOMPARE(back->notes_text(), "412/400");
}

void BSModelsTest::slim_without_versions()
{
    // In the last list the first element is a number. slim() looks no further and treats the
    // document as having no version, although an object follows.
    for (const QJsonValue& versions :
         {QJsonValue(), QJsonValue(QJsonArray{}), QJsonValue("x"), QJsonValue(QJsonArray{5, QJsonObject{}})}) {
        QJsonObject raw{{"id", "ab1"}};
        if (!versions.isUndefined())
            raw.insert("versions", versions);
        const QJsonObject slim = Map::slim(raw);
        // A version with an empty list of diffs is written in each case, so a reader of slim
        // documents can count on finding one version.
        QCOMPARE(slim.value("versions").toArray(), (QJsonArray{QJsonObject{{"diffs", QJsonArray{}}}}));
        QVERIFY(!slim.contains("metadata") && !slim.contains("stats"));
        const MapPtr back = Map::from_dict(slim);
        QCOMPARE(back->versions.size(), 1);
        QVERIFY(back->hash().isEmpty() && back->download_url().isEmpty() && back->cover_url().isEmpty());
        QCOMPARE(back->id, "ab1");
    }
    // Not objects: left out rather than written as empty ones.
    const QJsonObject slim = Map::slim({{"metadata", "x"}, {"stats", QJsonArray{}}});
    QVERIFY(!slim.contains("metadata") && !slim.contains("stats"));
}

void BSModelsTest::user_values()
{
    // The arguments of totals() are maps, upvotes, downvotes and the average score.
    const UserPtr user = User::from_dict(MapBuilder::UserDoc(58338, "Joetastic")
                                             .totals(94, 18034, 751, 87.52)
                                             .followers(1204)
                                             .description("Mapper since 2018")
                                             .json());
    QCOMPARE(user->id, qint64(58338));
    QCOMPARE(user->name, "Joetastic");
    QCOMPARE(user->description, "Mapper since 2018");
    QCOMPARE(user->total_maps(), qint64(94));
    QCOMPARE(user->total_upvotes(), qint64(18034));
    QCOMPARE(user->total_downvotes(), qint64(751));
    QCOMPARE(user->avg_score(), 87.52);
    QCOMPARE(user->followers(), qint64(1204));
    QCOMPARE(user->stats.value("rankedMaps").toInt(), 2);  // the screen reads more of it
    QVERIFY(!user->is_verified());

    // Numbers given as text are converted as in the other records, and a null follower count reads
    // as 0.
    const UserPtr texts = User::from_dict(MapBuilder::UserDoc()
                                              .set_stats("totalMaps", "12")
                                              .set_stats("avgScore", "91.5")
                                              .set_follow("followers", QJsonValue(QJsonValue::Null))
                                              .json());
    QCOMPARE(texts->total_maps(), qint64(12));
    QCOMPARE(texts->avg_score(), 91.5);
    QCOMPARE(texts->followers(), qint64(0));

    // Neither member is an object here, so both become empty objects and the getters find nothing
    // in them.
    const UserPtr bare = User::from_dict({{"stats", "many"}, {"followData", QJsonArray{1}}});
    QCOMPARE(bare->stats, QJsonObject());
    QCOMPARE(bare->total_upvotes(), qint64(0));
    QCOMPARE(bare->followers(), qint64(0));
}

void BSModelsTest::user_is_verified_data()
{
    // Each row sets one flag by itself, since any of the four is enough to make a user verified.
    QTest::addColumn<QString>("flag");
    QTest::newRow("verified mapper") << "verifiedMapper";
    QTest::newRow("curator") << "curator";
    QTest::newRow("senior curator") << "seniorCurator";
    QTest::newRow("admin") << "admin";
}

void BSModelsTest::user_is_verified()
{
    QFETCH(QString, flag);
    QVERIFY(User::from_dict(MapBuilder::UserDoc().set(flag, true).json())->is_verified());
    // The text "true" is not a boolean and does not grant the status.
    QVERIFY(!User::from_dict(MapBuilder::UserDoc().set(flag, "true").json())->is_verified());
}

void BSModelsTest::search_page()
{
    // The total of 45 and the 3 pages describe the whole search and are read from "info". They do
    // not follow from the 3 maps on this page.
    const SearchPagePtr page = SearchPage::from_dict(MapBuilder::search_page(MapBuilder::maps(3), 45, 3));
    QCOMPARE(page->docs.size(), 3);
    QCOMPARE(page->docs.at(1)->id, MapBuilder::map_id(1));
    QCOMPARE(page->docs.at(2)->metadata->song_name, "Song 2");
    QCOMPARE(page->total, qint64(45));
    QCOMPARE(page->pages, qint64(3));

    QJsonObject mixed = MapBuilder::search_page(MapBuilder::maps(2));
    mixed.insert("docs", QJsonArray{5, MapBuilder::MapDoc("a1").json(), "x", QJsonValue(QJsonValue::Null),
                                    MapBuilder::MapDoc("a2").json()});
    // The number, the text and the null are dropped and the order of the rest is kept, so the
    // second map is "a2". The totals still come from "info", which was left unchanged.
    const SearchPagePtr skipped = SearchPage::from_dict(mixed);
    QCOMPARE(skipped->docs.size(), 2);
    QCOMPARE(skipped->docs.at(1)->id, "a2");
    QCOMPARE(skipped->total, qint64(2));
    QCOMPARE(skipped->pages, qint64(1));

    mixed.remove("info");
    QCOMPARE(SearchPage::from_dict(mixed)->total, qint64(0));
    // Without "info", or with something other than an object there, the counters read as 0 while
    // the maps are still available.
    mixed.insert("info", "lots");
    QCOMPARE(SearchPage::from_dict(mixed)->pages, qint64(0));
    mixed.insert("total", 99);  // only the one inside "info" counts
    QCOMPARE(SearchPage::from_dict(mixed)->total, qint64(0));
}

// Creates a main() with a QCoreApplication, so the tests need no display. The include after it
// brings in the moc output for the class above, which is needed because a class with Q_OBJECT is
// defined in a source file and not in a header.
QTEST_GUILESS_MAIN(BSModelsTest)
#include "bs_models_test.moc"
