/*
 * Turns import tracks and their candidate maps into JSON records and back. Reading is lenient: a
 * text or flag of the wrong type falls back to its default, and a candidate without a usable map
 * is dropped, so one bad member does not lose the record. Between the two directions maps stay
 * packed as text; reading packs them and writing parses them again. A candidate's map read from a
 * record is brought to its slim form, while a track's own map is packed as it stands.
 */
#include "import/import_track.h"

#include "catalogue/bs_models.h"
#include "net/json.h"

namespace {

// These are the member names of the stored records. Changing a text here makes that member count
// as missing in files already written.
const QString K_TITLE = QStringLiteral("title");
const QString K_ARTISTS = QStringLiteral("artists");
const QString K_DURATION = QStringLiteral("duration");
const QString K_STATUS = QStringLiteral("status");
const QString K_SCORE = QStringLiteral("score");
const QString K_TITLE_SCORE = QStringLiteral("title_score");
const QString K_ARTIST_SCORE = QStringLiteral("artist_score");
const QString K_AUTOMAPPER = QStringLiteral("automapper");
const QString K_MAP = QStringLiteral("map");
const QString K_CHECKED = QStringLiteral("checked");
const QString K_CANDIDATES = QStringLiteral("candidates");
const QString K_CANDIDATE_INDEX = QStringLiteral("candidate_index");
const QString K_FOUND = QStringLiteral("found_candidates");
const QString K_QUERY_TITLE = QStringLiteral("query_title");
const QString K_QUERY_ARTISTS = QStringLiteral("query_artists");
const QString K_QUERY_DIFFICULTIES = QStringLiteral("query_difficulties");
const QString K_SEARCH_ERROR = QStringLiteral("search_error");
const QString K_ANALOG = QStringLiteral("analog");
const QString K_PREVIOUS = QStringLiteral("previous");

QString text_of(const QJsonValue& value)
{
    return value.isString() ? value.toString() : QString();
}

bool bool_of(const QJsonValue& value)
{
    return value.isBool() && value.toBool();
}

}  // namespace

// A number id and the same id written as text give equal results. A missing id, or one of another
// type such as null, gives an empty string.
QString import_map_id(const QJsonObject& map)
{
    const QJsonValue id = map.value(QStringLiteral("id"));
    return id.isString() || id.isDouble() ? Json::to_text(id) : QString();
}

// ---- packed maps --------------------------------------------------------------

PackedMap::PackedMap(const QJsonObject& map)
{
    // An empty object leaves text and id empty, so it equals a default PackedMap and isEmpty()
    // holds. Packed as "{}" it would count as a map.
    if (map.isEmpty())
        return;
    _text = Json::compact(map);
    _id = import_map_id(map);
}

// The caller answers for both arguments: the text is not parsed here, nor the id compared with it.
// Equality looks at the text alone, byte by byte, so other spacing would make the same map
// unequal. For empty text or "{}" the id is dropped too.
PackedMap PackedMap::from_text(QByteArray compact, QString id)
{
    PackedMap map;
    if (compact.isEmpty() || compact == "{}")
        return map;
    map._text = std::move(compact);
    map._id = std::move(id);
    return map;
}

// Parses the text anew on each call, so keep the result in a local when reading several members.
QJsonObject PackedMap::object() const
{
    return _text.isEmpty() ? QJsonObject() : Json::parse_object(_text);
}

// ---- candidates ---------------------------------------------------------------

QJsonObject ImportCandidate::to_json() const
{
    return QJsonObject{
        {K_MAP, map.object()},
        {K_SCORE, score},
        {K_TITLE_SCORE, title_score},
        {K_ARTIST_SCORE, artist_score},
        {K_AUTOMAPPER, automapper},
        {K_ANALOG, analog},
        {K_PREVIOUS, previous},
    };
}

// A map as the store keeps candidates, compact already: only the members
// Map::slim writes, one version. Such a map is taken as it is (a file of a
// long import holds tens of thousands of them); any other is made compact.
bool looks_slim(const QJsonObject& map)
{
    static const QStringList members{QStringLiteral("automapper"), QStringLiteral("id"),
                                     QStringLiteral("metadata"),   QStringLiteral("name"),
                                     QStringLiteral("qualified"),  QStringLiteral("ranked"),
                                     QStringLiteral("stats"),      QStringLiteral("uploaded"),
                                     QStringLiteral("versions")};
    const QStringList keys = map.keys();
    // Keys of an object are unique, so ten or more cannot all be among these nine names. Fewer may
    // pass, but "versions" must be there for the last test.
    if (keys.size() > members.size())
        return false;
    for (const QString& key : keys)
        if (!members.contains(key))
            return false;
    const QJsonValue versions = map.value(QStringLiteral("versions"));
    return versions.isArray() && versions.toArray().size() == 1;
}

