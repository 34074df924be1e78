/*
 * Writes a list of maps as a playlist file into a folder on the headset and words the outcome for
 * the status line. save_maps fills in the songs and the cover, counts the maps still to be
 * downloaded and passes the playlist on to save, which settles on a file name and writes it.
 * Folder and file paths keep their headset form in results and messages; QuestPaths::resolve gives
 * the form used for file access.
 */
#include "app/game_playlists.h"

#include "covers/image_cache.h"
#include "library/download_manager.h"
#include "library/quest_paths.h"
#include "net/json.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QSet>

namespace Bplist {

SaveResult save(const Playlist& playlist, const QString& folder)
{
    SaveResult result;
    // Set before a name is settled, so that the error about a taken name can quote the plain one;
    // the chosen variant replaces it below.
    result.path = folder + QLatin1Char('/') + file_name(playlist.title);
    const QString real_folder = QuestPaths::resolve(folder);
    if (!QDir().mkpath(real_folder) || !QuestPaths::is_writable(folder)) {
        result.error = QStringLiteral("Нет доступа на запись в %1").arg(folder);
        return result;
    }
    // The first name that is free or holds this same playlist; a file of
    // another title (or anything that is no playlist) keeps its name.
    QString name;
    QJsonObject earlier;
    for (int n = 1; n <= NAME_VARIANTS && name.isEmpty(); ++n) {
        const QString candidate = file_name(playlist.title, n);
        const QFileInfo info(QDir(real_folder).filePath(candidate));
        // exists() follows links and is false for a dangling one, so isSymLink() is asked too: a
        // link is not a free name.
        if (!info.exists() && !info.isSymLink()) {
            name = candidate;
            continue;
        }
        if (!info.isFile() || info.isSymLink())
            continue;
        const QJsonObject existing = read_object(info.filePath());
        // A file that reads as an empty object counts as somebody else's, and titles must match
        // exactly, letter case included.
        if (!existing.isEmpty() && existing.value(QStringLiteral("playlistTitle")).toString() == playlist.title) {
            name = candidate;
            earlier = existing;
        }
    }
    if (name.isEmpty()) {
        result.error = QStringLiteral("Не удалось записать плейлист: имя %1 занято другими файлами").arg(result.path);
        return result;
    }
    result.path = folder + QLatin1Char('/') + name;
    if (!Json::write_file_atomic(QuestPaths::resolve(result.path), to_json(playlist, earlier))) {
        result.error = QStringLiteral("Не удалось записать плейлист в %1").arg(folder);
        return result;
    }
    result.ok = true;
    return result;
}

QString Export::message() const
{
    if (!saved.ok)
        return saved.error;
    QString text = missing == 0
        ? QStringLiteral("Плейлист сохранён: %1 — карт: %2, все уже скачаны").arg(saved.path, QString::number(maps))
        : QStringLiteral("Плейлист сохранён: %1 — карт: %2, ещё не скачано: %3 (мод плейлистов докачает их сам)")
              .arg(saved.path, QString::number(maps), QString::number(missing));
    if (without_hash > 0)
        text += QStringLiteral(" · без хэша пропущено карт: %1").arg(without_hash);
    return text + QStringLiteral(". Игра увидит его после «Reload All Playlists» в моде плейлистов или после перезапуска");
}

Export save_maps(Playlist playlist, const QList<BSModels::MapPtr>& maps, const QStringList& labels,
                 ImageCache* images, DownloadManager* downloads, const QString& folder)
{
    int without_hash = 0;
    playlist.songs = songs_for(maps, labels, &without_hash);
    playlist.image.clear();
    // The first map's cover, when it was downloaded before; never a request.
    if (images && !maps.isEmpty() && maps.first())
        playlist.image = cover_bytes(images->get_cached(maps.first()->cover_url()));
    Export result;
    result.maps = int(playlist.songs.size());
    result.without_hash = without_hash;
    QSet<QString> counted;
    for (const BSModels::MapPtr& map : maps) {
        // A map listed twice counts once, and one without an id or hash is not counted: for A, A
        // and B with A alone installed, missing is 1.
        if (!map || map->id.isEmpty() || map->hash().isEmpty() || counted.contains(map->id))
            continue;
        counted.insert(map->id);
        if (!downloads || !downloads->is_installed(map))
            ++result.missing;
    }
    result.saved = save(playlist, folder);
    return result;
}

// Goes by the extension alone, without opening the files; hidden ones count, and a folder that
// does not exist gives 0.
int count_in_folder(const QString& folder)
{
    const QDir dir(QuestPaths::resolve(folder));
    if (!dir.exists())
        return 0;
    return int(dir.entryList({QStringLiteral("*") + EXTENSION}, QDir::Files | QDir::Hidden).size());
}

}  // namespace Bplist
