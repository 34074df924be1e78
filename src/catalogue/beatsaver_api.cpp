/*
 * Turns BeatSaver calls into HTTP requests and their answers into Reply values. A public call
 * builds a path, one of the _request functions adds the headers and awaits the Http layer, and
 * _wrap() or _failure_of() makes a JsonReply that is then converted to maps, users or pages.
 * Errors keep their text and status on the way up. After a request is awaited, the code works with
 * locals and static helpers, because the client may be gone by then; all_bookmarks(), which sends
 * several requests, checks a guarded pointer before each one.
 */
#include "catalogue/beatsaver_api.h"

#include "net/json.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>

using BSModels::MapPtr;

// ---- Client ----------------------------------------------------------------

BeatSaverAPI::BeatSaverAPI(QObject* host, const QString& base, const QString& site)
    : _host(host)
    , _hosted(host != nullptr)
    , m_base(base.endsWith(QLatin1Char('/')) ? base.chopped(1) : base)
    , m_site(site.endsWith(QLatin1Char('/')) ? site.chopped(1) : site)
{
    const QString api_host = Http::RateLimits::host_key(QUrl(m_base));
    // The limiter reports waits for several hosts through one signal, so other hosts are filtered
    // out here. The lambda keeps its own copy of the key, and the connection ends with this
    // object.
    connect(Http::rate_limits(), &Http::RateLimits::waiting, this, [this, api_host](const QString& host, int seconds) {
        if (host == api_host)
            Q_EMIT rate_limit_wait(seconds);
    });
}

QString BeatSaverAPI::clean_cookie(const QString& cookie)
{
    // The value goes into a header line: no character may end that line or
    // confuse the server's parser (C0, DEL and C1 controls).
    QString clean;
    clean.reserve(cookie.size());
    for (QChar ch : cookie) {
        const char16_t u = ch.unicode();
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F))
            continue;
        clean.append(ch);
    }
    // Trimming comes last so that a space hidden behind a control character goes too: "abc", a
    // space and 0x01 end up as "abc".
    return clean.trimmed();
}

void BeatSaverAPI::set_session_cookie(const QString& cookie)
{
    _cookie = clean_cookie(cookie);
}

QStringList BeatSaverAPI::_headers(bool post) const
{
    QStringList headers{QStringLiteral("Accept: application/json")};
    // The cookie is read anew for each request, so a change of session affects only requests built
    // after it.
    if (!_cookie.isEmpty())
        headers.append(QStringLiteral("Cookie: BMSESSIONID=") + _cookie);
    if (post)
        headers.append(QStringLiteral("Content-Type: application/json"));
    return headers;
}

