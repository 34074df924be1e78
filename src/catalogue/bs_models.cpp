#include "catalogue/bs_models.h"

#include "catalogue/bs_util.h"
#include "net/json.h"

#include <QJsonArray>

#include <algorithm>
#include <cmath>
#include <limits>

namespace BSModels {

namespace {

// A member of any type in its text form. Null counts as absent, so a null
// "characteristic" still reads as "Standard".
QString text_of(const QJsonObject& d, const QString& key, const QString& fallback = {})
{
    const QJsonValue v = d.value(key);
    if (v.isUndefined() || v.isNull())
        return fallback;
    return Json::to_text(v);
}

qint64 int_of(const QJsonObject& d, const QString& key)
{
    return BSUtil::int_or(d.value(key), 0);
}

double real_of(const QJsonObject& d, const QString& key)
{
    return BSUtil::num(d.value(key));
}

bool bool_of(const QJsonObject& d, const QString& key)
{
    return Json::boolean(d, key, false);
}

// Counters come from outside and may sit at the ends of the range.
qint64 add_saturated(qint64 a, qint64 b)
{
    qint64 sum = 0;
    if (!__builtin_add_overflow(a, b, &sum))
        return sum;
    return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
}

qint64 round_to_int(double d)
{
    if (std::isnan(d))
        return 0;
    constexpr double LIMIT = 9223372036854775808.0;  // 2^63
    const double r = std::round(d);  // half away from zero
    if (r >= LIMIT)
        return std::numeric_limits<qint64>::max();
    if (r <= -LIMIT)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(r);
}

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

bool is_note_characteristic(const QString& characteristic)
{
    return characteristic != u"LightShow" && characteristic != u"Lawless";
}

QString clock_text(qint64 seconds)
{
    return QString::number(seconds / 60) + u':'
        + QString::number(seconds % 60).rightJustified(2, u'0');
}

}  // namespace

DiffPtr Diff::from_dict(const QJsonObject& d)
{
    auto diff = std::make_shared<Diff>();
    diff->characteristic = text_of(d, QStringLiteral("characteristic"), QStringLiteral("Standard"));
    diff->difficulty = text_of(d, QStringLiteral("difficulty"));
    diff->njs = real_of(d, QStringLiteral("njs"));
    diff->offset = real_of(d, QStringLiteral("offset"));
    diff->notes = int_of(d, QStringLiteral("notes"));
    diff->bombs = int_of(d, QStringLiteral("bombs"));
    diff->obstacles = int_of(d, QStringLiteral("obstacles"));
    diff->nps = real_of(d, QStringLiteral("nps"));
    diff->length = real_of(d, QStringLiteral("length"));
    diff->events = int_of(d, QStringLiteral("events"));
    diff->chroma = bool_of(d, QStringLiteral("chroma"));
    diff->me = bool_of(d, QStringLiteral("me"));
    diff->ne = bool_of(d, QStringLiteral("ne"));
    diff->cinema = bool_of(d, QStringLiteral("cinema"));
    diff->seconds = real_of(d, QStringLiteral("seconds"));
    diff->stars = real_of(d, QStringLiteral("stars"));
    diff->max_score = int_of(d, QStringLiteral("maxScore"));
    diff->environment = text_of(d, QStringLiteral("environment"));
    return diff;
}

VersionPtr Version::from_dict(const QJsonObject& d)
{
    auto version = std::make_shared<Version>();
    version->hash = text_of(d, QStringLiteral("hash"));
    version->key = text_of(d, QStringLiteral("key"));
    version->state = text_of(d, QStringLiteral("state"));
    version->created_at = text_of(d, QStringLiteral("createdAt"));
    version->sage_score = int_of(d, QStringLiteral("sageScore"));
    version->download_url = text_of(d, QStringLiteral("downloadURL"));
    version->cover_url = text_of(d, QStringLiteral("coverURL"));
    version->preview_url = text_of(d, QStringLiteral("previewURL"));
    version->diffs = list_of<Diff>(d, QStringLiteral("diffs"));
    return version;
}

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
    stats->plays = int_of(d, QStringLiteral("plays"));
    stats->downloads = int_of(d, QStringLiteral("downloads"));
    stats->upvotes = int_of(d, QStringLiteral("upvotes"));
    stats->downvotes = int_of(d, QStringLiteral("downvotes"));
    stats->score = real_of(d, QStringLiteral("score"));
    stats->reviews = int_of(d, QStringLiteral("reviews"));
    stats->sentiment = text_of(d, QStringLiteral("sentiment"));
    return stats;
}

