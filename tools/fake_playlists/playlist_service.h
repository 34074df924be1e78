#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include "songs.h"
#include "support/fake_http_server.h"

// The playlist services of the import on one address of 127.0.0.1:
//   /users/LOGIN/playlists/KIND, /users/LOGIN/playlists, /playlists/UUID  the Yandex Music site
//   /api/users/UID/playlists/KIND                                         the Yandex Music API
//   /spotify/embed/playlist/ID, /spotify/embed/album/ID                  Spotify's embed pages
//   /geo/                                                                 the IP geolocation service
// besides a few failures to look at: a geo-blocked, a private and a missing playlist.
class FakePlaylists : public QObject {
    Q_OBJECT
public:
    static inline const QString GEO_BLOCKED_LOGIN = QStringLiteral("geo.blocked");
    static inline const QString PRIVATE_LOGIN = QStringLiteral("private.user");
    static inline const QString FIXTURE_ID = QStringLiteral("37i9dQZF1DXcBWIGoYBM5M");
    // The most a fixture file may hold.
    static constexpr qint64 FIXTURE_LIMIT = 8 * 1024 * 1024;

    struct Options {
        quint16 port = 0;
        int latency_ms = 0;
        // The real Spotify embed document of 50 tracks is read from here.
        QString fixtures;
        // The large Yandex playlist is made of the fake BeatSaver's
        // generated maps; these must match its --maps and --seed.
        int maps = 300;
        quint32 seed = 20240917;
        int large_tracks = 250;
    };

    explicit FakePlaylists(const Options& options, QObject* parent = nullptr);

    bool listening() const { return _server.listening(); }
    quint16 port() const { return _server.port(); }
    QString base_url() const { return _server.base_url(); }
    // The --endpoint arguments of the application for these services.
    QStringList endpoint_arguments() const;
    // Every playlist served, with the link to paste.
    const QList<Songs::Playlist>& playlists() const { return _playlists; }
    bool has_fixture() const { return !_fixture.isEmpty(); }

private:
    using Request = FakeHttpServer::Request;
    using Answer = FakeHttpServer::Answer;

    Answer _route(const Request& request) const;
    Answer _yandex_page(const Songs::Playlist* playlist) const;
    Answer _yandex_api(const Songs::Playlist& playlist) const;
    Answer _spotify(const Songs::Playlist& playlist) const;
    const Songs::Playlist* _find_yandex(const QString& login, qint64 kind) const;

    Options _options;
    FakeHttpServer _server;
    QList<Songs::Playlist> _playlists;
    QByteArray _fixture;  // the embed document, as read
    QTimer _log_trim;
};
