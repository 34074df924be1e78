/*
 * Builds BeatSaver-style JSON for maps, users and search pages from complete default documents, so
 * a test states just the values it cares about. The builders keep the parts of a document apart,
 * return themselves for chaining and join the parts in json(). For a map the order of that join
 * decides who wins: derived hash and links first, then version values, then top-level overrides,
 * and removals last. Difficulties are turned into JSON when they are handed to a map, so changing
 * a DiffDoc afterwards does not reach it.
 */
#include "support/map_builder.h"

#include <QCryptographicHash>

namespace MapBuilder {

namespace {

// These strings are set up during static initialisation, so the builders should not run from
// static initialisers of other source files, whose order is not fixed.
const QString CDN = QStringLiteral("https://r2cdn.beatsaver.com/");
const QString DATE = QStringLiteral("2024-05-17T10:11:12.345Z");

// Gives each difficulty its own count so that the defaults can be told apart. The match is
// case-sensitive, and an unknown name gets 400.
qint64 default_notes(const QString& difficulty)
{
    if (difficulty == u"Easy")
        return 200;
    if (difficulty == u"Normal")
        return 350;
    if (difficulty == u"Hard")
        return 500;
    if (difficulty == u"Expert")
        return 700;
    if (difficulty == u"ExpertPlus")
        return 900;
    return 400;
}

// Replaces whole members and does not merge nested objects: overriding "stats" with an object that
// has one key drops the other stats. The base is taken by value, so the caller's object stays as
// it was.
QJsonObject with_overrides(QJsonObject base, const QJsonObject& overrides)
{
    for (auto it = overrides.begin(); it != overrides.end(); ++it)
        base.insert(it.key(), it.value());
    return base;
}

}  // namespace

DiffDoc::DiffDoc(const QString& difficulty, const QString& characteristic)
{
    // The note count feeds three members. For Expert it is 700, which gives an nps of 700 / 120 =
    // 5.83 and a maxScore of 115 * 8 * 700 = 644000. They are computed once, here.
    const qint64 n = default_notes(difficulty);
    m_doc = QJsonObject{
        {QStringLiteral("njs"), 16.0},
        {QStringLiteral("offset"), 0.0},
        {QStringLiteral("notes"), n},
        {QStringLiteral("bombs"), 12},
        {QStringLiteral("obstacles"), 20},
        {QStringLiteral("nps"), double(n) / 120.0},
        {QStringLiteral("length"), 240.0},
        {QStringLiteral("characteristic"), characteristic},
        {QStringLiteral("difficulty"), difficulty},
        {QStringLiteral("events"), 1500},
        {QStringLiteral("chroma"), false},
        {QStringLiteral("me"), false},
        {QStringLiteral("ne"), false},
        {QStringLiteral("cinema"), false},
        {QStringLiteral("seconds"), 120.0},
        {QStringLiteral("paritySummary"),
         QJsonObject{{QStringLiteral("errors"), 0}, {QStringLiteral("warns"), 2}, {QStringLiteral("resets"), 1}}},
        {QStringLiteral("maxScore"), 115 * 8 * n},
        {QStringLiteral("environment"), QStringLiteral("DefaultEnvironment")},
    };
}

// The setters below change one key and recompute nothing. DiffDoc("Easy").difficulty("Expert")
// still has 200 notes, and a new note count leaves nps and maxScore at their old values, so set
// those too when a test depends on them.
DiffDoc& DiffDoc::difficulty(const QString& value) { return set(QStringLiteral("difficulty"), value); }
DiffDoc& DiffDoc::characteristic(const QString& value) { return set(QStringLiteral("characteristic"), value); }
DiffDoc& DiffDoc::notes(qint64 value) { return set(QStringLiteral("notes"), value); }
DiffDoc& DiffDoc::nps(double value) { return set(QStringLiteral("nps"), value); }
DiffDoc& DiffDoc::seconds(double value) { return set(QStringLiteral("seconds"), value); }
DiffDoc& DiffDoc::length(double value) { return set(QStringLiteral("length"), value); }
DiffDoc& DiffDoc::njs(double value) { return set(QStringLiteral("njs"), value); }

// Zero or less takes the key out instead of writing 0, so the document looks like one of a
// difficulty without a star rating.
DiffDoc& DiffDoc::stars(double value)
{
    return value > 0 ? set(QStringLiteral("stars"), value) : remove(QStringLiteral("stars"));
}

// Accepts keys the constructor did not write. A JSON null is stored as null; to make the key
// disappear, use remove().
DiffDoc& DiffDoc::set(const QString& key, const QJsonValue& value)
{
    m_doc.insert(key, value);
    return *this;
}

DiffDoc& DiffDoc::remove(const QString& key)
{
    m_doc.remove(key);
    return *this;
}

// The defaults agree with one another, which tests may lean on: the uploader id 4284 recurs in the
// avatar and playlist links, and the level author has the uploader's name.
MapDoc::MapDoc(const QString& id)
{
    m_map = QJsonObject{
        {QStringLiteral("name"), QStringLiteral("Test Song - Test Artist")},
        {QStringLiteral("description"), QStringLiteral("Expert and Expert+ mapped with care.")},
        {QStringLiteral("uploaded"), DATE},
        {QStringLiteral("automapper"), false},
        {QStringLiteral("ranked"), false},
        {QStringLiteral("qualified"), false},
        {QStringLiteral("createdAt"), DATE},
        {QStringLiteral("updatedAt"), DATE},
        {QStringLiteral("lastPublishedAt"), DATE},
        {QStringLiteral("tags"), QJsonArray{QStringLiteral("dance"), QStringLiteral("pop")}},
        {QStringLiteral("declaredAi"), QStringLiteral("None")},
        {QStringLiteral("blRanked"), false},
        {QStringLiteral("blQualified"), false},
    };
    m_metadata = QJsonObject{
        {QStringLiteral("bpm"), 120.0},
        {QStringLiteral("duration"), 120},
        {QStringLiteral("songName"), QStringLiteral("Test Song")},
        {QStringLiteral("songSubName"), QString()},
        {QStringLiteral("songAuthorName"), QStringLiteral("Test Artist")},
        {QStringLiteral("levelAuthorName"), QStringLiteral("kival_mapper")},
    };
    m_stats = QJsonObject{
        {QStringLiteral("plays"), 0},
        {QStringLiteral("downloads"), 1520},
        {QStringLiteral("upvotes"), 87},
        {QStringLiteral("downvotes"), 4},
        {QStringLiteral("score"), 0.912},
        {QStringLiteral("reviews"), 0},
        {QStringLiteral("sentiment"), QStringLiteral("PENDING")},
    };
    m_uploader = QJsonObject{
        {QStringLiteral("id"), 4284},
        {QStringLiteral("name"), QStringLiteral("kival_mapper")},
        {QStringLiteral("hash"), QStringLiteral("5cff0b7398cc5a672c84f6cc")},
        {QStringLiteral("avatar"), QStringLiteral("https://cdn.beatsaver.com/avatar/4284.png")},
        {QStringLiteral("type"), QStringLiteral("DISCORD")},
        {QStringLiteral("admin"), false},
        {QStringLiteral("curator"), false},
        {QStringLiteral("seniorCurator"), false},
        {QStringLiteral("verifiedMapper"), false},
        {QStringLiteral("playlistUrl"), QStringLiteral("https://api.beatsaver.com/users/id/4284/playlist")},
    };
    m_version = QJsonObject{
        {QStringLiteral("state"), QStringLiteral("Published")},
        {QStringLiteral("createdAt"), DATE},
        {QStringLiteral("sageScore"), 2},
    };
    m_diffs = {DiffDoc(QStringLiteral("Expert")), DiffDoc(QStringLiteral("ExpertPlus"))};
    // Has to come after the assignments above: id() inserts into m_map and m_version, and
    // assigning those afterwards would wipe what it wrote.
    this->id(id);
}

// Writes the id to the map and as the key of its version, and derives the hash as the SHA-1 of the
// id text: 40 lower-case hex digits, the same for the same id on every run. It replaces a hash set
// earlier, so call hash() after id().
MapDoc& MapDoc::id(const QString& value)
{
    m_map.insert(QStringLiteral("id"), value);
    m_version.insert(QStringLiteral("key"), value);
    m_hash = QString::fromLatin1(
        QCryptographicHash::hash(value.toUtf8(), QCryptographicHash::Sha1).toHex());
    return *this;
}

MapDoc& MapDoc::name(const QString& value)
{
    m_map.insert(QStringLiteral("name"), value);
    return *this;
}

MapDoc& MapDoc::description(const QString& value)
{
    m_map.insert(QStringLiteral("description"), value);
    return *this;
}

// Also rebuilds the map name, so a name() meant to differ has to come later. "A" with author "B"
// gives "A - B". A null author leaves the songAuthorName already there, an empty one blanks it,
// and in both cases the map name is the song name alone.
MapDoc& MapDoc::song(const QString& song_name, const QString& song_author)
{
    m_metadata.insert(QStringLiteral("songName"), song_name);
    if (!song_author.isNull())
        m_metadata.insert(QStringLiteral("songAuthorName"), song_author);
    m_map.insert(QStringLiteral("name"),
                 song_author.isEmpty() ? song_name : song_name + QStringLiteral(" - ") + song_author);
    return *this;
}

MapDoc& MapDoc::sub_name(const QString& value)
{
    m_metadata.insert(QStringLiteral("songSubName"), value);
    return *this;
}

MapDoc& MapDoc::level_author(const QString& value)
{
    m_metadata.insert(QStringLiteral("levelAuthorName"), value);
    return *this;
}

MapDoc& MapDoc::bpm(double value)
{
    m_metadata.insert(QStringLiteral("bpm"), value);
    return *this;
}

MapDoc& MapDoc::duration(qint64 seconds)
{
    m_metadata.insert(QStringLiteral("duration"), seconds);
    return *this;
}

// Rebuilds the two links that contain the id, so that 77 gives an avatar ending in 77.png. The
// level author in the metadata is separate and keeps its value.
MapDoc& MapDoc::uploader(qint64 id, const QString& name)
{
    m_uploader.insert(QStringLiteral("id"), id);
    m_uploader.insert(QStringLiteral("name"), name);
    m_uploader.insert(QStringLiteral("avatar"),
                      QStringLiteral("https://cdn.beatsaver.com/avatar/%1.png").arg(id));
    m_uploader.insert(QStringLiteral("playlistUrl"),
                      QStringLiteral("https://api.beatsaver.com/users/id/%1/playlist").arg(id));
    return *this;
}

MapDoc& MapDoc::stats(qint64 plays, qint64 downloads, qint64 upvotes, qint64 downvotes, double score)
{
    m_stats.insert(QStringLiteral("plays"), plays);
    m_stats.insert(QStringLiteral("downloads"), downloads);
    m_stats.insert(QStringLiteral("upvotes"), upvotes);
    m_stats.insert(QStringLiteral("downvotes"), downvotes);
    m_stats.insert(QStringLiteral("score"), score);
    return *this;
}

// Moves all the dates of the map and of its main version together. The text is stored unchecked,
// so a malformed date can be tested as well. For dates that differ, use set() and set_version().
MapDoc& MapDoc::uploaded(const QString& value)
{
    for (const char* key : {"uploaded", "createdAt", "updatedAt", "lastPublishedAt"})
        m_map.insert(QString::fromLatin1(key), value);
    m_version.insert(QStringLiteral("createdAt"), value);
    return *this;
}

MapDoc& MapDoc::ranked(bool value)
{
    m_map.insert(QStringLiteral("ranked"), value);
    return *this;
}

MapDoc& MapDoc::qualified(bool value)
{
    m_map.insert(QStringLiteral("qualified"), value);
    return *this;
}

MapDoc& MapDoc::automapper(bool value)
{
    m_map.insert(QStringLiteral("automapper"), value);
    return *this;
}

MapDoc& MapDoc::tags(const QStringList& value)
{
    m_map.insert(QStringLiteral("tags"), QJsonArray::fromStringList(value));
    return *this;
}

// Stored as given, with no check of length or case. json() builds the download, cover and preview
// links from it, so they follow along.
MapDoc& MapDoc::hash(const QString& value)
{
    m_hash = value;
    return *this;
}

// Replaces the difficulties, the two default ones included. An empty list still leaves a version,
// with an empty "diffs" array; for a map without versions use no_versions().
MapDoc& MapDoc::diffs(const QList<DiffDoc>& value)
{
    m_diffs.clear();
    for (const DiffDoc& diff : value)
        m_diffs.append(diff.json());
    m_has_version = true;
    return *this;
}

// Adds to what is there: on a fresh MapDoc the result is Expert, ExpertPlus and this one. Start
// with diffs() to be rid of the defaults.
MapDoc& MapDoc::add_diff(const DiffDoc& value)
{
    m_diffs.append(value.json());
    m_has_version = true;
    return *this;
}

// Leaves "versions" as an empty array, not a missing key. The difficulties are only hidden: a
// later add_diff() brings the version back with the old ones still in it, while diffs() starts
// afresh.
MapDoc& MapDoc::no_versions()
{
    m_has_version = false;
    m_extra_versions.clear();
    return *this;
}

// Placed after the main version, in call order and exactly as given. It does not bring versions
// back after no_versions(); json() skips the extras as long as there is no main version.
MapDoc& MapDoc::extra_version(const QJsonObject& version)
{
    m_extra_versions.append(version);
    return *this;
}

// Kept apart from the defaults and applied in json() over the assembled document, so it beats the
// named setters whatever the call order, and can replace whole members such as "metadata" or
// "versions". Dropping the key from m_removed makes the last of set() and remove() win.
MapDoc& MapDoc::set(const QString& key, const QJsonValue& value)
{
    m_overrides.insert(key, value);
    m_removed.removeAll(key);
    return *this;
}

// The counterpart of set(): it forgets an override for the key and records the removal. Repeated
// calls may list a key twice, which is harmless and the reason set() uses removeAll().
MapDoc& MapDoc::remove(const QString& key)
{
    m_overrides.remove(key);
    m_removed.append(key);
    return *this;
}

// Writes into the same object as song(), bpm() and the other metadata setters, so here the later
// call wins, unlike with set().
MapDoc& MapDoc::set_metadata(const QString& key, const QJsonValue& value)
{
    m_metadata.insert(key, value);
    return *this;
}

MapDoc& MapDoc::set_stats(const QString& key, const QJsonValue& value)
{
    m_stats.insert(key, value);
    return *this;
}

MapDoc& MapDoc::set_uploader(const QString& key, const QJsonValue& value)
{
    m_uploader.insert(key, value);
    return *this;
}

// Applied over the derived version members. Setting "hash" here changes that field alone and
// leaves the links on the old hash, which gives a document that disagrees with itself; use hash()
// to move both.
MapDoc& MapDoc::set_version(const QString& key, const QJsonValue& value)
{
    m_version.insert(key, value);
    return *this;
}

// Works on copies, so a builder can be changed further and asked again, each call giving an
// independent document.
QJsonObject MapDoc::json() const
{
    QJsonObject doc = m_map;
    doc.insert(QStringLiteral("metadata"), m_metadata);
    doc.insert(QStringLiteral("stats"), m_stats);
    doc.insert(QStringLiteral("uploader"), m_uploader);

    QJsonArray versions;
    if (m_has_version) {
        QJsonObject version{
            {QStringLiteral("hash"), m_hash},
            {QStringLiteral("downloadURL"), CDN + m_hash + QStringLiteral(".zip")},
            {QStringLiteral("coverURL"), CDN + m_hash + QStringLiteral(".jpg")},
            {QStringLiteral("previewURL"), CDN + m_hash + QStringLiteral(".mp3")},
        };
        QJsonArray diffs;
        for (const QJsonObject& diff : m_diffs)
            diffs.append(diff);
        version.insert(QStringLiteral("diffs"), diffs);
        // The version values go on top of the derived ones, so set_version() can replace even
        // "diffs" or a link.
        versions.append(with_overrides(version, m_version));
        for (const QJsonObject& extra : m_extra_versions)
            versions.append(extra);
    }
    doc.insert(QStringLiteral("versions"), versions);

    // Comes after the parts and "versions" are in place; any earlier and they would overwrite what
    // set() asked for.
    doc = with_overrides(doc, m_overrides);
    for (const QString& key : m_removed)
        doc.remove(key);
    return doc;
}

// The id goes into the avatar and playlist links here and nowhere else, so a later set("id", ...)
// leaves those links on the old id. In the default diffStats the total matches its parts: 4 + 6 +
// 8 + 11 + 11 = 40.
UserDoc::UserDoc(qint64 id, const QString& name)
{
    m_user = QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("name"), name},
        {QStringLiteral("description"), QStringLiteral("Maps for fun. Feedback welcome.")},
        {QStringLiteral("uniqueSet"), true},
        {QStringLiteral("hash"), QStringLiteral("5cff0b7398cc5a672c84f6cc")},
        {QStringLiteral("avatar"), QStringLiteral("https://cdn.beatsaver.com/avatar/%1.png").arg(id)},
        {QStringLiteral("type"), QStringLiteral("DISCORD")},
        {QStringLiteral("admin"), false},
        {QStringLiteral("curator"), false},
        {QStringLiteral("seniorCurator"), false},
        {QStringLiteral("verifiedMapper"), false},
        {QStringLiteral("playlistUrl"), QStringLiteral("https://api.beatsaver.com/users/id/%1/playlist").arg(id)},
    };
    m_stats = QJsonObject{
        {QStringLiteral("totalUpvotes"), 3400},
        {QStringLiteral("totalDownvotes"), 120},
        {QStringLiteral("totalMaps"), 12},
        {QStringLiteral("rankedMaps"), 2},
        {QStringLiteral("avgBpm"), 172.5},
        {QStringLiteral("avgScore"), 91.3},
        {QStringLiteral("avgDuration"), 184.2},
        {QStringLiteral("firstUpload"), QStringLiteral("2019-05-10T12:00:00Z")},
        {QStringLiteral("lastUpload"), DATE},
        {QStringLiteral("diffStats"),
         QJsonObject{{QStringLiteral("total"), 40}, {QStringLiteral("easy"), 4}, {QStringLiteral("normal"), 6},
                     {QStringLiteral("hard"), 8}, {QStringLiteral("expert"), 11}, {QStringLiteral("expertPlus"), 11}}},
    };
    m_follow = QJsonObject{
        {QStringLiteral("followers"), 250},
        {QStringLiteral("follows"), 10},
        {QStringLiteral("following"), false},
        {QStringLiteral("upload"), false},
        {QStringLiteral("curation"), false},
    };
}

