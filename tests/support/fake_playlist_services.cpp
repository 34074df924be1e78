/*
 * Registers routes on a FakeHttpServer that imitate a map search, a playlist embed page and a
 * playlist site with its API. The search route is live: its handler reads the shared state at
 * request time, so a test can script answers, delays and hooks after construction, even between
 * two requests. The playlist routes are fixed answers, built from the tracks once when the serve
 * function runs; later changes to the track list need another call.
 */
#include "support/fake_playlist_services.h"

#include "net/json.h"
#include "support/map_builder.h"

#include <QJsonArray>

namespace FakePlaylistServices {

using Answer = FakeHttpServer::Answer;

struct BeatSaverSearch::State {
    QHash<QString, Answer> answers;
    int delay_ms = 0;
    Hook hook;
    QStringList queries;
    QHash<int, Answer> by_number;
};

BeatSaverSearch::BeatSaverSearch(FakeHttpServer& server) : m_state(std::make_shared<State>())
{
    // The handler holds its own reference to the state instead of this, so the route keeps working
    // after the BeatSaverSearch object is gone.
    std::shared_ptr<State> state = m_state;
    server.on("GET", QStringLiteral("/search/text/0"), [state](const FakeHttpServer::Request& request) {
        const QString query = request.query.queryItemValue(QStringLiteral("q"), QUrl::FullyDecoded);
        // Logged before anything else, so the size of the log is the 1-based number of this
        // request. The hook runs next and may still script the answer to the very request it is
        // called for.
        state->queries.append(query);
        if (state->hook)
            state->hook(request, int(state->queries.size()));
        // take() removes the entry, which makes it serve once. It is returned as given, without
        // the delay of set_delay().
        if (state->by_number.contains(int(state->queries.size())))
            return state->by_number.take(int(state->queries.size()));
        // The fallback is a page with no docs, total 0 and pages 0. The delay goes on a copy, so
        // set_delay() also reaches answers scripted before it.
        Answer answer = state->answers.value(query, Answer::json(Json::compact(MapBuilder::search_page({}))));
        answer.delay(state->delay_ms);
        return answer;
    });
}

void BeatSaverSearch::answer(const QString& query, const QList<QJsonObject>& docs)
{
    m_state->answers.insert(query, Answer::json(Json::compact(MapBuilder::search_page(docs))));
}

void BeatSaverSearch::fail(const QString& query, int status)
{
    m_state->answers.insert(query, Answer::text(status, "oops"));
}

void BeatSaverSearch::not_a_page(const QString& query)
{
    m_state->answers.insert(query, Answer::json("[1,2,3]"));
}

void BeatSaverSearch::set_delay(int ms)
{
    m_state->delay_ms = ms;
}

void BeatSaverSearch::answer_request(int number, const Answer& answer)
{
    m_state->by_number.insert(number, answer);
}

void BeatSaverSearch::set_hook(Hook hook)
{
    m_state->hook = std::move(hook);
}

QStringList BeatSaverSearch::queries() const
{
    return m_state->queries;
}

int BeatSaverSearch::count() const
{
    return int(m_state->queries.size());
}

QByteArray spotify_embed_page(const QString& name, const QString& owner, const QList<TrackDoc>& tracks)
{
    QJsonArray list;
    for (const TrackDoc& t : tracks)
        list.append(QJsonObject{{"title", t.title}, {"subtitle", t.artists}, {"duration", t.duration}});
    const QJsonObject entity{{"name", name}, {"subtitle", owner}, {"trackList", list}};
    const QJsonObject document{
        {"props", QJsonObject{{"pageProps", QJsonObject{{"state", QJsonObject{{"data", QJsonObject{{"entity", entity}}}}}}}}}};
    return "<!DOCTYPE html><html><head></head><body><script id=\"__NEXT_DATA__\" type=\"application/json\">"
        + Json::compact(document) + "</script></body></html>";
}

void serve_spotify(FakeHttpServer& server, const QString& id, const QString& name, const QList<TrackDoc>& tracks)
{
    server.on("GET", QStringLiteral("/embed/playlist/") + id,
              Answer::text(200, spotify_embed_page(name, QStringLiteral("owner"), tracks), "text/html"));
}

void serve_yandex(FakeHttpServer& site, FakeHttpServer& api, const QString& login, qint64 uid, qint64 kind,
                  const QString& title, const QList<TrackDoc>& tracks)
{
    // The JSON sits inside a JavaScript string, so its quotes arrive escaped: uid 5 and kind 3
    // give {\"playlist\":{\"uid\": 5, \"kind\": 3}} with the backslashes in the page text.
    const QByteArray page = QStringLiteral("<html><body><script>window.__STATE__ = "
                                           "\"{\\\"playlist\\\":{\\\"uid\\\": %1, \\\"kind\\\": %2}}\";</script>"
                                           "</body></html>")
                                .arg(uid)
                                .arg(kind)
                                .toUtf8();
    site.on("GET", QStringLiteral("/users/%1/playlists/%2").arg(login).arg(kind), Answer::text(200, page, "text/html"));

    QJsonArray list;
    int id = 1;
    for (const TrackDoc& t : tracks) {
        QJsonArray artists;
        // "A, B" becomes two artist objects and an empty string none; a single name that contains
        // a comma and a space is split too.
        for (const QString& name : t.artists.split(QStringLiteral(", "), Qt::SkipEmptyParts))
            artists.append(QJsonObject{{"name", name}});
        list.append(QJsonObject{
            {"id", id++},
            {"track", QJsonObject{{"title", t.title}, {"durationMs", t.duration}, {"artists", artists}}}});
    }
    const QJsonObject result{{"title", title},
                             {"owner", QJsonObject{{"login", login}, {"name", login}}},
                             {"tracks", list}};
    // Keyed by uid where the page is keyed by login. On a shared server a login that reads the
    // same as the uid would make this route replace the page.
    api.on("GET", QStringLiteral("/users/%1/playlists/%2").arg(uid).arg(kind),
           Answer::json(Json::compact(QJsonObject{{"invocationInfo", QJsonObject{{"req-id", "r"}}}, {"result", result}})));
}

}  // namespace FakePlaylistServices
