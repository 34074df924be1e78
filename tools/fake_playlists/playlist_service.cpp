/*
 * Stands in for the web services that a playlist import talks to, all on one local HTTP server.
 * The constructor gathers the playlists, registers _route as the server's fallback and starts the
 * log timer; after that the list stays as it is. _route picks an answer by the parts of the path,
 * and the three page builders turn a stored playlist into the form its service sends. A Yandex
 * page carries the owner, kind and title without tracks, so a client takes the uid and kind from
 * it and asks the API for the rest.
 */
#include "playlist_service.h"

#include "net/json.h"
#include "catalogue.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>

namespace {

constexpr int LOG_TRIM_MSEC = 5000;

QString html_escape(const QString& text)
{
    return text.toHtmlEscaped();
}

// The large playlist: songs of the generated catalogue in order, each once,
// with every fifth track one that BeatSaver does not have.
QList<Songs::Track> large_tracks(int maps, quint32 seed, int count)
{
    const Catalogue catalogue(QStringLiteral("http://127.0.0.1"), maps, seed);
    QList<Songs::Track> tracks;
    QSet<QString> seen;
    int made_up = 0;
    for (const Catalogue::Map& map : catalogue.maps()) {
        if (tracks.size() >= count)
            break;
        // With 4, 9 or 14 tracks in the list the next one is invented, which puts the inventions
        // at places 5, 10, 15. The map in hand is used up without being listed, so five tracks
        // take at least five maps.
        if (tracks.size() % 5 == 4) {
            ++made_up;
            tracks.append({QStringLiteral("Неизданная песня номер %1").arg(made_up), QStringLiteral("Demo Band"),
                           180000});
            continue;
        }
        // Two maps of the same song by the same author count as one track. The separator keeps
        // pairs such as "ab" + "c" and "a" + "bc" apart.
        const QString key = map.author + QLatin1Char('|') + map.song;
        if (seen.contains(key))
            continue;
        seen.insert(key);
        // Lengths run from 150 to 239 seconds and depend on the index alone: map 95 gives 95 % 90
        // = 5, so 155000 ms.
        tracks.append({map.song, map.author, 150000 + qint64(map.index % 90) * 1000});
    }
    // Reached with tracks missing when the maps ran out, through duplicates or a small catalogue.
    // The numbering goes on from the loop above, so invented titles stay distinct.
    while (tracks.size() < count) {
        ++made_up;
        tracks.append({QStringLiteral("Неизданная песня номер %1").arg(made_up), QStringLiteral("Demo Band"), 180000});
    }
    return tracks;
}

}  // namespace

FakePlaylists::FakePlaylists(const Options& options, QObject* parent)
    : QObject(parent), _options(options), _server(nullptr, options.port)
{
    // The fixed playlists come first, then the large one and the fixture. Lookups return the first
    // match, so this order decides which playlist wins.
    _playlists = Songs::playlists();

    Songs::Playlist large;
    large.service = QStringLiteral("yandex");
    large.login = QStringLiteral("beatsaber.fan");
    large.uid = 1040771;
    large.kind = 1002;
    large.title = QStringLiteral("Большой плейлист");
    large.owner = QStringLiteral("Саша Битсейбер");
    large.tracks = large_tracks(options.maps, options.seed, options.large_tracks);
    _playlists.append(large);

    // The real document is served as it is, never copied.
    QFile file(QDir(options.fixtures).filePath(QStringLiteral("spotify/embed_playlist_%1.next_data.json").arg(FIXTURE_ID)));
    // An empty folder option, a file that does not open or one above the limit leaves _fixture
    // empty and adds no playlist. A file that is too large is skipped whole, not cut short.
    if (!options.fixtures.isEmpty() && file.open(QIODevice::ReadOnly) && file.size() <= FIXTURE_LIMIT) {
        _fixture = file.read(FIXTURE_LIMIT);
        Songs::Playlist hits;
        hits.service = QStringLiteral("spotify");
        hits.spotify_kind = QStringLiteral("playlist");
        hits.id = FIXTURE_ID;
        // Parsed just to fill the entry in the list. If the JSON does not parse or a level is
        // missing, the chain ends in an empty object: the title is empty and there are no tracks,
        // yet the bytes are still served.
        const std::optional<QJsonValue> doc = Json::parse(_fixture);
        const QJsonObject entity = doc ? doc->toObject()
                                             .value(QStringLiteral("props")).toObject()
                                             .value(QStringLiteral("pageProps")).toObject()
                                             .value(QStringLiteral("state")).toObject()
                                             .value(QStringLiteral("data")).toObject()
                                             .value(QStringLiteral("entity")).toObject()
                                       : QJsonObject();
        hits.title = entity.value(QStringLiteral("name")).toString();
        // The zero durations never reach a client, because _spotify answers this id with the bytes
        // of the file.
        for (const QJsonValue& t : entity.value(QStringLiteral("trackList")).toArray())
            hits.tracks.append({t.toObject().value(QStringLiteral("title")).toString(),
                                t.toObject().value(QStringLiteral("subtitle")).toString(), 0});
        _playlists.append(hits);
    }

    // The latency is added here, in one place, so error answers are delayed just like good ones.
    _server.fallback([this](const Request& request) { return _route(request).delay(_options.latency_ms); });
    _log_trim.setInterval(LOG_TRIM_MSEC);
    connect(&_log_trim, &QTimer::timeout, this, [this] { _server.clear_log(); });
    _log_trim.start();
}

