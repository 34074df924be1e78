#include "import/bplist.h"

#include "net/json.h"
#include "files/file_names.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace Bplist {

namespace {

QString text_of(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? value.toString() : QString();
}

QByteArray decode_image(const QString& text)
{
    QString data = text.trimmed();
    if (data.startsWith(QLatin1String("data:"), Qt::CaseInsensitive)) {
        const qsizetype comma = data.indexOf(QLatin1Char(','));
        if (comma < 0)
            return {};
        data = data.mid(comma + 1);
    }
    return QByteArray::fromBase64(data.toLatin1());
}

QString image_prefix(const QByteArray& image)
{
    if (image.startsWith("\xFF\xD8"))
        return QStringLiteral("data:image/jpeg;base64,");
    return QStringLiteral("data:image/png;base64,");
}

bool usable(const QString& name)
{
    for (const QChar c : name)
        if (c != QLatin1Char('.') && !c.isSpace())
            return true;
    return false;
}

}  // namespace

QByteArray to_json(const Playlist& playlist)
{
    QJsonArray songs;
    for (const Song& song : playlist.songs) {
        QJsonObject entry;
        entry.insert(QStringLiteral("key"), song.key);
        entry.insert(QStringLiteral("hash"), song.hash);
        entry.insert(QStringLiteral("songName"), song.song_name);
        entry.insert(QStringLiteral("levelAuthorName"), song.level_author_name);
        if (!song.difficulties.isEmpty()) {
            QJsonArray difficulties;
            for (const Difficulty& difficulty : song.difficulties)
                difficulties.append(QJsonObject{{QStringLiteral("characteristic"), difficulty.characteristic},
                                                {QStringLiteral("name"), difficulty.name}});
            entry.insert(QStringLiteral("difficulties"), difficulties);
        }
        songs.append(entry);
    }
    QJsonObject root;
    root.insert(QStringLiteral("playlistTitle"), playlist.title);
    root.insert(QStringLiteral("playlistAuthor"), playlist.author);
    root.insert(QStringLiteral("playlistDescription"), playlist.description);
    root.insert(QStringLiteral("image"), playlist.image.isEmpty()
                                             ? QString()
                                             : image_prefix(playlist.image) +
                                                   QString::fromLatin1(playlist.image.toBase64()));
    root.insert(QStringLiteral("songs"), songs);
    return Json::pretty(root);
}

Playlist from_json(const QByteArray& data, bool* ok)
{
    Playlist playlist;
    const QJsonValue parsed = Json::parse_value(data);
    if (ok)
        *ok = parsed.isObject();
    if (!parsed.isObject())
        return playlist;
    const QJsonObject root = parsed.toObject();
    playlist.title = text_of(root, "playlistTitle");
    playlist.author = text_of(root, "playlistAuthor");
    playlist.description = text_of(root, "playlistDescription");
    playlist.image = decode_image(text_of(root, "image"));
    for (const QJsonValue& item : root.value(QStringLiteral("songs")).toArray()) {
        if (!item.isObject())
            continue;
        const QJsonObject entry = item.toObject();
        Song song;
        song.key = text_of(entry, "key");
        song.hash = text_of(entry, "hash");
        song.song_name = text_of(entry, "songName");
        song.level_author_name = text_of(entry, "levelAuthorName");
        for (const QJsonValue& value : entry.value(QStringLiteral("difficulties")).toArray()) {
            const QJsonObject difficulty = value.toObject();
            if (difficulty.isEmpty())
                continue;
            song.difficulties.append({text_of(difficulty, "characteristic"), text_of(difficulty, "name")});
        }
        playlist.songs.append(song);
    }
    return playlist;
}

Playlist read_file(const QString& path, bool* ok)
{
    QFile file(path);
    const QFileInfo info(path);
    // Only a regular file of a sane size is read; a FIFO or a huge file would hang or flood memory.
    if (!info.isFile() || info.size() > MAX_FILE_BYTES || !file.open(QIODevice::ReadOnly)) {
        if (ok)
            *ok = false;
        return {};
    }
    return from_json(file.read(MAX_FILE_BYTES), ok);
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
    if (song.song_name.isEmpty())
        song.song_name = map.name;
    const BSModels::VersionPtr version = map.latest_version();
    if (!version || labels.isEmpty())
        return song;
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
    if (image.width() > IMAGE_SIDE || image.height() > IMAGE_SIDE)
        scaled = image.scaled(IMAGE_SIDE, IMAGE_SIDE, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!scaled.save(&buffer, "PNG"))
        return {};
    return bytes;
}

QList<Song> songs_for(const QList<BSModels::MapPtr>& maps, const QStringList& labels)
{
    QList<Song> songs;
    QSet<QString> seen;
    for (const BSModels::MapPtr& map : maps) {
        if (!map || map->id.isEmpty() || seen.contains(map->id))
            continue;
        seen.insert(map->id);
        songs.append(song_for(*map, labels));
    }
    return songs;
}

QString file_name(const QString& title, int n)
{
    // A blank left by a replaced separator at either end would end up before the extension.
    QString base = FileNames::sanitize(title).trimmed();
    if (!usable(base))
        base = QStringLiteral("playlist");
    return FileNames::candidate_name(base, n, int(EXTENSION.toUtf8().size())) + EXTENSION;
}

}  // namespace Bplist
