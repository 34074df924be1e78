/*
 * Converts BeatSaver JSON into shared records and back, and works out the figures and texts shown
 * for a map. Map::from_dict() builds its nested records through their own from_dict(), with
 * list_of() filling the lists, and to_dict() writes the same keys again. Derived values on Map go
 * through latest_version(), and those about playing go on through note_diffs(), which drops light
 * shows. Map::slim() works from raw JSON to smaller JSON with the same layout, so from_dict() can
 * read its result. The one piece of shared state is the per-thread text pool in shared_text().
 */
#include "catalogue/bs_models.h"

#include "catalogue/bs_util.h"
#include "net/json.h"

#include <QJsonArray>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>

namespace BSModels {

namespace {

// Counters come from outside and may sit at the ends of the range.
qint64 add_saturated(qint64 a, qint64 b)
{
    qint64 sum = 0;
    // The builtin returns true when the exact sum does not fit, so the plain sum is returned only
    // when it is right.
    if (!__builtin_add_overflow(a, b, &sum))
        return sum;
    // Overflow needs two operands of the same sign, so the sign of b alone tells which end was
    // passed: max + 1 stays at max, min + (-1) stays at min.
    return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}

qint64 round_to_int(double d)
{
    // NaN fails both range checks below and would reach the cast, which is undefined for it.
    if (std::isnan(d))
        return 0;
    // 2^63 is exact as a double, while the largest qint64, 2^63 - 1, is not and would round up to
    // it. Comparing against the power of two keeps the limit precise.
    constexpr double LIMIT = 9223372036854775808.0;  // 2^63
    const double r = std::round(d);  // half away from zero
    // The limit itself is already one too large for qint64, hence >= and not >. Positive infinity
    // ends here too.
    if (r >= LIMIT)
        return std::numeric_limits<qint64>::max();
    // -2^63 does fit and equals the minimum, so including it in this branch gives the same result
    // as the cast would.
    if (r <= -LIMIT)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(r);
}

// Texts that come from a small set (difficulty names, environments, states)
// or repeat from map to map (a mapper's name and avatar) and within one (its
// dates): one shared copy of each instead of one allocation per map, which
// in a list of thousands of maps is most of their memory.
constexpr qsizetype SHARED_TEXT_LENGTH = 128;
// Upper bound on the pool of one thread, so a long run over many different texts cannot grow it
// without end.
constexpr qsizetype SHARED_TEXT_LIMIT = 4096;

// Reads a value as text and returns a QString that shares its buffer with earlier equal texts on
// this thread. It relies on QString's implicit sharing: copying a pooled string copies a
// reference, and a record that later changes its text detaches without touching the others.
QString shared_text(const QJsonValue& value, const QString& fallback = {})
{
    QString text = Json::text_of(value, fallback);
    // Size counts UTF-16 units: a text of 128 is still pooled, one of 129 is returned with its own
    // buffer. Long texts would make the pool heavy and seldom repeat.
    if (text.isEmpty() || text.size() > SHARED_TEXT_LENGTH)
        return text;
    // One pool per thread, so no lock is needed. The same text read on two threads simply exists
    // twice.
    thread_local QSet<QString> known;
    const auto found = known.constFind(text);
    if (found != known.cend())
        return *found;
    // Clearing drops only the pool's own references; strings already held by records stay valid.
    // Equal texts read afterwards share a new copy, so the cost is some memory, not correctness.
    if (known.size() >= SHARED_TEXT_LIMIT)
        known.clear();
    known.insert(text);
    return text;
}

// Builds one record per object in the array under key. A missing or non-array member gives an
// empty list. Elements that are not objects are skipped and the rest close up, so [null, {...}]
// yields a single record at index 0. Each Record::from_dict() used here returns a fresh record, so
// the list holds no null pointers.
template<typename Record>
QList<std::shared_ptr<Record>> list_of(const QJsonObject& d, const QString& key)
{
    QList<std::shared_ptr<Record>> out;
    const QJsonValue v = d.value(key);
    if (!v.isArray())
        return out;
    const QJsonArray array = v.toArray();
    for (const QJsonValue& element : array) {
        if (element.isObject())
            out.append(Record::from_dict(element.toObject()));
    }
    return out;
}

// Two parts alike by value; both missing counts as alike.
template<typename Part>
bool same_part(const std::shared_ptr<Part>& a, const std::shared_ptr<Part>& b)
{
    // Comparing the pointers first settles both the same object and two nulls. After that, one
    // null against a record is unequal, and two records are compared by their contents.
    return a == b || (a && b && *a == *b);
}

// BeatSaver itself spells it "Lightshow"; maps and older documents "LightShow".
bool is_note_characteristic(const QString& characteristic)
{
    // Ignoring case covers both spellings. Any characteristic other than these two, an unknown one
    // included, counts as playable.
    return characteristic.compare(u"LightShow", Qt::CaseInsensitive) != 0
        && characteristic.compare(u"Lawless", Qt::CaseInsensitive) != 0;
}

// A text member of the map's first version; empty without a version.
QString of_latest(const Map& map, QString Version::*member)
{
    // The member pointer lets the URL and hash getters share this one check for a map without
    // versions.
    const VersionPtr version = map.latest_version();
    return version ? (*version).*member : QString();
}

// Formats as minutes and two-digit seconds, with no hours part: 65 gives 1:05 and 3725 gives
// 62:05. Expects a non-negative value, since a negative one would put a minus sign in both halves;
// duration_text() filters those out first.
QString clock_text(qint64 seconds)
{
    return QString::number(seconds / 60) + u':'
        + QString::number(seconds % 60).rightJustified(2, u'0');
}

}  // namespace

// Keys here and in to_dict() must stay paired, and some differ from the field name, such as
// blStars and maxScore. A new field has to be added in both places to survive being written and
// read back.
DiffPtr Diff::from_dict(const QJsonObject& d)
{
    auto diff = std::make_shared<Diff>();
    // A difficulty without a characteristic counts as Standard, which also makes it eligible for
    // ranked_stars() and bl_stars(), since both look for exactly that text.
    diff->characteristic = shared_text(d.value(QStringLiteral("characteristic")), QStringLiteral("Standard"));
    diff->difficulty = shared_text(d.value(QStringLiteral("difficulty")));
    diff->njs = Json::number_of(d.value(QStringLiteral("njs")));
    diff->offset = Json::number_of(d.value(QStringLiteral("offset")));
    diff->notes = Json::integer_of(d.value(QStringLiteral("notes")));
    diff->bombs = Json::integer_of(d.value(QStringLiteral("bombs")));
    diff->obstacles = Json::integer_of(d.value(QStringLiteral("obstacles")));
    diff->nps = Json::number_of(d.value(QStringLiteral("nps")));
    diff->length = Json::number_of(d.value(QStringLiteral("length")));
    diff->events = Json::integer_of(d.value(QStringLiteral("events")));
    diff->chroma = Json::boolean(d, QStringLiteral("chroma"));
    diff->me = Json::boolean(d, QStringLiteral("me"));
    diff->ne = Json::boolean(d, QStringLiteral("ne"));
    diff->cinema = Json::boolean(d, QStringLiteral("cinema"));
    diff->vivify = Json::boolean(d, QStringLiteral("vivify"));
    diff->seconds = Json::number_of(d.value(QStringLiteral("seconds")));
    diff->stars = Json::number_of(d.value(QStringLiteral("stars")));
    diff->bl_stars = Json::number_of(d.value(QStringLiteral("blStars")));
    diff->max_score = Json::integer_of(d.value(QStringLiteral("maxScore")));
    diff->environment = shared_text(d.value(QStringLiteral("environment")));
    return diff;
}

QJsonObject Diff::to_dict() const
{
    return {
        {QStringLiteral("characteristic"), characteristic},
        {QStringLiteral("difficulty"), difficulty},
        {QStringLiteral("njs"), njs},
        {QStringLiteral("offset"), offset},
        {QStringLiteral("notes"), notes},
        {QStringLiteral("bombs"), bombs},
        {QStringLiteral("obstacles"), obstacles},
        {QStringLiteral("nps"), nps},
        {QStringLiteral("length"), length},
        {QStringLiteral("events"), events},
        {QStringLiteral("chroma"), chroma},
        {QStringLiteral("me"), me},
        {QStringLiteral("ne"), ne},
        {QStringLiteral("cinema"), cinema},
        {QStringLiteral("vivify"), vivify},
        {QStringLiteral("seconds"), seconds},
        {QStringLiteral("stars"), stars},
        {QStringLiteral("blStars"), bl_stars},
        {QStringLiteral("maxScore"), max_score},
        {QStringLiteral("environment"), environment},
    };
}

// Maps each Mod to its flag. The switch has no default, so compilers that check enum switches can
// point out a newly added Mod; until it gets a case it is reported as not needed.
bool Diff::needs(Mod mod) const
{
    switch (mod) {
    case Mod::Chroma: return chroma;
    case Mod::Noodle: return ne;
    case Mod::MappingExtensions: return me;
    case Mod::Cinema: return cinema;
    case Mod::Vivify: return vivify;
    }
    return false;
}

VersionPtr Version::from_dict(const QJsonObject& d)
{
    auto version = std::make_shared<Version>();
    // Hash, key and the URLs bypass the pool: values that differ from version to version gain
    // nothing from sharing and would only fill it and force it to be cleared sooner.
    version->hash = Json::text_of(d.value(QStringLiteral("hash")));
    version->key = Json::text_of(d.value(QStringLiteral("key")));
    version->state = shared_text(d.value(QStringLiteral("state")));
    version->created_at = shared_text(d.value(QStringLiteral("createdAt")));
    version->sage_score = Json::integer_of(d.value(QStringLiteral("sageScore")));
    version->download_url = Json::text_of(d.value(QStringLiteral("downloadURL")));
    version->cover_url = Json::text_of(d.value(QStringLiteral("coverURL")));
    version->preview_url = Json::text_of(d.value(QStringLiteral("previewURL")));
    version->diffs = list_of<Diff>(d, QStringLiteral("diffs"));
    return version;
}

QJsonObject Version::to_dict() const
{
    // Each entry is dereferenced without a check, so diffs must hold no null pointers. Lists built
    // by from_dict() meet this; code that fills diffs by hand must do the same.
    QJsonArray diff_list;
    for (const DiffPtr& diff : diffs)
        diff_list.append(diff->to_dict());
    return {
        {QStringLiteral("hash"), hash},
        {QStringLiteral("key"), key},
        {QStringLiteral("state"), state},
        {QStringLiteral("createdAt"), created_at},
        {QStringLiteral("sageScore"), sage_score},
        {QStringLiteral("downloadURL"), download_url},
        {QStringLiteral("coverURL"), cover_url},
        {QStringLiteral("previewURL"), preview_url},
        {QStringLiteral("diffs"), diff_list},
    };
}

// Comparing the lists directly would compare pointers, so two separately read copies of one
// version would differ. The four-iterator std::equal also returns false for lists of different
// length, and the order of difficulties matters.
bool Version::operator==(const Version& other) const
{
    return hash == other.hash && key == other.key && state == other.state && created_at == other.created_at
        && sage_score == other.sage_score && download_url == other.download_url && cover_url == other.cover_url
        && preview_url == other.preview_url
        && std::equal(diffs.begin(), diffs.end(), other.diffs.begin(), other.diffs.end(), same_part<Diff>);
}

// Labels come out in the order of first appearance, each once. Light shows are not filtered out
// here, unlike in Map::note_diffs().
QStringList Version::difficulty_names() const
{
    QStringList names;
    for (const DiffPtr& diff : diffs) {
        const QString label = BSUtil::difficulty_label(diff.get());
        if (!label.isEmpty() && !names.contains(label))
            names.append(label);
    }
    return names;
}

StatsPtr Stats::from_dict(const QJsonObject& d)
{
    auto stats = std::make_shared<Stats>();
    stats->plays = Json::integer_of(d.value(QStringLiteral("plays")));
    stats->downloads = Json::integer_of(d.value(QStringLiteral("downloads")));
    stats->upvotes = Json::integer_of(d.value(QStringLiteral("upvotes")));
    stats->downvotes = Json::integer_of(d.value(QStringLiteral("downvotes")));
    stats->score = Json::number_of(d.value(QStringLiteral("score")));
    stats->reviews = Json::integer_of(d.value(QStringLiteral("reviews")));
    stats->sentiment = shared_text(d.value(QStringLiteral("sentiment")));
    return stats;
}

QJsonObject Stats::to_dict() const
{
    return {
        {QStringLiteral("plays"), plays},
        {QStringLiteral("downloads"), downloads},
        {QStringLiteral("upvotes"), upvotes},
        {QStringLiteral("downvotes"), downvotes},
        {QStringLiteral("score"), score},
        {QStringLiteral("reviews"), reviews},
        {QStringLiteral("sentiment"), sentiment},
    };
}

// Share of upvotes among all votes: 3 up and 1 down give 100 * 3 / 4 = 75.
double Stats::rating_percent() const
{
    // In reals: the sum of two counters may not fit an integer.
    const double total = double(upvotes) + double(downvotes);
    // Without votes there is nothing to divide by, so the result is 0, the same as for a map with
    // downvotes only.
    if (total <= 0.0)
        return 0.0;
    return 100.0 * double(upvotes) / total;
}

MetadataPtr Metadata::from_dict(const QJsonObject& d)
{
    auto metadata = std::make_shared<Metadata>();
    metadata->bpm = Json::number_of(d.value(QStringLiteral("bpm")));
    metadata->duration = Json::integer_of(d.value(QStringLiteral("duration")));
    metadata->song_name = Json::text_of(d.value(QStringLiteral("songName")));
    metadata->song_sub_name = Json::text_of(d.value(QStringLiteral("songSubName")));
    // The two author names are pooled because they recur from map to map; the song names above
    // keep their own buffers.
    metadata->song_author_name = shared_text(d.value(QStringLiteral("songAuthorName")));
    metadata->level_author_name = shared_text(d.value(QStringLiteral("levelAuthorName")));
    return metadata;
}

QJsonObject Metadata::to_dict() const
{
    return {
        {QStringLiteral("bpm"), bpm},
        {QStringLiteral("duration"), duration},
        {QStringLiteral("songName"), song_name},
        {QStringLiteral("songSubName"), song_sub_name},
        {QStringLiteral("songAuthorName"), song_author_name},
        {QStringLiteral("levelAuthorName"), level_author_name},
    };
}

// A zero or negative duration counts as unknown and shows a dash; 185 seconds shows as 3:05.
QString Metadata::duration_text() const
{
    if (duration <= 0)
        return QStringLiteral("—");
    return clock_text(duration);
}

// Overwrites every Account field, so a member missing from d resets its field to the default
// instead of keeping the old value. Uploader and User both fill their common part through this.
void Account::read_account(const QJsonObject& d)
{
    id = Json::integer_of(d.value(QStringLiteral("id")));
    name = shared_text(d.value(QStringLiteral("name")));
    hash = shared_text(d.value(QStringLiteral("hash")));
    avatar = shared_text(d.value(QStringLiteral("avatar")));
    type = shared_text(d.value(QStringLiteral("type")));
    admin = Json::boolean(d, QStringLiteral("admin"));
    curator = Json::boolean(d, QStringLiteral("curator"));
    senior_curator = Json::boolean(d, QStringLiteral("seniorCurator"));
    verified_mapper = Json::boolean(d, QStringLiteral("verifiedMapper"));
    playlist_url = shared_text(d.value(QStringLiteral("playlistUrl")));
}

// Covers only the members read_account() reads. For a User this leaves out description, stats and
// follow data.
QJsonObject Account::account_dict() const
{
    return {
        {QStringLiteral("id"), id},
        {QStringLiteral("name"), name},
        {QStringLiteral("hash"), hash},
        {QStringLiteral("avatar"), avatar},
        {QStringLiteral("type"), type},
        {QStringLiteral("admin"), admin},
        {QStringLiteral("curator"), curator},
        {QStringLiteral("seniorCurator"), senior_curator},
        {QStringLiteral("verifiedMapper"), verified_mapper},
        {QStringLiteral("playlistUrl"), playlist_url},
    };
}

UploaderPtr Uploader::from_dict(const QJsonObject& d)
{
    auto uploader = std::make_shared<Uploader>();
    uploader->read_account(d);
    return uploader;
}

UserPtr User::from_dict(const QJsonObject& d)
{
    auto user = std::make_shared<User>();
    user->read_account(d);
    user->description = Json::text_of(d.value(QStringLiteral("description")));
    // Statistics and follow data stay as JSON objects. The getters below look up and convert a
    // member on each call, and a missing one gives 0.
    user->stats = Json::object(d, QStringLiteral("stats"));
    user->follow_data = Json::object(d, QStringLiteral("followData"));
    return user;
}

qint64 User::total_maps() const
{
    return Json::integer_of(stats.value(QStringLiteral("totalMaps")));
}

qint64 User::total_upvotes() const
{
    return Json::integer_of(stats.value(QStringLiteral("totalUpvotes")));
}

qint64 User::total_downvotes() const
{
    return Json::integer_of(stats.value(QStringLiteral("totalDownvotes")));
}

double User::avg_score() const
{
    return Json::number_of(stats.value(QStringLiteral("avgScore")));
}

qint64 User::followers() const
{
    return Json::integer_of(follow_data.value(QStringLiteral("followers")));
}

// Any one of the four roles is enough, so a curator or admin without the mapper flag counts as
// verified too.
bool User::is_verified() const
{
    return verified_mapper || curator || senior_curator || admin;
}

MapPtr Map::from_dict(const QJsonObject& d)
{
    auto map = std::make_shared<Map>();
    map->id = Json::text_of(d.value(QStringLiteral("id")));
    map->name = Json::text_of(d.value(QStringLiteral("name")));
    map->description = Json::text_of(d.value(QStringLiteral("description")));
    // The three parts are always created, even when the document lacks them. A map read from JSON
    // thus has non-null uploader, metadata and stats, while a default-constructed Map has null
    // ones, which is why the methods below still check.
    map->uploader = Uploader::from_dict(Json::object(d, QStringLiteral("uploader")));
    map->metadata = Metadata::from_dict(Json::object(d, QStringLiteral("metadata")));
    map->stats = Stats::from_dict(Json::object(d, QStringLiteral("stats")));
    map->versions = list_of<Version>(d, QStringLiteral("versions"));
    map->tags = Json::strings_of(d.value(QStringLiteral("tags")));
    // Each tag is replaced in place by its pooled copy; the QString converts to a QJsonValue on
    // the way into shared_text().
    for (QString& tag : map->tags)
        tag = shared_text(tag);
    map->uploaded = shared_text(d.value(QStringLiteral("uploaded")));
    map->created_at = shared_text(d.value(QStringLiteral("createdAt")));
    map->updated_at = shared_text(d.value(QStringLiteral("updatedAt")));
    map->last_published_at = shared_text(d.value(QStringLiteral("lastPublishedAt")));
    map->automapper = Json::boolean(d, QStringLiteral("automapper"));
    map->ranked = Json::boolean(d, QStringLiteral("ranked"));
    map->qualified = Json::boolean(d, QStringLiteral("qualified"));
    map->bookmarked = Json::boolean(d, QStringLiteral("bookmarked"));
    map->bl_ranked = Json::boolean(d, QStringLiteral("blRanked"));
    map->bl_qualified = Json::boolean(d, QStringLiteral("blQualified"));
    map->declared_ai = shared_text(d.value(QStringLiteral("declaredAi")));
    map->curated_at = shared_text(d.value(QStringLiteral("curatedAt")));
    // Of the curator object only the name is kept, so to_dict() can write back no more than that.
    map->curator_name = shared_text(Json::object(d, QStringLiteral("curator")).value(QStringLiteral("name")));
    return map;
}

QJsonObject Map::to_dict() const
{
    QJsonArray version_list;
    // As with the difficulties, the list must hold no null versions, because each one is
    // dereferenced.
    for (const VersionPtr& version : versions)
        version_list.append(version->to_dict());
    QJsonObject out{
        {QStringLiteral("id"), id},
        {QStringLiteral("name"), name},
        {QStringLiteral("description"), description},
        {QStringLiteral("versions"), version_list},
        {QStringLiteral("tags"), QJsonArray::fromStringList(tags)},
        {QStringLiteral("uploaded"), uploaded},
        {QStringLiteral("createdAt"), created_at},
        {QStringLiteral("updatedAt"), updated_at},
        {QStringLiteral("lastPublishedAt"), last_published_at},
        {QStringLiteral("automapper"), automapper},
        {QStringLiteral("ranked"), ranked},
        {QStringLiteral("qualified"), qualified},
        {QStringLiteral("bookmarked"), bookmarked},
        {QStringLiteral("blRanked"), bl_ranked},
        {QStringLiteral("blQualified"), bl_qualified},
        {QStringLiteral("declaredAi"), declared_ai},
    };
    // A null part is left out rather than written as null. On reading back it becomes a record of
    // defaults, not a null pointer.
    if (uploader)
        out.insert(QStringLiteral("uploader"), uploader->account_dict());
    if (metadata)
        out.insert(QStringLiteral("metadata"), metadata->to_dict());
    if (stats)
        out.insert(QStringLiteral("stats"), stats->to_dict());
    // Optional in BeatSaver's documents: present only when the map has them.
    if (!curated_at.isEmpty())
        out.insert(QStringLiteral("curatedAt"), curated_at);
    // The name is wrapped in an object again because from_dict() looks for it inside "curator".
    if (!curator_name.isEmpty())
        out.insert(QStringLiteral("curator"), QJsonObject{{QStringLiteral("name"), curator_name}});
    return out;
}

// The fields are listed by hand, since a defaulted comparison would compare the shared pointers
// and not what they point to. A new field must be added here as well as in from_dict() and
// to_dict(), or maps differing only in it will count as equal.
bool Map::operator==(const Map& other) const
{
    return id == other.id && name == other.name && description == other.description
        && same_part(uploader, other.uploader) && same_part(metadata, other.metadata) && same_part(stats, other.stats)
        && std::equal(versions.begin(), versions.end(), other.versions.begin(), other.versions.end(),
                      same_part<Version>)
        && tags == other.tags && uploaded == other.uploaded && created_at == other.created_at
        && updated_at == other.updated_at && last_published_at == other.last_published_at
        && automapper == other.automapper && ranked == other.ranked && qualified == other.qualified
        && bookmarked == other.bookmarked && bl_ranked == other.bl_ranked && bl_qualified == other.bl_qualified
        && declared_ai == other.declared_ai && curated_at == other.curated_at && curator_name == other.curator_name;
}

// Takes the first entry as the latest, relying on the order of the list and not on any date.
// Returns a null pointer for a map without versions, so callers must check.
VersionPtr Map::latest_version() const
{
    return versions.isEmpty() ? VersionPtr() : versions.first();
}

QString Map::preview_url() const
{
    return of_latest(*this, &Version::preview_url);
}

QString Map::cover_url() const
{
    return of_latest(*this, &Version::cover_url);
}

QString Map::download_url() const
{
    return of_latest(*this, &Version::download_url);
}

QString Map::hash() const
{
    return of_latest(*this, &Version::hash);
}

QStringList Map::difficulty_names() const
{
    const VersionPtr version = latest_version();
    return version ? version->difficulty_names() : QStringList();
}

// Playable difficulties of the first version, in document order. Null entries are dropped here, so
// callers may dereference the results directly. The pointers are shared with the map, not copies
// of the records.
QList<DiffPtr> Map::note_diffs() const
{
    QList<DiffPtr> out;
    const VersionPtr version = latest_version();
    if (!version)
        return out;
    for (const DiffPtr& diff : version->diffs) {
        if (diff && is_note_characteristic(diff->characteristic))
            out.append(diff);
    }
    return out;
}

// Sum over all playable difficulties, not the count of one: 300 and 500 notes give 800. The sum
// stops at the ends of the range instead of wrapping.
qint64 Map::note_count() const
{
    qint64 total = 0;
    for (const DiffPtr& diff : note_diffs())
        total = add_saturated(total, diff->notes);
    return total;
}

// Gives bare counts when the difficulties explain themselves, and labelled counts otherwise. Empty
// when there is nothing to play.
QString Map::notes_text() const
{
    const QList<DiffPtr> diffs = note_diffs();
    if (diffs.isEmpty())
        return QString();
    QStringList values;
    QStringList labels;
    bool labelled = false;
    for (const DiffPtr& diff : diffs) {
        const QString label = BSUtil::difficulty_short(BSUtil::difficulty_label(diff.get()));
        // Labels are needed once two difficulties shorten to the same label, or once a label
        // differs from the short form of its plain difficulty name. The lookup must come before
        // the append below, or each label would find itself.
        if (labels.contains(label) || label != BSUtil::difficulty_short(diff->difficulty))
            labelled = true;
        labels.append(label);
        values.append(BSUtil::compact_number(diff->notes));
    }
    // One difficulty that needs a label makes all of them labelled, so the two styles never mix in
    // one text. The unlabelled form is just the counts joined by slashes.
    if (!labelled)
        return values.join(u'/');
    QStringList parts;
    // labels and values were appended together, so the same index refers to the same difficulty in
    // both.
    for (qsizetype i = 0; i < values.size(); ++i)
        parts.append(labels.at(i) + QStringLiteral(" — ") + values.at(i));
    return parts.join(QStringLiteral(", "));
}

qint64 Map::duration_seconds() const
{
    // The duration from the metadata wins when it is positive; the lengths of the difficulties are
    // only a fallback.
    if (metadata && metadata->duration > 0)
        return metadata->duration;
    const VersionPtr version = latest_version();
    if (!version)
        return 0;
    // Light shows count here: they last as long as the song.
    double longest = 0.0;
    // Starting from 0 leaves out negative lengths, and NaN as well, because std::max keeps its
    // first argument when the comparison is false.
    for (const DiffPtr& diff : version->diffs) {
        if (diff)
            longest = std::max(longest, diff->length);
    }
    // The fallback is a real number, so it is rounded to whole seconds: 95.5 becomes 96.
    return round_to_int(longest);
}

// Notes per minute of one difficulty, 0 when it cannot be told. Accepts null, so it can be called
// without a check.
double Map::diff_npm(const Diff* diff)
{
    if (!diff)
        return 0.0;
    double value = 0.0;
    if (diff->nps > 0.0) {
        // A given rate per second takes precedence over the note count: 4.5 per second is 270 per
        // minute.
        value = diff->nps * 60.0;
    } else {
        // Without a rate it is worked out from the notes and the time, preferring seconds over
        // length: 300 notes in 120 seconds give 150 per minute. Requiring a positive time rules
        // out division by zero.
        const double seconds = diff->seconds > 0.0 ? diff->seconds : diff->length;
        if (seconds > 0.0 && diff->notes > 0)
            value = double(diff->notes) / seconds * 60.0;
    }
    // Absurd inputs can overflow to infinity; that is no rate to show.
    return std::isfinite(value) ? value : 0.0;
}

// The fastest playable difficulty decides, not the average; 0 when none has a rate.
double Map::npm() const
{
    double best = 0.0;
    for (const DiffPtr& diff : note_diffs())
        best = std::max(best, diff_npm(diff.get()));
    return best;
}

// No known rate gives an empty text rather than a zero. Otherwise the rate is shown without
// decimals, so 269.6 reads NPM 270.
QString Map::npm_text() const
{
    const double value = npm();
    if (value <= 0.0)
        return QString();
    return QStringLiteral("NPM ") + QString::number(value, 'f', 0);
}

bool Map::has_difficulty(const QString& label) const
{
    // An empty label stands for no restriction, so every map passes, even one without versions.
    // Any other label must match one from difficulty_names() exactly, case included.
    if (label.isEmpty())
        return true;
    return difficulty_names().contains(label);
}

// Number of votes cast, not their balance: 120 up and 8 down give 128. Without stats it is 0.
qint64 Map::votes() const
{
    return stats ? add_saturated(stats->upvotes, stats->downvotes) : 0;
}

// The score as the document gives it, unlike Stats::rating_percent(), which is computed from the
// two vote counters.
double Map::rating_score() const
{
    return stats ? stats->score : 0.0;
}

double Map::ranked_stars() const
{
    const VersionPtr version = latest_version();
    if (!version)
        return 0.0;
    for (const DiffPtr& diff : version->diffs) {
        // The first Standard difficulty with positive stars is taken, not the highest: stars of 0,
        // 5.2 and 7.1 give 5.2. The comparison is case-sensitive.
        if (diff && diff->characteristic == u"Standard" && diff->stars > 0.0)
            return diff->stars;
    }
    return 0.0;
}

double Map::bl_stars() const
{
    const VersionPtr version = latest_version();
    if (!version)
        return 0.0;
    for (const DiffPtr& diff : version->diffs) {
        // Searched separately from ranked_stars(), so the two values may come from different
        // difficulties of the same map.
        if (diff && diff->characteristic == u"Standard" && diff->bl_stars > 0.0)
            return diff->bl_stars;
    }
    return 0.0;
}

bool Map::needs(Mod mod) const
{
    const VersionPtr version = latest_version();
    if (!version)
        return false;
    // One difficulty is enough. Light shows take part too, since the list is not filtered through
    // note_diffs().
    return std::any_of(version->diffs.begin(), version->diffs.end(),
                       [mod](const DiffPtr& diff) { return diff && diff->needs(mod); });
}

QList<Mod> Map::mods() const
{
    QList<Mod> out;
    // This list sets the order of the result and has to name each Mod; one added to the enum but
    // not here would not be reported.
    for (Mod mod : {Mod::Chroma, Mod::Noodle, Mod::MappingExtensions, Mod::Cinema, Mod::Vivify}) {
        if (needs(mod))
            out.append(mod);
    }
    return out;
}

std::pair<double, double> Map::njs_range() const
{
    double low = 0.0;
    double high = 0.0;
    for (const DiffPtr& diff : note_diffs()) {
        // Written as a negated > so that NaN is skipped too; a test for <= 0 would let it through.
        if (!diff || !(diff->njs > 0.0))
            continue;
        // A low of 0 means that no value has been seen yet; a plain minimum would stay at 0
        // forever. Speeds of 10, 16 and 12 end as {10, 16}.
        low = low > 0.0 ? std::min(low, diff->njs) : diff->njs;
        high = std::max(high, diff->njs);
    }
    return {low, high};
}

// The highest count within a single difficulty, not a sum. Starting from 0 makes it the result for
// a map without playable difficulties.
qint64 Map::max_obstacles() const
{
    qint64 most = 0;
    for (const DiffPtr& diff : note_diffs())
        most = std::max(most, diff ? diff->obstacles : 0);
    return most;
}

qint64 Map::max_bombs() const
{
    qint64 most = 0;
    for (const DiffPtr& diff : note_diffs())
        most = std::max(most, diff ? diff->bombs : 0);
    return most;
}

// Cuts the upload time to its first ten characters, which for an ISO 8601 timestamp is the
// YYYY-MM-DD part. The text is not parsed or converted to another time zone.
QString Map::uploaded_date() const
{
    // Ten characters, not ten UTF-16 units.
    qsizetype units = 0;
    int chars = 0;
    while (units < uploaded.size() && chars < 10) {
        // A valid surrogate pair counts as one character and is never split. The bounds test comes
        // before the look at the next unit, and an unpaired surrogate counts as a character by
        // itself.
        const bool pair = uploaded.at(units).isHighSurrogate() && units + 1 < uploaded.size()
            && uploaded.at(units + 1).isLowSurrogate();
        units += pair ? 2 : 1;
        ++chars;
    }
    // A text of fewer than ten characters is returned whole.
    return chars < 10 ? uploaded : uploaded.left(units);
}

// Keys and nesting stay as in the full document, so the result can go through from_dict().
// Whatever is left out then takes its default: note jump speed, walls, bombs and tags are not
// kept, so njs_range(), max_obstacles() and max_bombs() give zeros for a map restored from this
// form.
QJsonObject Map::slim(const QJsonObject& raw)
{
    QJsonObject out;
    out.insert(QStringLiteral("id"), Json::text_of(raw.value(QStringLiteral("id"))));
    out.insert(QStringLiteral("name"), Json::text_of(raw.value(QStringLiteral("name"))));
    out.insert(QStringLiteral("uploaded"), Json::text_of(raw.value(QStringLiteral("uploaded"))));
    out.insert(QStringLiteral("automapper"), Json::boolean(raw, QStringLiteral("automapper")));
    out.insert(QStringLiteral("ranked"), Json::boolean(raw, QStringLiteral("ranked")));
    out.insert(QStringLiteral("qualified"), Json::boolean(raw, QStringLiteral("qualified")));

    const QJsonValue metadata_value = raw.value(QStringLiteral("metadata"));
    // Metadata, like the stats below, is written only when the source has it as an object;
    // otherwise the key is absent.
    if (metadata_value.isObject()) {
        const QJsonObject m = metadata_value.toObject();
        QJsonObject metadata;
        metadata.insert(QStringLiteral("songName"), Json::text_of(m.value(QStringLiteral("songName"))));
        metadata.insert(QStringLiteral("songAuthorName"), Json::text_of(m.value(QStringLiteral("songAuthorName"))));
        metadata.insert(QStringLiteral("levelAuthorName"), Json::text_of(m.value(QStringLiteral("levelAuthorName"))));
        metadata.insert(QStringLiteral("bpm"), Json::number_of(m.value(QStringLiteral("bpm"))));
        metadata.insert(QStringLiteral("duration"), QJsonValue(Json::integer_of(m.value(QStringLiteral("duration")))));
        out.insert(QStringLiteral("metadata"), metadata);
    }

    const QJsonValue stats_value = raw.value(QStringLiteral("stats"));
    if (stats_value.isObject()) {
        const QJsonObject s = stats_value.toObject();
        QJsonObject stats;
        for (const char* key : {"plays", "downloads", "upvotes", "downvotes"}) {
            const QString name = QString::fromLatin1(key);
            stats.insert(name, QJsonValue(Json::integer_of(s.value(name))));
        }
        stats.insert(QStringLiteral("score"), Json::number_of(s.value(QStringLiteral("score"))));
        out.insert(QStringLiteral("stats"), stats);
    }

    // Only the first version is kept, the one latest_version() would return for a full list.
    QJsonObject version;
    QJsonArray diffs;
    const QJsonValue versions_value = raw.value(QStringLiteral("versions"));
    const QJsonArray versions = versions_value.isArray() ? versions_value.toArray() : QJsonArray();
    if (!versions.isEmpty() && versions.first().isObject()) {
        const QJsonObject v = versions.first().toObject();
        for (const char* key : {"hash", "downloadURL", "previewURL", "coverURL"}) {
            const QString name = QString::fromLatin1(key);
            version.insert(name, Json::text_of(v.value(name)));
        }
        const QJsonValue diffs_value = v.value(QStringLiteral("diffs"));
        const QJsonArray source = diffs_value.isArray() ? diffs_value.toArray() : QJsonArray();
        for (const QJsonValue& element : source) {
            // Elements that are not objects are passed over, as list_of() does.
            if (!element.isObject())
                continue;
            const QJsonObject d = element.toObject();
            QJsonObject diff;
            diff.insert(QStringLiteral("difficulty"), Json::text_of(d.value(QStringLiteral("difficulty"))));
            // The Standard default is written out here, so the stored form names the
            // characteristic even where the source did not.
            diff.insert(QStringLiteral("characteristic"),
                        Json::text_of(d.value(QStringLiteral("characteristic")), QStringLiteral("Standard")));
            diff.insert(QStringLiteral("nps"), Json::number_of(d.value(QStringLiteral("nps"))));
            diff.insert(QStringLiteral("notes"), QJsonValue(Json::integer_of(d.value(QStringLiteral("notes")))));
            diff.insert(QStringLiteral("seconds"), Json::number_of(d.value(QStringLiteral("seconds"))));
            diff.insert(QStringLiteral("length"), Json::number_of(d.value(QStringLiteral("length"))));
            diff.insert(QStringLiteral("stars"), Json::number_of(d.value(QStringLiteral("stars"))));
            // What a map needs goes along only when set, so maps without it
            // are stored as before.
            const double bl_stars = Json::number_of(d.value(QStringLiteral("blStars")));
            // Leaving it out loses nothing, because a missing member reads back as 0; the flags
            // below read back as false in the same way.
            if (bl_stars > 0.0)
                diff.insert(QStringLiteral("blStars"), bl_stars);
            for (const char* key : {"chroma", "ne", "me", "cinema", "vivify"}) {
                if (Json::boolean(d, QString::fromLatin1(key)))
                    diff.insert(QString::fromLatin1(key), true);
            }
            diffs.append(diff);
        }
    }
    version.insert(QStringLiteral("diffs"), diffs);
    // Exactly one version is written in every case. If the source had none, it is an object with
    // just an empty diffs list, so a map read back has a non-null latest_version() with empty hash
    // and URLs.
    out.insert(QStringLiteral("versions"), QJsonArray{version});
    return out;
}

// The list and the redirect sit at the top level of the answer, the counters inside its info
// object. An answer without docs gives an empty list, and one without info gives zero counters.
SearchPagePtr SearchPage::from_dict(const QJsonObject& d)
{
    auto page = std::make_shared<SearchPage>();
    page->docs = list_of<Map>(d, QStringLiteral("docs"));
    const QJsonObject info = Json::object(d, QStringLiteral("info"));
    page->total = Json::integer_of(info.value(QStringLiteral("total")));
    page->pages = Json::integer_of(info.value(QStringLiteral("pages")));
    // Trimmed so that a redirect of blanks alone becomes empty and is not taken for a map id.
    page->redirect = Json::text_of(d.value(QStringLiteral("redirect"))).trimmed();
    return page;
}

}  // namespace BSModels