UserDoc& UserDoc::name(const QString& value) { return set(QStringLiteral("name"), value); }
UserDoc& UserDoc::description(const QString& value) { return set(QStringLiteral("description"), value); }
UserDoc& UserDoc::verified(bool value) { return set(QStringLiteral("verifiedMapper"), value); }
UserDoc& UserDoc::followers(qint64 value) { return set_follow(QStringLiteral("followers"), value); }

// Changes these four values only; rankedMaps and diffStats keep their defaults and need not add up
// with the new map count.
UserDoc& UserDoc::totals(qint64 maps, qint64 upvotes, qint64 downvotes, double avg_score)
{
    set_stats(QStringLiteral("totalMaps"), maps);
    set_stats(QStringLiteral("totalUpvotes"), upvotes);
    set_stats(QStringLiteral("totalDownvotes"), downvotes);
    return set_stats(QStringLiteral("avgScore"), avg_score);
}

// Writes straight into the user object, so unlike MapDoc::set() it shares its storage with name()
// and the other user setters, and the later call wins.
UserDoc& UserDoc::set(const QString& key, const QJsonValue& value)
{
    m_user.insert(key, value);
    return *this;
}

// Shows in the result only while "stats" was not given through set(), since json() then keeps that
// member whole. The same holds for set_follow() and "followData".
UserDoc& UserDoc::set_stats(const QString& key, const QJsonValue& value)
{
    m_stats.insert(key, value);
    return *this;
}

