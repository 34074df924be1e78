/*
 * Converts playlists between memory and JSON text, and builds their entries from catalogue maps.
 * Reading goes through a bounded file read and a capped parse into from_json, which puts known
 * members into fields and the rest into `extra`. to_json lays the fields back over that rest, or
 * over the earlier file, so unknown members survive a round trip. songs_for supplies entries for
 * writing and already leaves out the maps without a hash, which to_json would skip.
 */
#include "import/bplist.h"

#include "net/json.h"
#include "files/file_names.h"
#include "files/safe_file.h"
#include "import/import_file.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QHash>
#include <QSet>

namespace Bplist {

namespace {

// Text without a "data:" prefix is taken as bare base64. By default fromBase64 skips characters
// outside its alphabet instead of failing, so damaged text can still give bytes.
QByteArray decode_image(const QString& text)
{
    QString data = text.trimmed();
    if (data.startsWith(QLatin1String("data:"), Qt::CaseInsensitive)) {
        const qsizetype comma = data.indexOf(QLatin1Char(','));
        // A prefix without a comma has no data part; the empty result lets from_json try the other
        // image member.
        if (comma < 0)
            return {};
        data = data.mid(comma + 1);
    }
    return QByteArray::fromBase64(data.toLatin1());
}

// JPEG data starts with FF D8. Everything else is labelled PNG, the format cover_bytes produces.
QString image_prefix(const QByteArray& image)
{
    if (image.startsWith("\xFF\xD8"))
        return QStringLiteral("data:image/jpeg;base64,");
    return QStringLiteral("data:image/png;base64,");
}

// The same test as FileNames::usable: a single character that is neither a dot nor a blank is
// enough.
bool usable(const QString& name)
{
    for (const QChar c : name)
        if (c != QLatin1Char('.') && !c.isSpace())
            return true;
    return false;
}

}  // namespace

namespace {

// The reader and the writer share these member names, so a change here affects both directions.
const QString K_TITLE = QStringLiteral("playlistTitle");
const QString K_AUTHOR = QStringLiteral("playlistAuthor");
const QString K_DESCRIPTION = QStringLiteral("playlistDescription");
const QString K_IMAGE = QStringLiteral("image");
const QString K_IMAGE_STRING = QStringLiteral("imageString");
const QString K_SONGS = QStringLiteral("songs");
const QString K_CUSTOM = QStringLiteral("customData");
const QString K_ALLOW_DUPLICATES = QStringLiteral("AllowDuplicates");
const QString K_KEY = QStringLiteral("key");
const QString K_HASH = QStringLiteral("hash");
const QString K_SONG_NAME = QStringLiteral("songName");
const QString K_LEVEL_AUTHOR = QStringLiteral("levelAuthorName");
const QString K_DIFFICULTIES = QStringLiteral("difficulties");

// Works on its own copy, so the caller's object stays whole; a key that is absent is no error.
QJsonObject without(QJsonObject object, const QStringList& keys)
{
    for (const QString& key : keys)
        object.remove(key);
    return object;
}

}  // namespace

// Our fields are written over a base object and win over members of the same name. The base is
// either `earlier` or the playlist's `extra`, never a mix of both; songs choose their base one by
// one.
QByteArray to_json(const Playlist& playlist, const QJsonObject& earlier)
{
    // What the earlier file (or the file this playlist was read from) has
    // beyond our members stays.
    QJsonObject root = earlier.isEmpty() ? playlist.extra : earlier;
    QHash<QString, QJsonObject> earlier_songs;
    for (const QJsonValue& item : earlier.value(K_SONGS).toArray()) {
        const QJsonObject entry = item.toObject();
        const QString hash = entry.value(K_HASH).toString().toLower();
        // When a hash occurs more than once in the earlier file, its first entry counts.
        if (!hash.isEmpty() && !earlier_songs.contains(hash))
            earlier_songs.insert(hash, entry);
    }
    QJsonArray songs;
    for (const Song& song : playlist.songs) {
        // The mod finds a song by its hash alone.
        if (song.hash.isEmpty())
            continue;
        // The lookup ignores the letter case of the hash. A song the earlier file does not have
        // starts from its own `extra`.
        QJsonObject entry = earlier_songs.value(song.hash.toLower(), song.extra);
        entry.insert(K_KEY, song.key);
        entry.insert(K_HASH, song.hash);
        entry.insert(K_SONG_NAME, song.song_name);
        entry.insert(K_LEVEL_AUTHOR, song.level_author_name);
        if (!song.difficulties.isEmpty()) {
            QJsonArray difficulties;
            for (const Difficulty& difficulty : song.difficulties)
                difficulties.append(QJsonObject{{QStringLiteral("characteristic"), difficulty.characteristic},
                                                {QStringLiteral("name"), difficulty.name}});
            entry.insert(K_DIFFICULTIES, difficulties);
        } else {
            // Without this the difficulties of the earlier entry would outlive a song that no
            // longer names any.
            entry.remove(K_DIFFICULTIES);
        }
        songs.append(entry);
    }
    root.insert(K_TITLE, playlist.title);
    root.insert(K_AUTHOR, playlist.author);
    root.insert(K_DESCRIPTION, playlist.description);
    // The mod takes an empty image for a broken cover: no cover, no member.
    for (const QString& key : {K_IMAGE, K_IMAGE_STRING})
        if (root.value(key).isString() && root.value(key).toString().trimmed().isEmpty())
            root.remove(key);
    if (!playlist.image.isEmpty()) {
        // Only a base with "imageString" and no "image" gets the cover under "imageString". Blank
        // members are already gone by now, so a blank one does not decide the name.
        const QString key = root.contains(K_IMAGE_STRING) && !root.contains(K_IMAGE) ? K_IMAGE_STRING : K_IMAGE;
        root.insert(key, image_prefix(playlist.image) + QString::fromLatin1(playlist.image.toBase64()));
    }
    // A missing "customData", or one that is no object, becomes a new object here; an
    // "AllowDuplicates" already present keeps its value.
    QJsonObject custom = root.value(K_CUSTOM).toObject();
    if (!custom.contains(K_ALLOW_DUPLICATES))
        custom.insert(K_ALLOW_DUPLICATES, false);
    root.insert(K_CUSTOM, custom);
    root.insert(K_SONGS, songs);
    return Json::pretty(root);
}

namespace {

// The document with at most MAX_SONGS songs, read one song at a time: a file
// of many tiny entries takes far more memory parsed whole than its size.
std::optional<QJsonObject> capped_document(const QByteArray& data, int* left_out = nullptr)
{
    const std::optional<ImportFile::Pieces> pieces = ImportFile::cut_array(data, "songs", MAX_SONGS);
    if (!pieces)
        return std::nullopt;
    // The part around the songs is parsed by itself and has to be an object; otherwise from_json
    // reports failure.
    const QJsonValue head = Json::parse_value(pieces->head);
    if (!head.isObject())
        return std::nullopt;
    QJsonObject root = head.toObject();
    // Without a songs array the object is returned as it is, and `left_out` keeps the value the
    // caller gave it.
    if (!root.value(K_SONGS).isArray())
        return root;
    QJsonArray songs;
    // Counts only the songs past the cap: a total of 30005 with 30000 pieces gives 5. Damaged
    // entries dropped below are not included.
    if (left_out)
        *left_out = int(pieces->total - pieces->tracks.size());
    for (const QByteArrayView piece : pieces->tracks) {
        const std::optional<QJsonValue> song = Json::parse(piece.toByteArray());
        // One damaged entry is left out; the rest of the playlist stays readable.
        if (song)
            songs.append(*song);
    }
    root.insert(K_SONGS, songs);
    return root;
}

}  // namespace

Playlist from_json(const QByteArray& data, bool* ok)
{
    Playlist playlist;
    const std::optional<QJsonObject> parsed = capped_document(data, &playlist.songs_left_out);
    // Set before the early return, so the caller gets an answer on both paths.
    if (ok)
        *ok = parsed.has_value();
    if (!parsed)
        return playlist;
    // Texts are taken only where the file has strings (QJsonValue::toString
    // gives nothing for any other type): a number is no title.
    const QJsonObject& root = *parsed;
    playlist.title = root.value(K_TITLE).toString();
    playlist.author = root.value(K_AUTHOR).toString();
    playlist.description = root.value(K_DESCRIPTION).toString();
    playlist.image = decode_image(root.value(K_IMAGE).toString());
    // Reached when "image" is missing, is no string or decodes to nothing.
    if (playlist.image.isEmpty())
        playlist.image = decode_image(root.value(K_IMAGE_STRING).toString());
    // "customData" is not in this list, so it stays in `extra` and to_json can write it back.
    playlist.extra = without(root, {K_TITLE, K_AUTHOR, K_DESCRIPTION, K_IMAGE, K_IMAGE_STRING, K_SONGS});
    for (const QJsonValue& item : root.value(K_SONGS).toArray()) {
        if (!item.isObject())
            continue;
        const QJsonObject entry = item.toObject();
        Song song;
        song.key = entry.value(K_KEY).toString();
        song.hash = entry.value(K_HASH).toString();
        song.song_name = entry.value(K_SONG_NAME).toString();
        song.level_author_name = entry.value(K_LEVEL_AUTHOR).toString();
        for (const QJsonValue& value : entry.value(K_DIFFICULTIES).toArray()) {
            const QJsonObject difficulty = value.toObject();
            // An entry that is no object turns into an empty one through toObject(), so this check
            // skips both kinds.
            if (difficulty.isEmpty())
                continue;
            song.difficulties.append({difficulty.value(QStringLiteral("characteristic")).toString(),
                                      difficulty.value(QStringLiteral("name")).toString()});
        }
        song.extra = without(entry, {K_KEY, K_HASH, K_SONG_NAME, K_LEVEL_AUTHOR, K_DIFFICULTIES});
        playlist.songs.append(song);
    }
    return playlist;
}

// Missing, too large and unreadable files all end the same way: an empty playlist and false in
// `ok`.
Playlist read_file(const QString& path, bool* ok)
{
    // Only a regular file of a sane size is read; a FIFO or a huge file would hang or flood memory.
    const std::optional<QByteArray> data = SafeFile::read_data(path, MAX_FILE_BYTES);
    if (!data) {
        if (ok)
            *ok = false;
        return {};
    }
    return from_json(*data, ok);
}

// An unreadable file and an object without members look alike here, and to_json treats either as
// having no earlier file.
QJsonObject read_object(const QString& path)
{
    const std::optional<QByteArray> data = SafeFile::read_data(path, MAX_FILE_BYTES);
    if (!data)
        return {};
    return capped_document(*data).value_or(QJsonObject());
}

QString difficulty_name(const QString& label)
{
    if (label.isEmpty())
        return label;
    return label.left(1).toLower() + label.mid(1);
}

Song song_for(const BSModels::Map& map, const QStringList& labels)
{
    Song song;
    song.key = map.id;
    song.hash = map.hash();
    if (map.metadata) {
        song.song_name = map.metadata->song_name;
        song.level_author_name = map.metadata->level_author_name;
    }
    // Covers both a map without metadata and metadata with an empty song name.
    if (song.song_name.isEmpty())
        song.song_name = map.name;
    const BSModels::VersionPtr version = map.latest_version();
    if (!version || labels.isEmpty())
        return song;
    // Keeps one entry per characteristic and label. With the label "Hard" and a version that has
    // it for two characteristics, two entries result; a label listed twice adds nothing more. The
    // order follows the labels first, then the version's own list.
    QSet<QString> seen;
    for (const QString& label : labels) {
        for (const BSModels::DiffPtr& diff : version->diffs) {
            if (!diff || diff->difficulty.compare(label, Qt::CaseInsensitive) != 0)
                continue;
            const QString key = diff->characteristic + QLatin1Char('/') + label;
            if (seen.contains(key))
                continue;
            seen.insert(key);
            song.difficulties.append({diff->characteristic, difficulty_name(label)});
        }
    }
    return song;
}

QByteArray cover_bytes(const QImage& image)
{
    if (image.isNull())
        return {};
    QImage scaled = image;
    // Only larger images are scaled: 1024 x 512 becomes 512 x 256, while a small cover keeps its
    // size.
    if (image.width() > IMAGE_SIDE || image.height() > IMAGE_SIDE)
        scaled = image.scaled(IMAGE_SIDE, IMAGE_SIDE, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // A failed encoding gives empty bytes, which to_json takes as no new cover.
    if (!scaled.save(&buffer, "PNG"))
        return {};
    return bytes;
}

QList<Song> songs_for(const QList<BSModels::MapPtr>& maps, const QStringList& labels, int* without_hash)
{
    QList<Song> songs;
    QSet<QString> seen;
    int unhashed = 0;
    for (const BSModels::MapPtr& map : maps) {
        if (!map || map->id.isEmpty() || seen.contains(map->id))
            continue;
        // Marked before the hash is checked, so a map without a hash that is listed twice is
        // counted once. Null maps and maps without an id are passed over uncounted.
        seen.insert(map->id);
        Song song = song_for(*map, labels);
        if (song.hash.isEmpty()) {
            ++unhashed;
            continue;
        }
        songs.append(std::move(song));
    }
    if (without_hash)
        *without_hash = unhashed;
    return songs;
}

QString file_name(const QString& title, int n)
{
    // A blank left by a replaced separator at either end would end up before the extension.
    QString base = FileNames::sanitize(title).trimmed();
    if (!usable(base))
        base = QStringLiteral("playlist");
    // The extension's 7 bytes are reserved before the cut. "Mix" with n = 2 gives "Mix
    // (2).bplist".
    return FileNames::candidate_name(base, n, int(EXTENSION.toUtf8().size())) + EXTENSION;
}

}  // namespace Bplist
