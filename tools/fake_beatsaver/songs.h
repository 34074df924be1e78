#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Real-looking songs shared by the two local fakes: the maps the fake
// BeatSaver adds to its generated catalogue for them, and the playlists the
// fake playlist services serve. Some tracks of the playlists have maps of the
// same song and artist, some only of the same title by another artist (a
// cover: the matcher calls it similar), some none at all.
namespace Songs {

struct MapEntry {
    QString song;
    QString author;
    QString mapper;
    int upvotes = 0;
    int downvotes = 0;
    bool automapper = false;
    QStringList difficulties;  // Easy … ExpertPlus, in that order
};

struct Track {
    QString title;
    QString artists;  // joined by ", "
    qint64 duration_ms = 0;
};

struct Playlist {
    QString service;  // "yandex" or "spotify"
    // Yandex Music: the owner's login and id, the playlist's number and public id.
    QString login;
    qint64 uid = 0;
    qint64 kind = 0;
    QString uuid;
    // Spotify: "playlist" or "album" and the collection's id.
    QString spotify_kind;
    QString id;
    QString title;
    QString owner;
    QList<Track> tracks;
    // The link a user pastes.
    QString link() const;
};

// The maps for the songs of the playlists, beside the generated catalogue.
const QList<MapEntry>& maps();
// The playlists made of these songs.
const QList<Playlist>& playlists();

}  // namespace Songs
