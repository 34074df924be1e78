#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

// Outcome of reading a playlist: the tracks on success, a Russian message
// otherwise. Readers may extend it (YandexMusic::Playlist adds the playlist's
// identity), so it is polymorphic and held by shared pointer.
struct PlaylistData {
    QString source;  // "yandex", "spotify" or empty
    bool ok = false;
    QString error;
    QString link;
    QString title;
    QString owner;
    QString warning;
    // Each entry has exactly "title" (text), "artists" (text) and "duration" (integer).
    QList<QJsonObject> tracks;

    virtual ~PlaylistData() = default;

    int size() const { return int(tracks.size()); }
    QString source_name() const;

    static QJsonObject make_track(const QString& title, const QString& artists, qint64 duration);

    // The path words of a pasted link: query and fragment dropped, backslashes
    // taken as slashes, the scheme and a leading "www." removed, blank words
    // skipped. The host, when there is one, is the first word.
    static QStringList link_words(QString text);
};
using PlaylistDataPtr = std::shared_ptr<PlaylistData>;