QString BeatSaverAPI::_encode(const QString& text)
{
    // Qt leaves exactly the RFC 3986 unreserved characters as they are.
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QString BeatSaverAPI::_query_string(const Params& params)
{
    QStringList parts;
    for (const auto& [key, value] : params) {
        // Only values without content are dropped. An empty string is still sent, as "key=", so a
        // caller that wants a parameter left out must not add it or must give an invalid QVariant.
        if (!value.isValid() || value.isNull())
            continue;
        if (value.typeId() == QMetaType::Bool)
            parts.append(key + QLatin1Char('=') + (value.toBool() ? QStringLiteral("true") : QStringLiteral("false")));
        else
            parts.append(key + QLatin1Char('=') + _encode(value.toString()));
    }
    // For example, q = "a b" and curated = true give "?q=a%20b&curated=true". Only values are
    // encoded; keys go in as written and must already fit a URL.
    return parts.isEmpty() ? QString() : QLatin1Char('?') + parts.join(QLatin1Char('&'));
}

BeatSaverAPI::JsonReply BeatSaverAPI::_failure_of(const Http::Response& response)
{
    // This text stays for any status below 400, such as the 0 of a transport failure; the branches
    // below replace it.
    QString message = response.describe();
    const int status = response.code;
    if (status == 401) {
        message = QStringLiteral("Нужна авторизация (401)");
    } else if (status == 404) {
        message = QStringLiteral("Не найдено (404)");
    } else if (status == 429) {
        message = QStringLiteral("Слишком много запросов к BeatSaver (429), подожди немного");
    } else if (status >= 400) {
        // The server's own short explanation beats a bare status; from a JSON
        // body only its message is taken, never the raw document.
        QString text = response.text().trimmed();
        const QJsonObject body = Json::parse_object(response.body);
        // "error" is tried before "message", and a field that is not a string is passed over:
        // {"error": 5, "message": "Busy"} gives "Busy".
        for (const char* key : {"error", "message"}) {
            if (body.value(QLatin1String(key)).isString()) {
                text = body.value(QLatin1String(key)).toString().trimmed();
                break;
            }
        }
        // Counts code points, not UTF-16 units, so an emoji made of a surrogate pair counts once.
        const qsizetype characters = text.toUcs4().size();
        const bool markup = text.startsWith(QLatin1Char('<')) || text.startsWith(QLatin1Char('{'))
            || text.startsWith(QLatin1Char('['));
        // A plain body "Busy" is shown as "BeatSaver: Busy". An HTML page, a JSON body without a
        // usable field, an empty text or one of 200 characters or more falls back to the status
        // number.
        if (characters > 0 && characters < 200 && !markup)
            message = QStringLiteral("BeatSaver: ") + text;
        else
            message = QStringLiteral("Сервер ответил %1").arg(status);
    }
    return JsonReply::failure(message, status);
}

BeatSaverAPI::JsonReply BeatSaverAPI::_wrap(const Http::JsonResult& outcome)
{
    if (const auto* response = std::get_if<Http::ResponsePtr>(&outcome))
        return _failure_of(**response);
    const QJsonValue value = std::get<QJsonValue>(outcome);
    // A JSON null counts as a failure here, with code 0, even though the request itself went
    // through. _request_post() is more lenient and passes such a body on as a success.
    if (value.isUndefined() || value.isNull())
        return JsonReply::failure(QStringLiteral("Пустой ответ BeatSaver"));
    return JsonReply::success(value);
}

BeatSaverAPI::MapList BeatSaverAPI::_parse_map_list(const QJsonValue& entries)
{
    MapList maps;
    if (!entries.isArray())
        return maps;
    // Entries that are not objects are skipped, so the list can be shorter than the array; the
    // order is kept.
    for (const QJsonValue& entry : entries.toArray())
        if (entry.isObject())
            maps.append(BSModels::Map::from_dict(entry.toObject()));
    return maps;
}

QCoro::Task<BeatSaverAPI::JsonReply> BeatSaverAPI::_request_get(QString path, Params query)
{
    // Paths start with a slash, which is why the constructor cuts a trailing one from the base.
    // This is a plain function that returns the inner task, so the URL is complete before that
    // task starts.
    return _request_get_url(m_base + path + _query_string(query));
}

QCoro::Task<BeatSaverAPI::JsonReply> BeatSaverAPI::_request_get_url(QString url)
{
    // A request without its host would run unattached and never be aborted.
    if (_hosted && !_host)
        co_return JsonReply::failure(Http::_result_message(Http::Outcome::RequestFailed));
    // Everything this needs from the client is read before the first await.
    const QStringList headers = _headers(false);
    QObject* host = _host.data();
    const Timing timing = m_timing;
    // The client may be destroyed while this waits. _wrap() is static and takes only the outcome,
    // so the lines after the await need no member.
    const Http::JsonResult outcome = co_await Http::get_json(host, url, headers, Net::Seconds(timing.timeout), timing.retries);
    co_return _wrap(outcome);
}

// Path and body are taken by value because a coroutine outlives the caller's temporaries;
// references could dangle after the first await.
QCoro::Task<BeatSaverAPI::JsonReply> BeatSaverAPI::_request_post(QString path, QJsonObject body)
{
    // _hosted separates a client made without a host, which may send, from one whose host has
    // since been destroyed, which may not. The null pointer alone looks the same in both cases.
    if (_hosted && !_host)
        co_return JsonReply::failure(Http::_result_message(Http::Outcome::RequestFailed));
    const QString url = m_base + path;
    const QStringList headers = _headers(true);
    QObject* host = _host.data();
    const Timing timing = m_timing;
    const Http::ResponsePtr response = co_await Http::request(host, url, QStringLiteral("POST"), headers,
                                                              Json::compact(body), Net::Seconds(timing.timeout), timing.retries);
    if (!response->ok())
        co_return _failure_of(*response);
    // An empty or non-JSON body of a successful answer carries nothing.
    co_return JsonReply::success(response->json());
}

// Shared by the endpoints that answer with an object holding the maps in "docs". When "docs" is
// absent or not an array, the result is an empty list and still a success.
QCoro::Task<BeatSaverAPI::MapListReply> BeatSaverAPI::_map_list(QString path, Params query)
{
    const JsonReply reply = co_await _request_get(path, query);
    if (!reply.ok)
        co_return MapListReply::failed(reply);
    co_return MapListReply::success(
        reply.data.isObject() ? _parse_map_list(reply.data.toObject().value(QStringLiteral("docs"))) : MapList());
}

const QStringList& BeatSaverAPI::ORDERS()
{
    static const QStringList orders{QStringLiteral("Relevance"), QStringLiteral("Latest"), QStringLiteral("Rating"),
                                    QStringLiteral("Curated"), QStringLiteral("Duration")};
    return orders;
}

QCoro::Task<BeatSaverAPI::PageReply> BeatSaverAPI::search_text(QString query, int page, QString order, Params extra)
{
    Params params{{QStringLiteral("q"), query},
                  {QStringLiteral("order"), order},
                  {QStringLiteral("pageSize"), PAGE_SIZE_DEFAULT}};
    // An entry of extra overrides its key where it stands; new keys go last.
    for (const auto& entry : extra) {
        // Params is an ordered list, so keys are searched one by one. With extra = {pageSize: 50,
        // curated: true} the query becomes q, order, pageSize=50, curated=true. An invalid value
        // in extra removes a default, since _query_string() leaves it out.
        auto it = std::find_if(params.begin(), params.end(), [&](const auto& p) { return p.first == entry.first; });
        if (it != params.end())
            it->second = entry.second;
        else
            params.append(entry);
    }
    const JsonReply reply = co_await _request_get(QStringLiteral("/search/text/%1").arg(page), params);
    if (!reply.ok)
        co_return PageReply::failed(reply);
    co_return PageReply::success(reply.data.isObject() ? BSModels::SearchPage::from_dict(reply.data.toObject())
                                                       : BSModels::SearchPagePtr());
}

QCoro::Task<BeatSaverAPI::MapListReply> BeatSaverAPI::latest(int page_size, QString sort, QString before)
{
    Params params{{QStringLiteral("pageSize"), page_size}, {QStringLiteral("sort"), sort}};
    // Tested here because _query_string() would send an empty string as "before=" instead of
    // dropping it.
    if (!before.isEmpty())
        params.append({QStringLiteral("before"), before});
    return _map_list(QStringLiteral("/maps/latest"), params);
}

QCoro::Task<BeatSaverAPI::MapListReply> BeatSaverAPI::plays(int page)
{
    return _map_list(QStringLiteral("/maps/plays/%1").arg(page));
}

namespace {

// Called after an await, so it works from the reply alone and needs no client. A success can carry
// a null map, so callers must check data as well as ok.
BeatSaverAPI::MapReply map_of(const BeatSaverAPI::JsonReply& reply)
{
    if (!reply.ok)
        return BeatSaverAPI::MapReply::failed(reply);
    return BeatSaverAPI::MapReply::success(reply.data.isObject() ? BSModels::Map::from_dict(reply.data.toObject())
                                                                 : BSModels::MapPtr());
}

BeatSaverAPI::UserReply user_of(const BeatSaverAPI::JsonReply& reply)
{
    if (!reply.ok)
        return BeatSaverAPI::UserReply::failed(reply);
    return BeatSaverAPI::UserReply::success(reply.data.isObject() ? BSModels::User::from_dict(reply.data.toObject())
                                                                  : BSModels::UserPtr());
}

}  // namespace

QCoro::Task<BeatSaverAPI::MapReply> BeatSaverAPI::map_by_id(QString id)
{
    // Encoding keeps the id within one path segment: a slash in it becomes %2F.
    const JsonReply reply = co_await _request_get(QStringLiteral("/maps/id/") + _encode(id));
    co_return map_of(reply);
}

QCoro::Task<BeatSaverAPI::MapReply> BeatSaverAPI::map_by_hash(QString hash)
{
    const JsonReply reply = co_await _request_get(QStringLiteral("/maps/hash/") + _encode(hash));
    co_return map_of(reply);
}

QCoro::Task<BeatSaverAPI::MapListReply> BeatSaverAPI::maps_by_ids(QStringList ids)
{
    if (ids.isEmpty())
        co_return MapListReply::success({});
    // With 60 ids, the first 50 are sent and the rest are ignored without an error; a caller with
    // more has to split them. Everything below works from this shortened list.
    const QStringList asked = ids.mid(0, IDS_MAX);
    // Each id is encoded, so an id can only ever name a map, never reshape the path.
    QStringList segments;
    for (const QString& id : asked)
        segments.append(_encode(id));
    const JsonReply reply = co_await _request_get(QStringLiteral("/maps/ids/") + segments.join(QLatin1Char(',')));
    if (!reply.ok)
        co_return MapListReply::failed(reply);
    MapList maps;
    if (!reply.data.isObject())
        co_return MapListReply::success(maps);
    const QJsonObject answer = reply.data.toObject();
    // The answer is an object keyed by id, and QJsonObject iterates in key order, so walking the
    // asked ids is what restores the caller's order. Ids the server left out are skipped, and an
    // id asked for twice gives its map twice.
    for (const QString& id : asked) {
        const QJsonValue entry = answer.value(id);
        if (entry.isObject())
            maps.append(BSModels::Map::from_dict(entry.toObject()));
    }
    // Lookup by key is case-sensitive. If "25F" was asked for and the answer holds "25f", the
    // first loop finds nothing, the sizes differ (0 against 1) and the loop below adds the map at
    // the end.
    if (maps.size() != answer.size()) {
        // Keys the server added on its own (another spelling of an id, say).
        const QSet<QString> requested(asked.begin(), asked.end());
        for (auto it = answer.begin(); it != answer.end(); ++it)
            if (!requested.contains(it.key()) && it.value().isObject())
                maps.append(BSModels::Map::from_dict(it.value().toObject()));
    }
    co_return MapListReply::success(maps);
}

QCoro::Task<BeatSaverAPI::UserReply> BeatSaverAPI::user_by_id(qint64 id)
{
    const JsonReply reply = co_await _request_get(QStringLiteral("/users/id/%1").arg(id));
    co_return user_of(reply);
}

QCoro::Task<BeatSaverAPI::UserReply> BeatSaverAPI::user_by_name(QString name)
{
    const JsonReply reply = co_await _request_get(QStringLiteral("/users/name/") + _encode(name));
    co_return user_of(reply);
}

QCoro::Task<BeatSaverAPI::MapListReply> BeatSaverAPI::user_maps(qint64 user_id, int page)
{
    return _map_list(QStringLiteral("/maps/uploader/%1/%2").arg(QString::number(user_id), QString::number(page)));
}

QCoro::Task<BeatSaverAPI::MapListReply> BeatSaverAPI::bookmarks(int page, int page_size)
{
    return _map_list(QStringLiteral("/bookmarks/%1").arg(page), {{QStringLiteral("pageSize"), page_size}});
}

QCoro::Task<BeatSaverAPI::MapListReply> BeatSaverAPI::all_bookmarks(QObject* context,
                                                                    std::function<void(const MapList&)> on_page)
{
    const QPointer<QObject> receiver(context);
    // Needed beside the pointer, which is null both when no context was given and when it has been
    // destroyed; only in the second case must on_page stay silent.
    const bool attached = context != nullptr;
    // The client may go while the pages come; it is not touched after an await
    // unless it is still there.
    const QPointer<BeatSaverAPI> self(this);
    MapList newest_first;
    QSet<QString> seen;
    for (int page = 0; newest_first.size() < BOOKMARKS_MAX; ++page) {
        // Checked before every page, since the client can be deleted during the previous await or
        // by on_page itself.
        if (!self)
            co_return MapListReply::failure(Http::_result_message(Http::Outcome::RequestFailed));
        const MapListReply reply = co_await self->bookmarks(page, BOOKMARKS_PAGE_SIZE);
        if (!reply.ok)
            co_return reply;
        MapList fresh;
        // Oldest first on the server: each page goes in front, turned round.
        for (auto it = reply.data.crbegin(); it != reply.data.crend(); ++it) {
            const BSModels::MapPtr& map = *it;
            // If the bookmarks change between two requests, the pages shift and a map can turn up
            // twice; the first sighting is kept.
            if (!map || map->id.isEmpty() || seen.contains(map->id))
                continue;
            // Counts this page's maps as well. With 4950 held, 50 more fit, and as the page is
            // read from its end, those are its newest ones.
            if (newest_first.size() + fresh.size() >= BOOKMARKS_MAX)
                break;
            seen.insert(map->id);
            fresh.append(map);
        }
        // If page 0 is [a, b] and page 1 is [c, d], the list goes from b, a to d, c, b, a, while
        // on_page receives "b, a" and then "d, c".
        newest_first = fresh + newest_first;
        // Once the context is gone only the callback is skipped; the reading goes on and the full
        // list is still returned.
        if (on_page && !fresh.isEmpty() && (!attached || receiver))
            on_page(fresh);
        // A page that is not full is taken as the last. With exactly 200 bookmarks a third, empty
        // request is needed to find the end.
        if (reply.data.size() < BOOKMARKS_PAGE_SIZE)
            break;
    }
    co_return MapListReply::success(newest_first);
}

QCoro::Task<BeatSaverAPI::BookmarkReply> BeatSaverAPI::set_bookmark(BSModels::MapPtr map, bool bookmarked)
{
    QJsonObject body;
    body.insert(QStringLiteral("bookmarked"), bookmarked);
    // A null map doesn't stop the request: it goes out with an empty hash and key.
    body.insert(QStringLiteral("hash"), map ? map->hash() : QString());
    body.insert(QStringLiteral("key"), map ? map->id : QString());
    const JsonReply reply = co_await _request_post(QStringLiteral("/bookmark"), body);
    if (!reply.ok)
        co_return BookmarkReply::failed(reply);
    // BeatSaver answers {"updated": bool}: false when the bookmark already was
    // as asked, which leaves the account as asked all the same. An answer
    // without it (a proxy's or a portal's page) confirms nothing.
    const QJsonValue updated = reply.data.toObject().value(QStringLiteral("updated"));
    // A body that is no object ends up here too, because toObject() then gives an empty object.
    // The 200 tells the caller that the server did answer, unlike the 0 of a transport failure.
    if (!updated.isBool())
        co_return BookmarkReply::failure(QStringLiteral("BeatSaver не подтвердил изменение закладки"), 200);
    // A success holding false means that nothing had to change, so callers must judge the outcome
    // by ok and not by data.
    co_return BookmarkReply::success(updated.toBool());
}

QCoro::Task<BeatSaverAPI::MapListReply> BeatSaverAPI::check_account_access()
{
    // One bookmark is enough, as what matters is whether the reply is ok and, if not, its code.
    return bookmarks(0, 1);
}

QCoro::Task<BeatSaverAPI::JsonReply> BeatSaverAPI::identity()
{
    // Goes to the site and not the API base, so rate_limit_wait, which follows the base's host,
    // reports waits here only if both share a host key.
    return _request_get_url(m_site + QStringLiteral("/api/oauth2/identity"));
}

QString BeatSaverAPI::key_in_query(const QString& query)
{
    // The forms the site itself redirects: a chat command, a key: prefix, or
    // the address of a map page.
    static const QRegularExpression form(
        QStringLiteral(R"(^\s*(?:!bsr\s+|key:\s*|(?:https?://)?(?:www\.)?beatsaver\.com/maps/)([0-9a-f]{1,7})/?\s*$)"),
        QRegularExpression::CaseInsensitiveOption);
    // The prefix is required and the whole query must fit: "!bsr 25F" gives "25f", while a bare
    // "25f", "!bsr25f" without a space or a key of eight digits gives an empty string.
    const QRegularExpressionMatch match = form.match(query);
    return match.hasMatch() ? match.captured(1).toLower() : QString();
}

QString BeatSaverAPI::before_of(const BSModels::Map& map)
{
    QDateTime when = QDateTime::fromString(map.uploaded, Qt::ISODateWithMs);
    if (!when.isValid())
        when = QDateTime::fromString(map.uploaded, Qt::ISODate);
    if (!when.isValid())
        return {};
    // Converted to UTC first, which is what makes the fixed "+00:00" true: 12:30:45.678+02:00
    // becomes 10:30:45+00:00, with the milliseconds cut off, not rounded. The plus sign must be
    // percent-encoded in a query, as _query_string() does, or it may be read as a space.
    return when.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QStringLiteral("+00:00");
}