double Stats::rating_percent() const
{
    // In reals: the sum of two counters may not fit an integer.
    const double total = double(upvotes) + double(downvotes);
    if (total <= 0.0)
        return 0.0;
    return 100.0 * double(upvotes) / total;
}

MetadataPtr Metadata::from_dict(const QJsonObject& d)
{
    auto metadata = std::make_shared<Metadata>();
    metadata->bpm = real_of(d, QStringLiteral("bpm"));
    metadata->duration = int_of(d, QStringLiteral("duration"));
    metadata->song_name = text_of(d, QStringLiteral("songName"));
    metadata->song_sub_name = text_of(d, QStringLiteral("songSubName"));
    metadata->song_author_name = text_of(d, QStringLiteral("songAuthorName"));
    metadata->level_author_name = text_of(d, QStringLiteral("levelAuthorName"));
    return metadata;
}

QString Metadata::duration_text() const
{
    if (duration <= 0)
        return QStringLiteral("—");
    return clock_text(duration);
}

UploaderPtr Uploader::from_dict(const QJsonObject& d)
{
    auto uploader = std::make_shared<Uploader>();
    uploader->id = int_of(d, QStringLiteral("id"));
    uploader->name = text_of(d, QStringLiteral("name"));
    uploader->hash = text_of(d, QStringLiteral("hash"));
    uploader->avatar = text_of(d, QStringLiteral("avatar"));
    uploader->type = text_of(d, QStringLiteral("type"));
    uploader->admin = bool_of(d, QStringLiteral("admin"));
    uploader->curator = bool_of(d, QStringLiteral("curator"));
    uploader->senior_curator = bool_of(d, QStringLiteral("seniorCurator"));
    uploader->verified_mapper = bool_of(d, QStringLiteral("verifiedMapper"));
    uploader->playlist_url = text_of(d, QStringLiteral("playlistUrl"));
    return uploader;
}

UserPtr User::from_dict(const QJsonObject& d)
{
    auto user = std::make_shared<User>();
    user->id = int_of(d, QStringLiteral("id"));
    user->name = text_of(d, QStringLiteral("name"));
    user->description = text_of(d, QStringLiteral("description"));
    user->hash = text_of(d, QStringLiteral("hash"));
    user->avatar = text_of(d, QStringLiteral("avatar"));
    user->stats = Json::object(d, QStringLiteral("stats"));
    user->follow_data = Json::object(d, QStringLiteral("followData"));
    user->type = text_of(d, QStringLiteral("type"));
    user->admin = bool_of(d, QStringLiteral("admin"));
    user->curator = bool_of(d, QStringLiteral("curator"));
    user->senior_curator = bool_of(d, QStringLiteral("seniorCurator"));
    user->verified_mapper = bool_of(d, QStringLiteral("verifiedMapper"));
    user->playlist_url = text_of(d, QStringLiteral("playlistUrl"));
    return user;
}

qint64 User::total_maps() const
{
    return int_of(stats, QStringLiteral("totalMaps"));
}

qint64 User::total_upvotes() const
{
    return int_of(stats, QStringLiteral("totalUpvotes"));
}

qint64 User::total_downvotes() const
{
    return int_of(stats, QStringLiteral("totalDownvotes"));
}

double User::avg_score() const
{
    return real_of(stats, QStringLiteral("avgScore"));
}

qint64 User::followers() const
{
    return int_of(follow_data, QStringLiteral("followers"));
}

bool User::is_verified() const
{
    return verified_mapper || curator || senior_curator || admin;
}