QStringList FakePlaylists::endpoint_arguments() const
{
    // The suffixes have to agree with the first path parts that _route tests: "api", "spotify" and
    // "geo". The Yandex site has no suffix, as its paths begin with "users" or "playlists".
    const QString base = base_url();
    return {QStringLiteral("--endpoint"), QStringLiteral("yandex-site=") + base,
            QStringLiteral("--endpoint"), QStringLiteral("yandex-api=") + base + QStringLiteral("/api"),
            QStringLiteral("--endpoint"), QStringLiteral("spotify-site=") + base + QStringLiteral("/spotify"),
            QStringLiteral("--endpoint"), QStringLiteral("geo=") + base + QStringLiteral("/geo/?lang=ru")};
}

// Kind 0 stands for any kind and gives the login's first playlist. The pointer leads into
// _playlists, so it holds as long as that list is not changed; null means no match.
const Songs::Playlist* FakePlaylists::_find_yandex(const QString& login, qint64 kind) const
{
    for (const Songs::Playlist& playlist : _playlists) {
        if (playlist.service == QLatin1String("yandex") && playlist.login == login
            && (kind == 0 || playlist.kind == kind))
            return &playlist;
    }
    return nullptr;
}

FakePlaylists::Answer FakePlaylists::_route(const Request& request) const
{
    // Empty parts are dropped, so a trailing slash makes no difference: "/users/a/playlists/"
    // gives three parts, just as without it.
    const QStringList parts = request.path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const qsizetype n = parts.size();
    if (request.method != "GET")
        return Answer::text(405, "method not allowed");

    // The first part decides alone; whatever follows "geo" is ignored.
    if (n >= 1 && parts.at(0) == QLatin1String("geo")) {
        return Answer::json(Json::compact(QJsonObject{{"ip", "203.0.113.7"},
                                                      {"success", true},
                                                      {"country", QStringLiteral("Нидерланды")},
                                                      {"country_code", "NL"}}));
    }
    if (n == 5 && parts.at(0) == QLatin1String("api") && parts.at(1) == QLatin1String("users")
        && parts.at(3) == QLatin1String("playlists")) {
        for (const Songs::Playlist& playlist : _playlists) {
            // Both numbers are compared as text, so "01002" does not find kind 1002.
            if (playlist.service == QLatin1String("yandex") && QString::number(playlist.uid) == parts.at(2)
                && QString::number(playlist.kind) == parts.at(4))
                return _yandex_api(playlist);
        }
        // The API reports a missing playlist as JSON with status 404, while the site routes below
        // answer with an HTML page.
        return Answer::json(R"({"error":{"name":"not-found","message":"Playlist not found"}})", 404);
    }
    if (n == 4 && parts.at(0) == QLatin1String("spotify") && parts.at(1) == QLatin1String("embed")) {
        for (const Songs::Playlist& playlist : _playlists) {
            if (playlist.service == QLatin1String("spotify") && playlist.spotify_kind == parts.at(2)
                && playlist.id == parts.at(3))
                return _spotify(playlist);
        }
        return Answer::text(404, "<html><body>Page not found</body></html>", "text/html; charset=utf-8");
    }
    if ((n == 3 || n == 4) && parts.at(0) == QLatin1String("users") && parts.at(2) == QLatin1String("playlists")) {
        const QString login = parts.at(1);
        // Both special logins are tested before the lookup, so they need no entry in _playlists.
        // Their pages have status 200, which leaves the body as the one sign that no playlist came
        // back.
        if (login == GEO_BLOCKED_LOGIN) {
            return Answer::text(200,
                                "<html><body><h1>Ой!</h1><p>Яндекс Музыка недоступна в вашем регионе.</p>"
                                "</body></html>",
                                "text/html; charset=utf-8");
        }
        if (login == PRIVATE_LOGIN) {
            return Answer::text(200, "<html><body><p>Плейлист скрыт владельцем.</p></body></html>",
                                "text/html; charset=utf-8");
        }
        // Without a fourth part the kind is 0, the "any" value of _find_yandex. Text that is not a
        // number converts to 0 as well.
        const qint64 kind = n == 4 ? parts.at(3).toLongLong() : 0;
        if (const Songs::Playlist* playlist = _find_yandex(login, kind))
            return _yandex_page(playlist);
        return Answer::text(404, "<html><body>Нет такой страницы</body></html>", "text/html; charset=utf-8");
    }
    if (n == 2 && parts.at(0) == QLatin1String("playlists")) {
        for (const Songs::Playlist& playlist : _playlists) {
            // A playlist whose uuid is empty cannot match here, since the split leaves no empty
            // parts.
            if (playlist.service == QLatin1String("yandex") && playlist.uuid == parts.at(1))
                return _yandex_page(&playlist);
        }
        return Answer::text(404, "<html><body>Нет такой страницы</body></html>", "text/html; charset=utf-8");
    }
    return Answer::text(404, "not found");
}