UserDoc& UserDoc::set_follow(const QString& key, const QJsonValue& value)
{
    m_follow.insert(key, value);
    return *this;
}

QJsonObject UserDoc::json() const
{
    QJsonObject doc = m_user;
    // set() may have replaced these members with something else on purpose.
    if (!doc.contains(QStringLiteral("stats")))
        doc.insert(QStringLiteral("stats"), m_stats);
    if (!doc.contains(QStringLiteral("followData")))
        doc.insert(QStringLiteral("followData"), m_follow);
    return doc;
}

// Hex with a fixed offset, so that small numbers give five-digit ids in the style of the site: 0
// is "10000" and 255 is "100ff". Different numbers give different ids.
QString map_id(int n)
{
    return QString::number(0x10000 + n, 16);
}

// Numbers run from first up to but not including first + count: maps(3, 5) gives songs 5, 6 and 7
// with the ids "10005" to "10007". Ranges that do not overlap therefore give pages without
// repeated maps. A count of 0 gives an empty list.
QList<QJsonObject> maps(int count, int first)
{
    QList<QJsonObject> out;
    out.reserve(count);
    for (int n = first; n < first + count; ++n) {
        out.append(MapDoc(map_id(n))
                       .song(QStringLiteral("Song %1").arg(n), QStringLiteral("Artist %1").arg(n))
                       .json());
    }
    return out;
}

QJsonObject search_page(const QList<QJsonObject>& docs, qint64 total, qint64 pages)
{
    QJsonArray array;
    for (const QJsonObject& doc : docs)
        array.append(doc);
    // Negative means "work it out". The total has to be settled first because the page count is
    // derived from it.
    if (total < 0)
        total = docs.size();
    // Rounds up at 20 maps a page: a total of 0 gives 0 pages, 20 gives 1, 21 gives 2 and 45 gives
    // 3. The docs themselves are not cut to 20, and an explicit total or page count may disagree
    // with them.
    if (pages < 0)
        pages = (total + 19) / 20;
    return QJsonObject{
        {QStringLiteral("docs"), array},
        {QStringLiteral("info"), QJsonObject{{QStringLiteral("total"), total}, {QStringLiteral("pages"), pages}}},
    };
}

}  // namespace MapBuilder