MapPtr Map::from_dict(const QJsonObject& d)
{
    auto map = std::make_shared<Map>();
    map->id = text_of(d, QStringLiteral("id"));
    map->name = text_of(d, QStringLiteral("name"));
    map->description = text_of(d, QStringLiteral("description"));
    map->uploader = Uploader::from_dict(Json::object(d, QStringLiteral("uploader")));
    map->metadata = Metadata::from_dict(Json::object(d, QStringLiteral("metadata")));
    map->stats = Stats::from_dict(Json::object(d, QStringLiteral("stats")));
    map->versions = list_of<Version>(d, QStringLiteral("versions"));
    map->tags = BSUtil::strings(d.value(QStringLiteral("tags")));
    map->uploaded = text_of(d, QStringLiteral("uploaded"));
    map->created_at = text_of(d, QStringLiteral("createdAt"));
    map->updated_at = text_of(d, QStringLiteral("updatedAt"));
    map->last_published_at = text_of(d, QStringLiteral("lastPublishedAt"));
    map->automapper = bool_of(d, QStringLiteral("automapper"));
    map->ranked = bool_of(d, QStringLiteral("ranked"));
    map->qualified = bool_of(d, QStringLiteral("qualified"));
    map->bookmarked = bool_of(d, QStringLiteral("bookmarked"));
    map->bl_ranked = bool_of(d, QStringLiteral("blRanked"));
    map->bl_qualified = bool_of(d, QStringLiteral("blQualified"));
    map->declared_ai = text_of(d, QStringLiteral("declaredAi"));
    map->raw = d;
    return map;
}

VersionPtr Map::latest_version() const
{
    return versions.isEmpty() ? VersionPtr() : versions.first();
}

QString Map::preview_url() const
{
    const VersionPtr version = latest_version();
    return version ? version->preview_url : QString();
}

QString Map::cover_url() const
{
    const VersionPtr version = latest_version();
    return version ? version->cover_url : QString();
}

QString Map::download_url() const
{
    const VersionPtr version = latest_version();
    return version ? version->download_url : QString();
}

QString Map::hash() const
{
    const VersionPtr version = latest_version();
    return version ? version->hash : QString();
}

QStringList Map::difficulty_names() const
{
    const VersionPtr version = latest_version();
    return version ? version->difficulty_names() : QStringList();
}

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

qint64 Map::note_count() const
{
    qint64 total = 0;
    for (const DiffPtr& diff : note_diffs())
        total = add_saturated(total, diff->notes);
    return total;
}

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
        if (labels.contains(label) || label != BSUtil::difficulty_short(diff->difficulty))
            labelled = true;
        labels.append(label);
        values.append(BSUtil::compact_number(diff->notes));
    }
    if (!labelled)
        return values.join(u'/');
    QStringList parts;
    for (qsizetype i = 0; i < values.size(); ++i)
        parts.append(labels.at(i) + QStringLiteral(" — ") + values.at(i));
    return parts.join(QStringLiteral(", "));
}

qint64 Map::duration_seconds() const
{
    if (metadata && metadata->duration > 0)
        return metadata->duration;
    const VersionPtr version = latest_version();
    if (!version)
        return 0;
    // Light shows count here: they last as long as the song.
    double longest = 0.0;
    for (const DiffPtr& diff : version->diffs) {
        if (diff)
            longest = std::max(longest, diff->length);
    }
    return round_to_int(longest);
}

double Map::diff_npm(const Diff* diff)
{
    if (!diff)
        return 0.0;
    double value = 0.0;
    if (diff->nps > 0.0) {
        value = diff->nps * 60.0;
    } else {
        const double seconds = diff->seconds > 0.0 ? diff->seconds : diff->length;
        if (seconds > 0.0 && diff->notes > 0)
            value = double(diff->notes) / seconds * 60.0;
    }
    // Absurd inputs can overflow to infinity; that is no rate to show.
    return std::isfinite(value) ? value : 0.0;
}

double Map::npm() const
{
    double best = 0.0;
    for (const DiffPtr& diff : note_diffs())
        best = std::max(best, diff_npm(diff.get()));
    return best;
}

QString Map::npm_text() const
{
    const double value = npm();
    if (value <= 0.0)
        return QString();
    return QStringLiteral("NPM ") + QString::number(value, 'f', 0);
}

bool Map::has_difficulty(const QString& label) const
{
    if (label.isEmpty())
        return true;
    return difficulty_names().contains(label);
}

qint64 Map::votes() const
{
    return stats ? add_saturated(stats->upvotes, stats->downvotes) : 0;
}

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
        if (diff && diff->characteristic == u"Standard" && diff->stars > 0.0)
            return diff->stars;
    }
    return 0.0;
}

QString Map::uploaded_date() const
{
    // Ten characters, not ten UTF-16 units.
    qsizetype units = 0;
    int chars = 0;
    while (units < uploaded.size() && chars < 10) {
        const bool pair = uploaded.at(units).isHighSurrogate() && units + 1 < uploaded.size()
            && uploaded.at(units + 1).isLowSurrogate();
        units += pair ? 2 : 1;
        ++chars;
    }
    return chars < 10 ? uploaded : uploaded.left(units);
}

