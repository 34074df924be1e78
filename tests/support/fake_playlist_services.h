#pragma once

#include "support/fake_http_server.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// Scripts the outside services of a playlist import on the shared fake HTTP
// server: the BeatSaver text search answering by query, a Spotify embed page
// and a Yandex Music playlist (page and API).
namespace FakePlaylistServices {

// One playlist track as a reader hands it out: title, artists, duration.
struct TrackDoc {
    QString title;
    QString artists;
    qint64 duration = 0;
};

// The BeatSaver search "/search/text/0": each query text gets its own page of
// maps, a failure status or a malformed body; an unscripted query gets an
// empty page. The "q" of every request is logged in arrival order.
class BeatSaverSearch {
public:
    // Called on every search request before it is answered, with the 1-based
    // number of that request; runs on the test's thread.
    using Hook = std::function<void(const FakeHttpServer::Request&, int number)>;

    explicit BeatSaverSearch(FakeHttpServer& server);

    void answer(const QString& query, const QList<QJsonObject>& docs);
    void fail(const QString& query, int status);
    // Valid JSON that is no object (a search page can not be made of it).
    void not_a_page(const QString& query);
    // Every answer waits this long before its first byte.
    void set_delay(int ms);
    // The request of that 1-based number gets this answer instead, once.
    void answer_request(int number, const FakeHttpServer::Answer& answer);
    void set_hook(Hook hook);

    QStringList queries() const;
    int count() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// A Spotify embed page with the collection as the site embeds it.
QByteArray spotify_embed_page(const QString& name, const QString& owner, const QList<TrackDoc>& tracks);
// Serves the embed page of the playlist id at "/embed/playlist/<id>".
void serve_spotify(FakeHttpServer& server, const QString& id, const QString& name, const QList<TrackDoc>& tracks);

// Serves "/users/<login>/playlists/<kind>": the web page names uid and kind,
// and the API path "/users/<uid>/playlists/<kind>" gives the tracks. The
// page and the API may share one server: their paths differ by login and uid.
void serve_yandex(FakeHttpServer& site, FakeHttpServer& api, const QString& login, qint64 uid, qint64 kind,
                  const QString& title, const QList<TrackDoc>& tracks);

}  // namespace FakePlaylistServices