FakePlaylists::Answer FakePlaylists::_yandex_page(const Songs::Playlist* playlist) const
{
    // The site embeds its state as escaped JSON inside a script.
    const QString page = QStringLiteral(
                             "<!DOCTYPE html><html><head><title>%1 — Яндекс Музыка</title></head><body>"
                             "<h1>%1</h1><script>window.__STATE__ = \"{\\\"pageData\\\":{\\\"playlist\\\":"
                             "{\\\"owner\\\":{\\\"uid\\\": %2, \\\"login\\\":\\\"%3\\\"},\\\"uid\\\": %2, "
                             "\\\"kind\\\": %4, \\\"title\\\":\\\"%5\\\"}}}\";</script></body></html>")
                             .arg(html_escape(playlist->title), QString::number(playlist->uid), playlist->login,
                                  QString::number(playlist->kind), html_escape(playlist->title));
    // All values went in through a single arg() call, so a title that contains "%2" is kept as it
    // is. Escaping turns a double quote in the title into &quot;, which keeps it from ending the
    // string in the script.
    return Answer::text(200, page.toUtf8(), "text/html; charset=utf-8");
}

FakePlaylists::Answer FakePlaylists::_yandex_api(const Songs::Playlist& playlist) const
{
    QJsonArray tracks;
    // One counter numbers artists and tracks together and starts afresh on each call, so a
    // playlist gets the same ids every time. A first track by "A, B" gives the artists 90000001
    // and 90000002 and the track 90000003.
    int id = 90000000;
    for (const Songs::Track& track : playlist.tracks) {
        QJsonArray artists;
        for (const QString& name : track.artists.split(QStringLiteral(", "), Qt::SkipEmptyParts))
            artists.append(QJsonObject{{"id", ++id}, {"name", name}});
        // Braced lists are evaluated from left to right, so the inner "id" repeats the value just
        // counted up, as text. The size is read before the append, which makes originalIndex start
        // at 0.
        tracks.append(QJsonObject{
            {"id", ++id},
            {"originalIndex", tracks.size()},
            {"track", QJsonObject{{"id", QString::number(id)},
                                  {"title", track.title},
                                  {"durationMs", track.duration_ms},
                                  {"artists", artists},
                                  {"albums", QJsonArray()}}}});
    }
    const QJsonObject result{
        {"owner", QJsonObject{{"uid", playlist.uid}, {"login", playlist.login}, {"name", playlist.owner}}},
        {"uid", playlist.uid},
        {"kind", playlist.kind},
        {"title", playlist.title},
        {"trackCount", tracks.size()},
        {"playlistUuid", playlist.uuid},
        {"visibility", "public"},
        {"tracks", tracks}};
    return Answer::json(Json::compact(QJsonObject{{"invocationInfo", QJsonObject{{"req-id", "fake"}}}, {"result", result}}));
}

FakePlaylists::Answer FakePlaylists::_spotify(const Songs::Playlist& playlist) const
{
    QByteArray document;
    // The fixture goes out byte for byte. Other playlists are wrapped in the same nesting,
    // props.pageProps.state.data.entity, that the constructor reads from the fixture, so one
    // parser can handle both.
    if (playlist.id == FIXTURE_ID) {
        document = _fixture;
    } else {
        QJsonArray list;
        for (const Songs::Track& t : playlist.tracks)
            list.append(QJsonObject{{"title", t.title}, {"subtitle", t.artists}, {"duration", t.duration_ms}});
        const QJsonObject entity{{"name", playlist.title}, {"subtitle", playlist.owner}, {"trackList", list}};
        document = Json::compact(QJsonObject{
            {"props", QJsonObject{{"pageProps", QJsonObject{{"state", QJsonObject{{"data", QJsonObject{{"entity", entity}}}}}}}}}});
    }
    return Answer::text(200,
                        "<!DOCTYPE html><html lang=\"en\"><head><meta charSet=\"utf-8\"/><title>Spotify Embed</title>"
                        "</head><body><div id=\"__next\"></div><script id=\"__NEXT_DATA__\" type=\"application/json\">"
                            + document + "</script></body></html>",
                        "text/html; charset=utf-8");
}