QJsonObject Map::slim(const QJsonObject& raw)
{
    QJsonObject out;
    out.insert(QStringLiteral("id"), text_of(raw, QStringLiteral("id")));
    out.insert(QStringLiteral("name"), text_of(raw, QStringLiteral("name")));
    out.insert(QStringLiteral("uploaded"), text_of(raw, QStringLiteral("uploaded")));
    out.insert(QStringLiteral("automapper"), bool_of(raw, QStringLiteral("automapper")));
    out.insert(QStringLiteral("ranked"), bool_of(raw, QStringLiteral("ranked")));
    out.insert(QStringLiteral("qualified"), bool_of(raw, QStringLiteral("qualified")));

    const QJsonValue metadata_value = raw.value(QStringLiteral("metadata"));
    if (metadata_value.isObject()) {
        const QJsonObject m = metadata_value.toObject();
        QJsonObject metadata;
        metadata.insert(QStringLiteral("songName"), text_of(m, QStringLiteral("songName")));
        metadata.insert(QStringLiteral("songAuthorName"), text_of(m, QStringLiteral("songAuthorName")));
        metadata.insert(QStringLiteral("levelAuthorName"), text_of(m, QStringLiteral("levelAuthorName")));
        metadata.insert(QStringLiteral("bpm"), real_of(m, QStringLiteral("bpm")));
        metadata.insert(QStringLiteral("duration"), QJsonValue(int_of(m, QStringLiteral("duration"))));
        out.insert(QStringLiteral("metadata"), metadata);
    }

    const QJsonValue stats_value = raw.value(QStringLiteral("stats"));
    if (stats_value.isObject()) {
        const QJsonObject s = stats_value.toObject();
        QJsonObject stats;
        for (const char* key : {"plays", "downloads", "upvotes", "downvotes"}) {
            const QString name = QString::fromLatin1(key);
            stats.insert(name, QJsonValue(int_of(s, name)));
        }
        stats.insert(QStringLiteral("score"), real_of(s, QStringLiteral("score")));
        out.insert(QStringLiteral("stats"), stats);
    }

    QJsonObject version;
    QJsonArray diffs;
    const QJsonValue versions_value = raw.value(QStringLiteral("versions"));
    const QJsonArray versions = versions_value.isArray() ? versions_value.toArray() : QJsonArray();
    if (!versions.isEmpty() && versions.first().isObject()) {
        const QJsonObject v = versions.first().toObject();
        for (const char* key : {"hash", "downloadURL", "previewURL", "coverURL"}) {
            const QString name = QString::fromLatin1(key);
            version.insert(name, text_of(v, name));
        }
        const QJsonValue diffs_value = v.value(QStringLiteral("diffs"));
        const QJsonArray source = diffs_value.isArray() ? diffs_value.toArray() : QJsonArray();
        for (const QJsonValue& element : source) {
            if (!element.isObject())
                continue;
            const QJsonObject d = element.toObject();
            QJsonObject diff;
            diff.insert(QStringLiteral("difficulty"), text_of(d, QStringLiteral("difficulty")));
            diff.insert(QStringLiteral("characteristic"),
                        text_of(d, QStringLiteral("characteristic"), QStringLiteral("Standard")));
            diff.insert(QStringLiteral("nps"), real_of(d, QStringLiteral("nps")));
            diff.insert(QStringLiteral("notes"), QJsonValue(int_of(d, QStringLiteral("notes"))));
            diff.insert(QStringLiteral("seconds"), real_of(d, QStringLiteral("seconds")));
            diff.insert(QStringLiteral("length"), real_of(d, QStringLiteral("length")));
            diff.insert(QStringLiteral("stars"), real_of(d, QStringLiteral("stars")));
            diffs.append(diff);
        }
    }
    version.insert(QStringLiteral("diffs"), diffs);
    out.insert(QStringLiteral("versions"), QJsonArray{version});
    return out;
}

SearchPagePtr SearchPage::from_dict(const QJsonObject& d)
{
    auto page = std::make_shared<SearchPage>();
    page->docs = list_of<Map>(d, QStringLiteral("docs"));
    const QJsonObject info = Json::object(d, QStringLiteral("info"));
    page->total = int_of(info, QStringLiteral("total"));
    page->pages = int_of(info, QStringLiteral("pages"));
    return page;
}

}  // namespace BSModels
