/*
 * Derives an earlier version for a regular sample of the catalogue's maps and answers hash lookups
 * across both old and current versions. The constructor does all the building; afterwards the list
 * and its hash index stay unchanged, which keeps the pointers given out valid as long as the
 * object lives. The catalogue is held by reference and must outlive it.
 */
#include "versions.h"

#include "media.h"
#include "support/map_archive.h"

#include <QJsonArray>
#include <QJsonDocument>

Versions::Versions(const Catalogue& catalogue, const QString& base) : _catalogue(catalogue)
{
    const QList<Catalogue::Map>& maps = catalogue.maps();
    // A catalogue of 25 maps gives indices 2, 12 and 22.
    for (int i = OFFSET; i < maps.size(); i += EVERY) {
        const Catalogue::Map& map = maps.at(i);
        Old old;
        old.map = i;
        old.song = map.song;
        old.files = catalogue.difficulty_files(map);
        // The earlier version had one difficulty less (or, with only one, an
        // unfinished song name).
        if (old.files.size() > 1)
            old.files.removeLast();
        else
            old.song = map.song + QStringLiteral(" (черновик)");
        // Computed only after the song and file list are final, since both go into the hashed
        // content.
        old.hash = MapArchive::beatsaver_hash(MapArchive::synthetic_map(old.song, old.files));

        QJsonObject version = map.doc.value(QStringLiteral("versions")).toArray().first().toObject();
        const QString files = base + QStringLiteral("/cdn/") + old.hash;
        version.insert(QStringLiteral("hash"), old.hash);
        version.insert(QStringLiteral("downloadURL"), files + QStringLiteral(".zip"));
        version.insert(QStringLiteral("coverURL"), files + QLatin1Char('.') + map.cover_format);
        version.insert(QStringLiteral("previewURL"), files + QStringLiteral(".mp3"));
        QJsonArray diffs = version.value(QStringLiteral("diffs")).toArray();
        // Drops entries from the end, as was done with the files, so the document lists no more
        // difficulties than the archive has.
        while (diffs.size() > old.files.size())
            diffs.removeLast();
        version.insert(QStringLiteral("diffs"), diffs);
        const QString created = map.uploaded.addDays(-30).toString(Qt::ISODateWithMs);
        version.insert(QStringLiteral("createdAt"), created);
        old.doc = map.doc;
        old.doc.insert(QStringLiteral("versions"), QJsonArray{version});
        // The size before the append is the index the new entry will get, so these two lines must
        // keep their order.
        _by_hash.insert(old.hash, int(_old.size()));
        _old.append(old);
    }
}

// Accepts a hash in either case; returns null when no earlier version has it.
const Versions::Old* Versions::by_hash(const QString& hash) const
{
    const auto it = _by_hash.constFind(hash.toLower());
    return it == _by_hash.constEnd() ? nullptr : &_old.at(*it);
}

QList<const Versions::Old*> Versions::of_map(const QString& id) const
{
    QList<const Old*> out;
    for (const Old& old : _old)
        if (_catalogue.maps().at(old.map).id == id.toLower())
            out.append(&old);
    return out;
}

QByteArray Versions::archive(const Old& old) const
{
    return Media::archive(old.song, old.files);
}

// Both branches resolve an old hash to the map's current document, not to Old::doc.
QByteArray Versions::hash_answer(const QString& segment, int* status, int limit) const
{
    const auto doc_of = [this](const QString& hash) -> const QJsonObject* {
        if (const Catalogue::Map* map = _catalogue.by_hash(hash))
            return &map->doc;
        if (const Old* old = by_hash(hash))
            return &_catalogue.maps().at(old->map).doc;
        return nullptr;
    };
    // Hashes past the limit are left out of the answer altogether, not reported as null.
    const QStringList hashes = segment.toLower().split(QLatin1Char(','), Qt::SkipEmptyParts).mid(0, limit);
    *status = 200;
    // The comma decides the form, not just the count: "abc," holds one hash but still gets the
    // keyed object. An empty segment gives an empty object with status 200.
    if (hashes.size() == 1 && !segment.contains(QLatin1Char(','))) {
        const QJsonObject* doc = doc_of(hashes.first());
        if (!doc) {
            *status = 404;
            return R"({"error":"Not Found"})";
        }
        return QJsonDocument(*doc).toJson(QJsonDocument::Compact);
    }
    QJsonObject answer;
    for (const QString& hash : hashes) {
        const QJsonObject* doc = doc_of(hash);
        answer.insert(hash, doc ? QJsonValue(*doc) : QJsonValue(QJsonValue::Null));
    }
    return QJsonDocument(answer).toJson(QJsonDocument::Compact);
}
