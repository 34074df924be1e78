#pragma once

#include <QByteArray>
#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include "catalogue/bs_models.h"

// Game playlists in the community's ".bplist" JSON format, as the game's
// playlist mod reads them: a title, an author, a description, a cover image
// and the maps, each by BeatSaver id and hash, optionally with the
// difficulties meant to be played.
namespace Bplist {

// Where the playlist mod looks for playlists (headset form; off Android it is
// mapped into the fake storage like every other /sdcard path).
inline const QString PLAYLISTS_DIR =
    QStringLiteral("/sdcard/ModData/com.beatgames.beatsaber/Mods/PlaylistManager/Playlists");
inline const QString EXTENSION = QStringLiteral(".bplist");
// The largest playlist file read; real ones are a few hundred kilobytes,
// most of it the cover.
inline constexpr qint64 MAX_FILE_BYTES = 16LL * 1024 * 1024;
// The cover is scaled to fit this side.
inline constexpr int IMAGE_SIDE = 512;
// Songs read from one file; a real playlist has at most a few thousand, and
// each song read takes memory however small its entry is.
inline constexpr int MAX_SONGS = 30000;

struct Difficulty {
    QString characteristic;
    QString name;  // as the mod writes it: "easy" … "expertPlus"
};

struct Song {
    QString key;
    QString hash;
    QString song_name;
    QString level_author_name;
    QList<Difficulty> difficulties;
    // The entry's members this codec does not know, as the file had them
    // (another tool's, or the mod's once it rewrote the file).
    QJsonObject extra;
};

struct Playlist {
    QString title;
    QString author;
    QString description;
    QByteArray image;  // PNG or JPEG bytes; empty when there is none
    QList<Song> songs;
    // Songs left unread past MAX_SONGS.
    int songs_left_out = 0;
    // Members of the file this codec does not know ("customData" among them).
    QJsonObject extra;
};

// The file's text: members sorted, two-blank indentation, the image as a
// "data:image/png;base64," (or jpeg) text and no image member without one;
// "customData" says the playlist allows no duplicates. Songs without a hash
// are left out (the mod cannot place them).
//
// `earlier` is the file this one replaces, when it is our own playlist: every
// member and song member it has that we do not write stays as it was, so
// what the player changed in the game is kept; a cover it has stays when we
// have none, and a new one goes under the name it used ("image" or
// "imageString").
QByteArray to_json(const Playlist& playlist, const QJsonObject& earlier = {});
// Reads what other tools write: missing members are empty, unknown ones are
// kept in `extra`, the image from "image" or "imageString" (as the mod
// rewrites it), with or without its data prefix; at most MAX_SONGS songs.
// False in `ok` only when the text is no JSON object.
Playlist from_json(const QByteArray& data, bool* ok = nullptr);
Playlist read_file(const QString& path, bool* ok = nullptr);
// The file's JSON object; empty when it cannot be read.
QJsonObject read_object(const QString& path);

// The mod's difficulty name for a filter label ("ExpertPlus" → "expertPlus").
// The mod compares names without regard to letter case, so "ExpertPlus"
// would do as well; this is the form it writes itself.
QString difficulty_name(const QString& label);
// One entry for a map; of the ticked difficulty labels, those the map's latest
// version has go into its difficulties (per characteristic).
Song song_for(const BSModels::Map& map, const QStringList& labels = {});
// Scaled to fit IMAGE_SIDE and encoded as PNG; empty for a null image.
QByteArray cover_bytes(const QImage& image);

// One entry per map, in the given order; a map listed again (same id) is
// left out, and so is a map without a hash (counted in `without_hash`).
QList<Song> songs_for(const QList<BSModels::MapPtr>& maps, const QStringList& labels = {},
                      int* without_hash = nullptr);

// The file name for a playlist title, sanitised and cut as map folder names
// are; "playlist" when nothing usable is left; n > 1 gives the variant
// "%s (%d)".
QString file_name(const QString& title, int n = 1);
// Names tried for one title before giving up: the plain one, then (2) to (9).
inline constexpr int NAME_VARIANTS = 9;

}  // namespace Bplist