std::optional<ImportCandidate> ImportCandidate::from_json(const QJsonValue& element)
{
    if (!element.isObject())
        return std::nullopt;
    const QJsonObject entry = element.toObject();
    const QJsonValue map = entry.value(K_MAP);
    if (!map.isObject() || map.toObject().isEmpty())
        return std::nullopt;
    const QJsonObject object = map.toObject();
    // Both branches have to end in the slim form: candidates compare by the text of their maps,
    // and a full copy would differ from a slim one.
    return from_parts(entry, PackedMap(looks_slim(object) ? object : BSModels::Map::slim(object)));
}

// Does not test the map for emptiness or slim form. from_json has seen to both before it calls
// this; another caller has to do the same.
ImportCandidate ImportCandidate::from_parts(const QJsonObject& entry, PackedMap map)
{
    ImportCandidate candidate;
    candidate.map = std::move(map);
    candidate.score = Json::number_of(entry.value(K_SCORE));
    candidate.title_score = Json::number_of(entry.value(K_TITLE_SCORE));
    candidate.artist_score = Json::number_of(entry.value(K_ARTIST_SCORE));
    candidate.automapper = bool_of(entry.value(K_AUTOMAPPER));
    candidate.analog = bool_of(entry.value(K_ANALOG));
    candidate.previous = bool_of(entry.value(K_PREVIOUS));
    return candidate;
}

QList<ImportCandidate> ImportCandidate::list_from_json(const QJsonValue& list, int limit)
{
    QList<ImportCandidate> out;
    if (!list.isArray())
        return out;
    for (const QJsonValue& element : list.toArray()) {
        // Counts usable candidates, not list elements: with limit 2, the list [null, a, b, c]
        // gives a and b. Testing before from_json spares the work on the rest of a long list. A
        // limit of 0 gives an empty list.
        if (out.size() >= limit)
            break;
        if (std::optional<ImportCandidate> candidate = from_json(element))
            out.append(std::move(*candidate));
    }
    return out;
}

QJsonArray ImportCandidate::list_to_json(const QList<ImportCandidate>& list)
{
    QJsonArray out;
    for (const ImportCandidate& candidate : list)
        out.append(candidate.to_json());
    return out;
}

// ---- tracks -------------------------------------------------------------------

ImportTrack ImportTrack::from_entry(const QJsonObject& entry)
{
    ImportTrack track;
    track.title = text_of(entry.value(K_TITLE));
    track.artists = text_of(entry.value(K_ARTISTS));
    track.duration = Json::integer_of(entry.value(K_DURATION));
    return track;
}

ImportTrack ImportTrack::from_json(const QJsonObject& in, int candidate_limit)
{
    ImportTrack track = from_entry(in);
    // A status the store does not know is taken for a track never scored;
    // a checked track's status is derived anew from its scores anyway.
    track.status = BSMatcher::verdict_from_name(text_of(in.value(K_STATUS))).value_or(BSMatcher::Verdict::New);
    track.score = Json::number_of(in.value(K_SCORE));
    track.title_score = Json::number_of(in.value(K_TITLE_SCORE));
    track.artist_score = Json::number_of(in.value(K_ARTIST_SCORE));
    track.automapper = bool_of(in.value(K_AUTOMAPPER));
    // Not slimmed, unlike the maps of candidates, so members beyond the slim ones are still there
    // after a save and a load.
    track.map = PackedMap(Json::object(in, K_MAP));
    track.checked = bool_of(in.value(K_CHECKED));
    track.candidates = ImportCandidate::list_from_json(in.value(K_CANDIDATES), candidate_limit);
    track.candidate_index = Json::integer_of(in.value(K_CANDIDATE_INDEX));
    track.query_title = text_of(in.value(K_QUERY_TITLE));
    track.query_artists = text_of(in.value(K_QUERY_ARTISTS));
    for (const QJsonValue& label : Json::array(in, K_QUERY_DIFFICULTIES))
        if (label.isString())
            track.query_difficulties.append(label.toString());
    track.search_error = text_of(in.value(K_SEARCH_ERROR));
    return track;
}

// Each map is parsed from its text here, so a save costs one parse per stored map, those of both
// candidate lists included. A track with found candidates does not compare equal to its copy read
// back, as from_json leaves that list empty.
QJsonObject ImportTrack::to_json() const
{
    QJsonObject out{
        {K_TITLE, title},
        {K_ARTISTS, artists},
        {K_DURATION, QJsonValue(duration)},
        {K_STATUS, BSMatcher::verdict_name(status)},
        {K_SCORE, score},
        {K_TITLE_SCORE, title_score},
        {K_ARTIST_SCORE, artist_score},
        {K_AUTOMAPPER, automapper},
        {K_MAP, map.object()},
        {K_CHECKED, checked},
        {K_CANDIDATES, ImportCandidate::list_to_json(candidates)},
        {K_CANDIDATE_INDEX, QJsonValue(candidate_index)},
        {K_FOUND, ImportCandidate::list_to_json(found_candidates)},
        {K_QUERY_TITLE, query_title},
        {K_QUERY_ARTISTS, query_artists},
        {K_QUERY_DIFFICULTIES, QJsonArray::fromStringList(query_difficulties)},
    };
    // Written only when there is one, so a file without failures reads as before.
    if (!search_error.isEmpty())
        out.insert(K_SEARCH_ERROR, search_error);
    return out;
}
