#pragma once

#include "import/bs_matcher.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// A map object kept as its compact JSON text, with its id at hand. A long
// import holds tens of thousands of maps, and a parsed object takes several
// times the memory of its text; the object is made again when asked for.
class PackedMap {
public:
    PackedMap() = default;
    explicit PackedMap(const QJsonObject& map);
    // From text that is compact JSON of an object already, and its id.
    static PackedMap from_text(QByteArray compact, QString id);

    bool isEmpty() const { return _text.isEmpty(); }
    QJsonObject object() const;
    // As the records compare maps: a number id counts in its text form.
    const QString& id() const { return _id; }
    const QByteArray& text() const { return _text; }

    bool operator==(const PackedMap& other) const { return _text == other._text; }

private:
    QByteArray _text;  // empty for no map (and for an empty object)
    QString _id;
};

// One candidate map of an import track: the map's compact object and how
// well it fits the track.
struct ImportCandidate {
    PackedMap map;  // the compact object of BSModels::Map::slim, never empty
    double score = 0.0;
    double title_score = 0.0;
    double artist_score = 0.0;
    bool automapper = false;
    bool analog = false;    // the matcher took it for a match by title only
    bool previous = false;  // it was in the card before the user's last choice

    QString map_id() const { return map.id(); }

    // The entry as the import file holds it.
    QJsonObject to_json() const;
    // Nothing for an element that is no object or has no non-empty "map"
    // object; the map is made compact.
    static std::optional<ImportCandidate> from_json(const QJsonValue& element);
    // The entry's other members read as from_json reads them, with its map.
    static ImportCandidate from_parts(const QJsonObject& entry, PackedMap map);
    // Of a list read from a file: usable elements, at most `limit`.
    static QList<ImportCandidate> list_from_json(const QJsonValue& list, int limit);
    static QJsonArray list_to_json(const QList<ImportCandidate>& list);

    bool operator==(const ImportCandidate&) const = default;
};

// One playlist track of the import with its match state. Only the import
// file's reader and writer see it as JSON; everything else reads fields.
struct ImportTrack {
    QString title;
    QString artists;
    qint64 duration = 0;
    BSMatcher::Verdict status = BSMatcher::Verdict::New;
    double score = 0.0;
    double title_score = 0.0;
    double artist_score = 0.0;
    bool automapper = false;
    // The chosen map as BeatSaver sent it (or compact, when it came from a
    // candidate); empty when there is none.
    PackedMap map;
    // The automatic search has handled this track.
    bool checked = false;
    QList<ImportCandidate> candidates;
    qint64 candidate_index = 0;
    // The last manual re-search's entries, waiting for the user's choice.
    QList<ImportCandidate> found_candidates;
    QString query_title;
    QString query_artists;
    QStringList query_difficulties;
    // Why the last automatic search of this track got no answer at all (every
    // query failed); empty when it got one. Such a track stays unchecked.
    QString search_error;

    bool has_map() const { return !map.isEmpty(); }
    QString map_id() const { return map.id(); }

    // A new track of a playlist reader's entry ("title", "artists", "duration").
    static ImportTrack from_entry(const QJsonObject& entry);
    // A record of the import file; members of another type count as missing.
    // "candidates" keep at most candidate_limit usable entries;
    // "found_candidates" are never read (a restart forgets them).
    static ImportTrack from_json(const QJsonObject& record, int candidate_limit);
    // The record as the import file holds it, every key written.
    QJsonObject to_json() const;

    bool operator==(const ImportTrack&) const = default;
};

// As the records compare maps: a number id counts in its text form.
QString import_map_id(const QJsonObject& map);
